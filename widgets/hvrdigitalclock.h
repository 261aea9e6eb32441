#pragma once

#include "clocktime.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

// The time as "hh:mm:ss" and below it the date as "ddd d MMM yyyy". It paints no
// background. Attributes the two display fonts leave unset (weight, style) come from
// the widget's own font, as the painter resolves them against it.
class HVRDigitalClock : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool TimeDisplay READ timeDisplay WRITE setTimeDisplay)
    Q_PROPERTY(QFont TimeDisplayFont READ timeDisplayFont WRITE setTimeDisplayFont)
    Q_PROPERTY(QColor TimeDisplayFontColor READ timeDisplayFontColor WRITE setTimeDisplayFontColor)
    Q_PROPERTY(bool DateDisplay READ dateDisplay WRITE setDateDisplay)
    Q_PROPERTY(QFont DateDisplayFont READ dateDisplayFont WRITE setDateDisplayFont)
    Q_PROPERTY(QColor DateDisplayFontColor READ dateDisplayFontColor WRITE setDateDisplayFontColor)

public:
    explicit HVRDigitalClock(QWidget *parent = nullptr);
    ~HVRDigitalClock() override;

    bool timeDisplay() const { return m_timeDisplay; }
    QFont timeDisplayFont() const { return m_timeDisplayFont; }
    QColor timeDisplayFontColor() const { return m_timeDisplayFontColor; }
    bool dateDisplay() const { return m_dateDisplay; }
    QFont dateDisplayFont() const { return m_dateDisplayFont; }
    QColor dateDisplayFontColor() const { return m_dateDisplayFontColor; }

    void setTimeDisplay(bool value);
    void setTimeDisplayFont(const QFont &value);
    void setTimeDisplayFontColor(const QColor &value);
    void setDateDisplay(bool value);
    void setDateDisplayFont(const QFont &value);
    void setDateDisplayFontColor(const QColor &value);

    // The texts as formatted at the last checkTime(); empty before the first.
    QString timeText() const { return m_timeText; }
    QString dateText() const { return m_dateText; }
    int shownSecond() const { return m_shownSecond; }

    // An empty source means the system clock.
    void setTimeSource(ClockSource source);

    static QString formatTime(const QTime &time);
    static QString formatDate(const QDate &date);

    // The time band is the top half; the date band, as tall, starts at dateTop: the
    // time font's line height, or 0 when the time is not shown.
    static QRect timeBand(const QSize &size);
    static QRect dateBand(const QSize &size, int dateTop);
    // The rows a line of lineHeight drawn centred in band covers, and a margin.
    static QRect lineRows(const QRect &band, int lineHeight);

public slots:
    // Reads the clock's time source, as the shared second ticker has the clock do.
    void checkTime();

signals:
    // A new second is shown: a once-a-second beat for whatever belongs to the clock.
    void secondChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect timeArea() const;

    bool m_timeDisplay = true;
    QFont m_timeDisplayFont;
    QColor m_timeDisplayFontColor;
    bool m_dateDisplay = true;
    QFont m_dateDisplayFont;
    QColor m_dateDisplayFontColor;

    QString m_timeText;
    QString m_dateText;
    QString m_dateOfLastRepaint;
    int m_shownSecond = 0;
    void showTime(const QDateTime &now);
    void followTicker(const QDateTime &moment);

    ClockSource m_timeSource = systemClock();
    // A clock on the system clock takes the ticker's reading, so that every clock
    // shows the same second.
    bool m_ownTimeSource = false;
};
