#include "roundlamp.h"

#include <QPainter>

void paintRoundLamp(QPainter &painter, const QSize &size, const QColor &fill, const QColor &rim)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal side = qMin(size.width(), size.height());
    const qreal rimWidth = qMax<qreal>(1.0, side / 10.0);
    const QRectF lamp((size.width() - side) / 2.0 + rimWidth / 2, (size.height() - side) / 2.0 + rimWidth / 2,
                      side - rimWidth, side - rimWidth);
    painter.setPen(QPen(rim, rimWidth));
    painter.setBrush(fill);
    painter.drawEllipse(lamp);
}
