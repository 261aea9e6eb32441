#include "hvrdigitalclock.h"

#include <QPainter>
#include <QTimer>

HVRDigitalClock::HVRDigitalClock(QWidget *parent)
    : QWidget(parent)
{
    auto *timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(checkTime()));
    timer->start(100);
    setWindowTitle(tr("Digital Clock"));
    resize(100, 30);
}

HVRDigitalClock::~HVRDigitalClock() = default;

void HVRDigitalClock::setTimeDisplay(bool value)
{
    if (m_timeDisplay == value)
        return;
    m_timeDisplay = value;
    update();
}

void HVRDigitalClock::setTimeDisplayFont(const QFont &value)
{
    if (!(m_timeDisplayFont != value))
        return;
    m_timeDisplayFont = value;
    update();
}

void HVRDigitalClock::setTimeDisplayFontColor(const QColor &value)
{
    if (m_timeDisplayFontColor == value)
        return;
    m_timeDisplayFontColor = value;
    update();
}

void HVRDigitalClock::setDateDisplay(bool value)
{
    if (m_dateDisplay == value)
        return;
    m_dateDisplay = value;
    update();
}

void HVRDigitalClock::setDateDisplayFont(const QFont &value)
{
    if (!(m_dateDisplayFont != value))
        return;
    m_dateDisplayFont = value;
    update();
}

void HVRDigitalClock::setDateDisplayFontColor(const QColor &value)
{
    if (m_dateDisplayFontColor == value)
        return;
    m_dateDisplayFontColor = value;
    update();
}

void HVRDigitalClock::setTimeSource(ClockSource source)
{
    m_timeSource = source ? std::move(source) : systemClock();
}

QString HVRDigitalClock::formatTime(const QTime &time)
{
    return time.toString(QStringLiteral("hh:mm:ss"));
}

QString HVRDigitalClock::formatDate(const QDate &date)
{
    return date.toString(QStringLiteral("ddd d MMM yyyy"));
}

QRect HVRDigitalClock::timeBand(const QSize &size)
{
    return QRect(0, 0, size.width(), size.height() / 2);
}

QRect HVRDigitalClock::dateBand(const QSize &size, int dateTop)
{
    return QRect(0, dateTop, size.width(), size.height() / 2);
}

void HVRDigitalClock::checkTime()
{
    // Time and date from one reading, so that a tick at midnight cannot pair the old
    // day's last second with the new day's date.
    const QDateTime now = m_timeSource();
    m_timeText = formatTime(now.time());
    m_dateText = formatDate(now.date());
    // The texts follow every tick; a repaint is only worth it for a new second.
    if (now.time().second() == m_shownSecond)
        return;
    m_shownSecond = now.time().second();
    update();
    emit secondChanged();
}

void HVRDigitalClock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    int dateTop = 0;
    if (m_timeDisplay) {
        painter.setPen(m_timeDisplayFontColor);
        painter.setFont(m_timeDisplayFont);
        painter.drawText(timeBand(size()), Qt::AlignCenter, m_timeText);
        dateTop = painter.fontMetrics().height();
    }
    if (m_dateDisplay) {
        painter.setPen(m_dateDisplayFontColor);
        painter.setFont(m_dateDisplayFont);
        painter.drawText(dateBand(size(), dateTop), Qt::AlignCenter, m_dateText);
    }
}
