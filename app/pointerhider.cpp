/*
 * Blanks the cursor over a window after a spell without mouse movement. Activation puts an event
 * filter on the native window and starts a timer; a move restores the cursor and restarts the
 * timer, and the timeout blanks the cursor.
 */
#include "pointerhider.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

PointerHider::PointerHider(QWidget *window)
    : QObject(window)
    , window(window)
{
    idle.setSingleShot(true);
    idle.setInterval(HideAfterMs);
    connect(&idle, &QTimer::timeout, this, &PointerHider::hidePointer);
}

void PointerHider::setActive(bool on)
{
    if (on == active)
        return;
    active = on;
    // Deactivating must show the pointer as well: with timer and filter gone, nothing else would
    // bring a blank cursor back.
    if (!active) {
        idle.stop();
        if (watchedWindow)
            watchedWindow->removeEventFilter(this);
        watchedWindow = nullptr;
        showPointer();
        return;
    }
    window->winId(); // the QWindow exists from here on
    watchedWindow = window->windowHandle();
    if (watchedWindow)
        watchedWindow->installEventFilter(this);
    idle.start();
}

bool PointerHider::eventFilter(QObject *watched, QEvent *event)
{
    if (active && event->type() == QEvent::MouseMove) {
        showPointer();
        idle.start();
    }
    return QObject::eventFilter(watched, event);
}

void PointerHider::hidePointer()
{
    if (!active || hidden)
        return;
    hidden = true;
    window->setCursor(Qt::BlankCursor);
}

void PointerHider::showPointer()
{
    if (!hidden)
        return;
    hidden = false;
    window->unsetCursor();
}
