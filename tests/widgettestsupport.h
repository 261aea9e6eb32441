#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

// Counts the paint events a widget receives, so a test can tell whether a call asked
// for a repaint without looking inside the widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Delivers every pending update request, so a requested repaint has happened.
inline void flushPaints()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Sets an environment variable for one test and removes it again afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const QByteArray &name, const QByteArray &value)
        : m_name(name)
    {
        qputenv(m_name.constData(), value);
    }
    ~ScopedEnv() { qunsetenv(m_name.constData()); }

private:
    QByteArray m_name;
};
