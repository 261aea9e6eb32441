#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class QWindow;

// On a monitor of its own the pointer only gets in the way: while active, it hides
// over the window after a spell without movement and comes back when moved. One
// single-shot timer, restarted by movement; nothing runs while the pointer rests.
class PointerHider : public QObject
{
    Q_OBJECT

public:
    static constexpr int HideAfterMs = 3000;

    explicit PointerHider(QWidget *window);

    void setActive(bool active);
    bool isActive() const { return active; }
    bool pointerHidden() const { return hidden; }
    int hideDelay() const { return idle.interval(); }
    void setHideDelay(int ms) { idle.setInterval(ms); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hidePointer();
    void showPointer();

    QWidget *window;
    // Mouse moves reach the window's QWindow whatever widget is under the pointer.
    QPointer<QWindow> watchedWindow;
    QTimer idle;
    bool active = false;
    bool hidden = false;
};
