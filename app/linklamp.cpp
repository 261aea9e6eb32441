#include "linklamp.h"

#include "roundlamp.h"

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
    paintRoundLamp(painter, size(), colorFor(shown.state), QColor(40, 40, 40));
}
