#include "clocksyncindicator.h"

#include <QPainter>

const QColor ClockSyncIndicator::SynchronisedColor(0, 200, 0);
const QColor ClockSyncIndicator::UnsynchronisedColor(255, 170, 0);

ClockSyncIndicator::ClockSyncIndicator(QWidget *parent, ClockSyncSource source)
    : QWidget(parent)
{
    setSyncSource(std::move(source));
    m_synchronised = m_source();
    showState();
}

void ClockSyncIndicator::setSyncSource(ClockSyncSource source)
{
    m_source = source ? std::move(source) : systemClockSync();
}

void ClockSyncIndicator::checkSync()
{
    const bool synchronised = m_source();
    if (synchronised == m_synchronised)
        return;
    m_synchronised = synchronised;
    showState();
    update();
    emit synchronisedChanged(m_synchronised);
}

void ClockSyncIndicator::showState()
{
    setToolTip(m_synchronised
                   ? tr("System clock synchronised")
                   : tr("System clock not synchronised: the time shown may be wrong"));
}

void ClockSyncIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_synchronised ? SynchronisedColor : UnsynchronisedColor);
    // A round dot of the widget's smaller side, centred, whatever the layout makes of it.
    const qreal diameter = qMin(width(), height());
    QRectF dot(0, 0, diameter, diameter);
    dot.moveCenter(QRectF(rect()).center());
    painter.drawEllipse(dot);
}
