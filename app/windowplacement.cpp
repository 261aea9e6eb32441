#include "windowplacement.h"

#include "pointerhider.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "windowmanager.h"

#include <QAction>
#include <QDebug>
#include <QWindowStateChangeEvent>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>
#include <QWindow>

WindowPlacement::WindowPlacement(QMainWindow *window, Save save)
    : QObject(window)
    , window(window)
    , save(std::move(save))
{
    pointerHider = new PointerHider(window);

    toggleAction = new QAction(tr("Full Screen"), window);
    toggleAction->setShortcut(QKeySequence(Qt::Key_F11));
    toggleAction->setCheckable(true);
    connect(toggleAction, &QAction::triggered, this, [this] {
        setFullScreen(!this->window->isFullScreen());
        toggleAction->setChecked(this->window->isFullScreen());
    });
    window->addAction(toggleAction);

    // Escape is only taken while full screen; otherwise it is left to whoever wants it.
    leaveAction = new QAction(tr("Leave full screen"), window);
    leaveAction->setShortcut(QKeySequence(Qt::Key_Escape));
    leaveAction->setEnabled(false);
    connect(leaveAction, &QAction::triggered, this, [this] { setFullScreen(false); });
    window->addAction(leaveAction);

    // A display server that ends before the program (a kiosk's, or a session's at
    // log-out) leaves no chance to write the place at exit.
    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(SaveDelayMs);
    connect(saveTimer, &QTimer::timeout, this, [this] { this->save([this](QSettings &settings) { write(settings); }); });

    normalPlaceWatch = new QTimer(this);
    normalPlaceWatch->setSingleShot(true);
    normalPlaceWatch->setInterval(NormalPlaceWatchMs);
}

void WindowPlacement::restore(const QSettings &settings)
{
    using namespace SettingsKey;
    const QList<ScreenArea> screens = screenAreas();
    const int screenIndex = settings.value(CurrentScreen, 0).toInt();
    if (!screens.isEmpty())
        window->move(screens.value(screenIndex, screens.first()).geometry.topLeft());

    // A stored geometry may come from a bigger monitor, or a hand edit; a window that
    // comes back full screen gets a normal place that fits too.
    if (window->restoreGeometry(settings.value(Geometry).toByteArray())) {
        changeNormalPlace([this] { fitIntoScreen(); });
        fitWhenShown = true;
    }
}

void WindowPlacement::write(QSettings &settings)
{
    using namespace SettingsKey;
    settings.setValue(CurrentScreen, currentScreenIndex());
    // A window larger than its screen (a compositor's stray size) is never stored:
    // the place stored before it stays.
    if (placeFitsItsScreen())
        settings.setValue(Geometry, window->saveGeometry());
}

void WindowPlacement::fitBeforeLastWrite()
{
    if (!placeFitsItsScreen())
        changeNormalPlace([this] { fitIntoScreen(); });
}

int WindowPlacement::currentScreenIndex() const
{
    return screenIndexForFrame(window->frameGeometry(), screenAreas());
}

