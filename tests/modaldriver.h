#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the next modal dialog once it is up, as a user would. The callback gets the
// dialog; whatever it does must close it. Returns false if no dialog ever appeared.
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::function<void(QWidget *)> answer)
        : answer(std::move(answer))
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            poll.stop();
            seen = true;
            this->answer(modal);
        });
        poll.start(10);
    }

    bool sawDialog() const { return seen; }

private:
    std::function<void(QWidget *)> answer;
    QTimer poll;
    bool seen = false;
};
