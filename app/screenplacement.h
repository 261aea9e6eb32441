#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>

// One monitor as the window sees it.
struct ScreenArea
{
    QString name;    // as Qt reports it, for example HDMI-1
    QRect geometry;  // the whole screen
    QRect available; // without the desktop's panels and docks
};

// The screens in Qt's order, the primary first. A test sets a monitor arrangement of
// its own with setScreenSource; nullptr gives the desktop's back.
using ScreenSource = QList<ScreenArea> (*)();
void setScreenSource(ScreenSource source);
QList<ScreenArea> screenAreas();

// Index of the screen that holds the centre of a window's frame. A centre on no
// screen (off the desktop, or in the gap beside a smaller monitor) counts for the
// nearest screen; with no screens at all the answer is 0.
int screenIndexForFrame(const QRect &frame, const QList<ScreenArea> &screens);

// The screen a command line names: its index ("1") or its name ("HDMI-1"); -1 for
// none of them.
int screenIndexForChoice(const QString &choice, const QList<ScreenArea> &screens);

// Where a window belongs inside a screen's available area. geometry is the window
// without its frame, frame the title bar and borders around it. A window too large
// for the area shrinks to the largest size of the design's proportions that fits
// (the layout shows nothing more at any other shape); one that reaches past the
// area's edges moves inside. A window that fits is left where it is.
QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available);

// Whether a window with this frame is larger than the area in either direction.
bool largerThan(const QRect &frame, const QRect &available);
