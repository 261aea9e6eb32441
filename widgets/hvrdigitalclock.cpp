#include "hvrdigitalclock.h"

#include <QPaintEvent>
#include <QPainter>
#include "secondticker.h"

#include <QTimer>

HVRDigitalClock::HVRDigitalClock(QWidget *parent)
    : QWidget(parent)
{
    // One shared wake-up at each second boundary; the first reading comes as soon as
    // the event loop runs.
    connect(SecondTicker::shared(), &SecondTicker::secondBegan, this, &HVRDigitalClock::followTicker);
    QTimer::singleShot(0, this, &HVRDigitalClock::checkTime);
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
    m_ownTimeSource = bool(source);
    m_timeSource = source ? std::move(source) : systemClock();
}

void HVRDigitalClock::followTicker(const QDateTime &moment)
{
    showTime(m_ownTimeSource ? m_timeSource() : moment);
}

QString HVRDigitalClock::formatTime(const QTime &time)
{
    return clockTimeText(time);
}

QString HVRDigitalClock::formatDate(const QDate &date)
{
    return clockDateText(date);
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
    showTime(m_timeSource());
}

void HVRDigitalClock::showTime(const QDateTime &now)
{
    m_timeText = formatTime(now.time());
    m_dateText = formatDate(now.date());
    // The texts follow every reading; a repaint is only worth it for a new second.
    if (now.time().second() == m_shownSecond)
        return;
    m_shownSecond = now.time().second();
    // The clock lies over the window's picture: a second that leaves the date as it
    // was repaints the time's rows only, and so less of the picture under them.
    const bool sameDay = m_dateText == m_dateOfLastRepaint;
    m_dateOfLastRepaint = m_dateText;
    if (sameDay && m_timeDisplay)
        update(timeArea());
    else
        update();
    emit secondChanged();
}

QRect HVRDigitalClock::lineRows(const QRect &band, int lineHeight)
{
    // Two rows more on each side for antialiasing and glyphs that reach past the line.
    const int top = band.top() + (band.height() - lineHeight) / 2;
    return QRect(band.left(), top - 2, band.width(), lineHeight + 4);
}

QRect HVRDigitalClock::timeArea() const
{
    // The whole width: the centred text's width changes with its digits.
    return lineRows(timeBand(size()), QFontMetrics(m_timeDisplayFont, this).height()) & rect();
}

void HVRDigitalClock::paintEvent(QPaintEvent *event)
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
        painter.setFont(m_dateDisplayFont);
        const QRect band = dateBand(size(), dateTop);
        // A new second repaints the time's rows only: nothing of the date to draw then.
        if (event->region().intersects(lineRows(band, painter.fontMetrics().height()))) {
            painter.setPen(m_dateDisplayFontColor);
            painter.drawText(band, Qt::AlignCenter, m_dateText);
        }
    }
}
