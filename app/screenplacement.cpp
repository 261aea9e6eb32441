/*
 * Answers which monitor a window belongs to and where it may sit there. The lookups work on a list
 * of screen areas passed in, so the same arithmetic serves the desktop's screens and a list from a
 * replacement source. A screen is referred to by its index in that list.
 */
#include "screenplacement.h"

#include "proportionallayout.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace {

// One pointer for the whole process; null means the desktop's own screens.
ScreenSource source = nullptr;

QList<ScreenArea> desktopScreens()
{
    QList<ScreenArea> areas;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        areas.append({screen->name(), screen->geometry(), screen->availableGeometry()});
    return areas;
}

// Squared distance from a point to the nearest pixel of a rectangle; 0 inside it.
qint64 distanceSquared(const QPoint &point, const QRect &rect)
{
    // QRect's right() and bottom() name the last pixel inside, so the first pixel past an edge is
    // at distance 1. The squares are taken in 64 bits because that of 50000 would overflow an int.
    const qint64 dx = point.x() < rect.left() ? rect.left() - point.x()
                      : point.x() > rect.right() ? point.x() - rect.right()
                                                 : 0;
    const qint64 dy = point.y() < rect.top() ? rect.top() - point.y()
                      : point.y() > rect.bottom() ? point.y() - rect.bottom()
                                                  : 0;
    return dx * dx + dy * dy;
}

} // namespace

void setScreenSource(ScreenSource newSource)
{
    source = newSource;
}

QList<ScreenArea> screenAreas()
{
    return source ? source() : desktopScreens();
}

int screenIndexForFrame(const QRect &frame, const QList<ScreenArea> &screens)
{
    const QPoint centre = frame.center();
    int nearest = 0;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const qint64 distance = distanceSquared(centre, screens.at(i).geometry);
        // The strict comparison keeps the lower index on a tie, as with mirrored screens.
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

int screenIndexForChoice(const QString &choice, const QList<ScreenArea> &screens)
{
    bool isNumber = false;
    const int index = choice.toInt(&isNumber);
    // A number is settled as an index alone: with two screens "2" gives -1, even if a screen bears
    // that name.
    if (isNumber)
        return index >= 0 && index < screens.size() ? index : -1;
    for (int i = 0; i < screens.size(); ++i) {
        if (!choice.isEmpty() && screens.at(i).name == choice)
            return i;
    }
    return -1;
}

QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available)
{
    const QRect room = available.marginsRemoved(frame);
    if (room.width() <= 0 || room.height() <= 0 || geometry.isEmpty())
        return geometry;
    // The size is settled before the position, since qBound needs a lower limit no greater than
    // the upper. In a room of 1920 x 1040 at the origin, a 2000 x 1000 window becomes 1768 x 1040,
    // and its x is then held between 0 and 152.
    QSize size = geometry.size();
    if (size.width() > room.width() || size.height() > room.height())
        size = QSize(DesignSize::Width, DesignSize::Height).scaled(room.size(), Qt::KeepAspectRatio);
    const int x = qBound(room.left(), geometry.x(), room.left() + room.width() - size.width());
    const int y = qBound(room.top(), geometry.y(), room.top() + room.height() - size.height());
    return QRect(QPoint(x, y), size);
}

bool largerThan(const QRect &frame, const QRect &available)
{
    return frame.width() > available.width() || frame.height() > available.height();
}
