#include "linklamp.h"

#include <QPainter>

LinkLamp::LinkLamp(QWidget *parent)
    : QWidget(parent)
{
    setToolTip(shown.description());
}

QColor LinkLamp::colorFor(LinkHealth::State state)
{
    switch (state) {
    case LinkHealth::Live:
        return QColor(0, 210, 0);
    case LinkHealth::Silent:
        return QColor(255, 176, 0);
    case LinkHealth::Down:
        return QColor(230, 0, 0);
    }
    return QColor();
}

void LinkLamp::setHealth(const LinkHealth &health)
{
    if (health == shown)
        return;
    const bool recolour = health.state != shown.state;
    shown = health;
    setToolTip(shown.description());
    if (recolour)
        update();
}

void LinkLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A dark rim keeps the lamp readable on the bright top bar at any size.
    const qreal side = qMin(width(), height());
    const qreal rim = qMax<qreal>(1.0, side / 10.0);
    const QRectF lamp((width() - side) / 2.0 + rim / 2, (height() - side) / 2.0 + rim / 2, side - rim, side - rim);
    painter.setPen(QPen(QColor(40, 40, 40), rim));
    painter.setBrush(colorFor(shown.state));
    painter.drawEllipse(lamp);
}
