#pragma once

#include <QObject>
#include <QRect>
#include <functional>

class PointerHider;
class QAction;
class QEvent;
class QMainWindow;
class QSettings;
class QTimer;

// Where the window stands: the screen and place it comes back to, full screen (F11,
// Escape; the window covers the screen itself where no window manager grants it), a
// place that always fits its screen, and the place stored a moment after it changes.
// The window tells it of its own events; it knows nothing of what the window shows.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // Every write goes through save, the window's one checked write of the store.
    using Save = std::function<void(const std::function<void(QSettings &)> &write)>;
    WindowPlacement(QMainWindow *window, Save save);

    // The "Full Screen" action, checked while full screen, for the window's menu.
    QAction *fullScreenAction() const { return toggleAction; }
    void setFullScreen(bool on);
    // Puts the window on a screen, named by its index or its name, for this run; an
    // unknown screen gives one warning and leaves the window where it is.
    bool moveToScreen(const QString &choice);

    // The stored screen and place, before the window is shown.
    void restore(const QSettings &settings);
    void write(QSettings &settings);
    // At exit: the last place is stored fitted to its screen, never larger.
    void fitBeforeLastWrite();
    int currentScreenIndex() const;

    // The window's events, passed on after its own handling.
    void resized();
    void moved();
    void shown();
    void windowStateChanged(QEvent *event);

private:
    friend struct MainWindowTestAccess;

    static constexpr int SaveDelayMs = 1000;
    static constexpr int MaxNormalPlaceChecks = 3;
    static constexpr int NormalPlaceWatchMs = 1000;

    void enterFullScreen();
    void coverScreen();
    void leaveCoveringState();
    void returnToNormalPlace();
    // Changes the window's normal place, also while it is maximized or full screen;
    // only for a hidden window, which shows nothing of the change.
    void changeNormalPlace(const std::function<void()> &change);
    void fitIntoScreen();
    void fitInto(const QRect &available);
    QMargins frameMargins() const;
    bool placeFitsItsScreen() const;
    void placementChanged();

    QMainWindow *window;
    Save save;
    QAction *toggleAction = nullptr;
    QAction *leaveAction = nullptr;
    PointerHider *pointerHider = nullptr;
    QTimer *saveTimer = nullptr;
    bool fitWhenShown = false;
    // Full screen without a window manager: the window covers the screen itself.
    bool coveringScreenItself = false;
    // Where the window returns when it leaves full screen or maximized.
    QRect normalPlace;
    int normalPlaceChecks = 0;
    QTimer *normalPlaceWatch = nullptr;
};