void WindowPlacement::setFullScreen(bool on)
{
    if (on == window->isFullScreen())
        return;
    // Toggling only this flag brings a maximized window back maximized.
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

bool WindowPlacement::moveToScreen(const QString &choice)
{
    const QList<ScreenArea> screens = screenAreas();
    const int target = screenIndexForChoice(choice, screens);
    if (target < 0) {
        QStringList known;
        for (int i = 0; i < screens.size(); ++i)
            known.append(QStringLiteral("%1 (%2)").arg(i).arg(screens.at(i).name));
        qWarning().noquote() << tr("No screen \"%1\"; the window opens where it was last. Screens: %2.")
                                    .arg(choice, known.join(QStringLiteral(", ")));
        return false;
    }
    // The window keeps its place relative to the screen it leaves.
    changeNormalPlace([&] {
        const QRect frame = window->frameGeometry();
        const QPoint from = screens.at(screenIndexForFrame(frame, screens)).geometry.topLeft();
        window->move(screens.at(target).geometry.topLeft() + (frame.topLeft() - from));
        fitInto(screens.at(target).available);
    });
    fitWhenShown = true;
    return true;
}

void WindowPlacement::resized()
{
    if (normalPlaceChecks > 0 && normalPlaceWatch->isActive()) {
        --normalPlaceChecks;
        QTimer::singleShot(0, this, &WindowPlacement::returnToNormalPlace);
    }
    placementChanged();
}

void WindowPlacement::moved()
{
    placementChanged();
}

void WindowPlacement::shown()
{
    // Showing applies the window's normal size; the screen is covered after it.
    if (coveringScreenItself)
        QTimer::singleShot(0, this, &WindowPlacement::coverScreen);
    // The frame around the window is known only once it is shown.
    if (fitWhenShown) {
        fitWhenShown = false;
        QTimer::singleShot(0, this, &WindowPlacement::fitIntoScreen);
    }
}

void WindowPlacement::windowStateChanged(QEvent *event)
{
    const bool fullScreen = window->isFullScreen();
    leaveAction->setEnabled(fullScreen);
    toggleAction->setChecked(fullScreen);
    pointerHider->setActive(fullScreen);
    const Qt::WindowStates was = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    const Qt::WindowStates covering = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (!(was & covering) && (window->windowState() & covering))
        normalPlace = window->normalGeometry();
    if (!(was & Qt::WindowFullScreen) && fullScreen)
        enterFullScreen();
    if ((was & covering) && !(window->windowState() & covering))
        leaveCoveringState();
    placementChanged();
}

void WindowPlacement::enterFullScreen()
{
    coveringScreenItself = !platformGrantsFullScreen();
    coverScreen();
}

// No window manager to do it: the window covers its screen by itself.
void WindowPlacement::coverScreen()
{
    const QList<ScreenArea> screens = screenAreas();
    if (!coveringScreenItself || !window->isFullScreen() || screens.isEmpty())
        return;
    // Through the window system's window: the widget's own setGeometry would quietly
    // end the full-screen state.
    window->winId();
    window->windowHandle()->setGeometry(screens.at(screenIndexForFrame(normalPlace, screens)).geometry);
}

void WindowPlacement::leaveCoveringState()
{
    if (coveringScreenItself) {
        coveringScreenItself = false;
        returnToNormalPlace();
        return;
    }
    // The window manager sets the size it restores after this event, and a compositor
    // may send the full-screen size once more after that: for a moment a few stray
    // sizes are put right, then the window is the user's again.
    normalPlaceChecks = MaxNormalPlaceChecks;
    normalPlaceWatch->start();
    QTimer::singleShot(0, this, &WindowPlacement::returnToNormalPlace);
}

void WindowPlacement::returnToNormalPlace()
{
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QList<ScreenArea> screens = screenAreas();
    if (!normalPlace.isValid() || screens.isEmpty()) {
        normalPlaceChecks = 0;
        fitIntoScreen();
        return;
    }
    const QMargins margins = frameMargins();
    const QRect available = screens.at(screenIndexForFrame(normalPlace.marginsAdded(margins), screens)).available;
    const QRect target = fitToScreen(normalPlace, margins, available);
    if (window->geometry() == target)
        return;
    window->setMinimumSize(window->minimumSize().boundedTo(target.size()));
    window->setGeometry(target);
}

void WindowPlacement::changeNormalPlace(const std::function<void()> &change)
{
    const Qt::WindowStates covering = window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (covering)
        window->setWindowState(window->windowState() & ~covering);
    change();
    if (covering)
        window->setWindowState(window->windowState() | covering);
}

void WindowPlacement::fitIntoScreen()
{
    const QList<ScreenArea> screens = screenAreas();
    if (!screens.isEmpty())
        fitInto(screens.at(screenIndexForFrame(window->frameGeometry(), screens)).available);
}

void WindowPlacement::fitInto(const QRect &available)
{
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QRect inner = window->geometry();
    const QRect fitted = fitToScreen(inner, frameMargins(), available);
    if (fitted == inner)
        return;
    // Only a screen smaller than the design asks for less than the design's minimum.
    window->setMinimumSize(window->minimumSize().boundedTo(fitted.size()));
    window->setGeometry(fitted);
}

// The title bar and borders around the window; none before it is shown.
QMargins WindowPlacement::frameMargins() const
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

bool WindowPlacement::placeFitsItsScreen() const
{
    const QList<ScreenArea> screens = screenAreas();
    if (screens.isEmpty())
        return true;
    const bool covering = window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // Covering the screen, the window returns to its normal place, which has no frame yet.
    const QRect place = covering ? window->normalGeometry() : window->frameGeometry();
    return !largerThan(place, screens.at(screenIndexForFrame(place, screens)).available);
}

void WindowPlacement::placementChanged()
{
    if (window->isVisible())
        saveTimer->start();
}
