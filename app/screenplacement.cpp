#include "screenplacement.h"

#include "proportionallayout.h"

int screenIndexForWindow(int frameX, bool maximized, const QList<QRect> &available)
{
    if (available.size() <= 1)
        return 0;
    const int x = maximized ? frameX + 8 : frameX;
    for (int i = 0; i < available.size(); ++i) {
        const QRect &r = available.at(i);
        if (x < r.left() + r.width())
            return i;
    }
    // Beyond every screen: the last one is nearest.
    return available.size() - 1;
}

QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available)
{
    const QRect room = available.marginsRemoved(frame);
    if (room.width() <= 0 || room.height() <= 0 || geometry.isEmpty())
        return geometry;
    QSize size = geometry.size();
    if (size.width() > room.width() || size.height() > room.height())
        size = QSize(DesignSize::Width, DesignSize::Height).scaled(room.size(), Qt::KeepAspectRatio);
    const int x = qBound(room.left(), geometry.x(), room.left() + room.width() - size.width());
    const int y = qBound(room.top(), geometry.y(), room.top() + room.height() - size.height());
    return QRect(QPoint(x, y), size);
}
