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
    const bool recolour = health.state != shown.state;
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

    if (!unsaved.isEmpty()) {
        // A white wedge with the same rim over the lower right, readable on any colour.
        const qreal side = qMin(width(), height());
        const qreal rimWidth = qMax<qreal>(1.0, side / 10.0);
        const QPointF corner((width() + side) / 2.0 - rimWidth / 2, (height() + side) / 2.0 - rimWidth / 2);
        const qreal mark = side * 0.55;
        const QPointF wedge[] = {corner, corner - QPointF(mark, 0), corner - QPointF(0, mark)};
        painter.setPen(QPen(rim, rimWidth));
        painter.setBrush(Qt::white);
        painter.drawPolygon(wedge, 3);
    }
}
