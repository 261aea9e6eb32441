#include "linklamp.h"

#include "roundlamp.h"

#include <QPainter>

LinkLamp::LinkLamp(QWidget *parent)
    : QWidget(parent)
{
    updateToolTip();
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
    const bool recolour =
        health.state != shown.state || health.relayProblem.isEmpty() != shown.relayProblem.isEmpty();
    shown = health;
    updateToolTip();
    if (recolour)
        update();
}

void LinkLamp::setSettingsProblem(const QString &problem)
{
    if (problem == unsaved)
        return;
    const bool remark = problem.isEmpty() != unsaved.isEmpty();
    unsaved = problem;
    updateToolTip();
    if (remark)
        update();
}

void LinkLamp::setBrokerProblem(const QString &problem)
{
    if (problem == brokerProblem)
        return;
    brokerProblem = problem;
    updateToolTip();
}

void LinkLamp::updateToolTip()
{
    QString text = shown.description();
    if (!brokerProblem.isEmpty())
        text += QLatin1Char('\n') + brokerProblem;
    if (!unsaved.isEmpty())
        text += QLatin1Char('\n') + tr("Settings not saved: %1").arg(unsaved);
    setToolTip(text);
}

void LinkLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor rim(40, 40, 40);
    paintRoundLamp(painter, size(), colorFor(shown.state), rim);

    if (!shown.relayProblem.isEmpty())
        paintCornerMark(painter, true, colorFor(LinkHealth::Down));
    if (!unsaved.isEmpty())
        paintCornerMark(painter, false, Qt::white);
}

// A wedge with the lamp's rim over its right-hand corner, readable on any colour; its
// place, not only its colour, tells one mark from the other.
void LinkLamp::paintCornerMark(QPainter &painter, bool top, const QColor &fill)
{
    const QColor rim(40, 40, 40);
    const qreal side = qMin(width(), height());
    const qreal rimWidth = qMax<qreal>(1.0, side / 10.0);
    const qreal right = (width() + side) / 2.0 - rimWidth / 2;
    const qreal y = top ? (height() - side) / 2.0 + rimWidth / 2 : (height() + side) / 2.0 - rimWidth / 2;
    const QPointF corner(right, y);
    const qreal mark = side * 0.55;
    const QPointF wedge[] = {corner, corner - QPointF(mark, 0), corner + QPointF(0, top ? mark : -mark)};
    painter.setPen(QPen(rim, rimWidth));
    painter.setBrush(fill);
    painter.drawPolygon(wedge, 3);
}
