#pragma once

#include <QVector>

// What an X server says about its window manager: the hints a manager that follows
// the Extended Window Manager Hints leaves on the root window.
struct WindowManagerHints
{
    // _NET_SUPPORTING_WM_CHECK on the root window (0 when absent), and the same
    // property on the window it names (0 when that window is gone). A manager that
    // runs names its own window; one that has ended leaves a stale property behind.
    quint32 rootCheck = 0;
    quint32 checkWindowNamesItself = 0;
    QVector<quint32> supported; // _NET_SUPPORTED, as atoms
    quint32 fullScreenAtom = 0; // _NET_WM_STATE_FULLSCREEN, 0 when the server has none
};

// True when a running window manager puts a window full screen when asked.
bool windowManagerGrantsFullScreen(const WindowManagerHints &hints);

// Whether asking the platform for full screen is enough. Outside X (Wayland, the
// offscreen platform) the platform always covers the screen itself. Without a window
// manager an X window stays where it is, and the program must cover the screen itself.
// A test puts its own answer here with setFullScreenProbe; nullptr asks the display
// server again.
using FullScreenProbe = bool (*)();
void setFullScreenProbe(FullScreenProbe probe);
bool platformGrantsFullScreen();
