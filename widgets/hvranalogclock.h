#pragma once

#include "clocktime.h"
#include "dialsprites.h"

#include <QColor>
#include <QLine>
#include <QPen>
#include <QPolygon>
#include <QRect>
#include <QWidget>

#include <tuple>

// Dial arithmetic of the analog clock, in dial units: a 200 x 200 square centred on
// the origin, rim at radius 100, 12 o'clock at (0, -100), y growing downward. Every
// element is given at 12 o'clock; the painter rotates it into place. Arc angles are
// in sixteenths of a degree as QPainter::drawArc takes them.
namespace AnalogDial {

// Pen of every line and arc: solid brush, square caps, bevel joins.
QPen linePen(const QColor &color, int width);

// A tick of the ring: its cap ends at radius 96 (half a unit beyond for odd widths).
QLine tickLine(int length, int width);

// The ellipse of a second dot lies in this rectangle, one dot diameter inside the rim.
QRect dotRect(int dotSize);
bool secondDotShown(int position, int shownSecond, bool countDown);

// Tip outward at radius 100 - border, base `length` further in and 2 * round-up(width / 2) wide.
QPolygon handTriangle(int border, int length, int width);
double hourHandAngle(int hour, int minute);
double minuteHandAngle(int minute, int second);

// Seconds left until the end time, wrapped so that an end time at most 15 s ahead on
// the next day (daily, endHour <= 23) or in the next hour (hourly) counts as ahead.
qint64 endTimeRemaining(int endHour, int endMinute, int endSecond,
                        int hour, int minute, int second);
// Daily: shown until the end time passes; hourly: always.
bool endTimeMarkShown(int endHour, qint64 remaining);
// Span of the warning arc: 6 degrees per second for the last 15 seconds, else 0.
int endTimeArcSpan(qint64 remaining);
double endTimeMarkAngle(int endMinute, int endSecond);
QLine endTimeLine(int length, int width);
QRect endTimeArcRect(int width);

// The ring covers countDownTime / 60 of the circle, counter-clockwise when positive.
int countDownSpan(float countDownTime);
QRect countDownRect(int hourLinesLength, int spacing);

} // namespace AnalogDial

// A studio clock face: tick ring, rim-mounted hands, a ring of second dots, an
// optional end-time mark with warning arc and an optional count-down ring. It paints
// no background; what lies behind it serves as the face.
class HVRAnalogClock : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool HourLines READ hourLines WRITE setHourLines)
    Q_PROPERTY(int HourLinesLength READ hourLinesLength WRITE setHourLinesLength)
    Q_PROPERTY(int HourLinesWidth READ hourLinesWidth WRITE setHourLinesWidth)
    Q_PROPERTY(QColor HourLinesColor READ hourLinesColor WRITE setHourLinesColor)
    Q_PROPERTY(bool MinuteLines READ minuteLines WRITE setMinuteLines)
    Q_PROPERTY(int MinuteLinesLength READ minuteLinesLength WRITE setMinuteLinesLength)
    Q_PROPERTY(int MinuteLinesWidth READ minuteLinesWidth WRITE setMinuteLinesWidth)
    Q_PROPERTY(QColor MinuteLinesColor READ minuteLinesColor WRITE setMinuteLinesColor)
    Q_PROPERTY(bool SecondDots READ secondDots WRITE setSecondDots)
    Q_PROPERTY(bool SecondDotsCountDown READ secondDotsCountDown WRITE setSecondDotsCountDown)
    Q_PROPERTY(int DotSize READ dotSize WRITE setDotSize)
    Q_PROPERTY(QColor DotColor READ dotColor WRITE setDotColor)
    Q_PROPERTY(bool Hands READ hands WRITE setHands)
    Q_PROPERTY(QColor HourHandColor READ hourHandColor WRITE setHourHandColor)
    Q_PROPERTY(int HourHandBorder READ hourHandBorder WRITE setHourHandBorder)
    Q_PROPERTY(int HourHandLength READ hourHandLength WRITE setHourHandLength)
    Q_PROPERTY(int HourHandWidth READ hourHandWidth WRITE setHourHandWidth)
    Q_PROPERTY(QColor MinuteHandColor READ minuteHandColor WRITE setMinuteHandColor)
    Q_PROPERTY(int MinuteHandBorder READ minuteHandBorder WRITE setMinuteHandBorder)
    Q_PROPERTY(int MinuteHandLength READ minuteHandLength WRITE setMinuteHandLength)
    Q_PROPERTY(int MinuteHandWidth READ minuteHandWidth WRITE setMinuteHandWidth)
    Q_PROPERTY(bool EndTime READ endTime WRITE setEndTime)
    Q_PROPERTY(int EndTimeLength READ endTimeLength WRITE setEndTimeLength)
    Q_PROPERTY(int EndTimeWidth READ endTimeWidth WRITE setEndTimeWidth)
    Q_PROPERTY(int EndTimeHour READ endTimeHour WRITE setEndTimeHour)
    Q_PROPERTY(int EndTimeMinute READ endTimeMinute WRITE setEndTimeMinute)
    Q_PROPERTY(int EndTimeSecond READ endTimeSecond WRITE setEndTimeSecond)
    Q_PROPERTY(QColor EndTimeColor READ endTimeColor WRITE setEndTimeColor)
    Q_PROPERTY(float CountDownTime READ countDownTime WRITE setCountDownTime)
    Q_PROPERTY(int CountDownWidth READ countDownWidth WRITE setCountDownWidth)
    Q_PROPERTY(int CountDownSpacing READ countDownSpacing WRITE setCountDownSpacing)
    Q_PROPERTY(QColor CountDownColor READ countDownColor WRITE setCountDownColor)

public:
    explicit HVRAnalogClock(QWidget *parent = nullptr);
    ~HVRAnalogClock() override;

    bool hourLines() const { return m_hourLines; }
    int hourLinesLength() const { return m_hourLinesLength; }
    int hourLinesWidth() const { return m_hourLinesWidth; }
    QColor hourLinesColor() const { return m_hourLinesColor; }
    bool minuteLines() const { return m_minuteLines; }
    int minuteLinesLength() const { return m_minuteLinesLength; }
    int minuteLinesWidth() const { return m_minuteLinesWidth; }
    QColor minuteLinesColor() const { return m_minuteLinesColor; }
    bool secondDots() const { return m_secondDots; }
    bool secondDotsCountDown() const { return m_secondDotsCountDown; }
    int dotSize() const { return m_dotSize; }
    QColor dotColor() const { return m_dotColor; }
    bool hands() const { return m_hands; }
    QColor hourHandColor() const { return m_hourHandColor; }
    int hourHandBorder() const { return m_hourHandBorder; }
    int hourHandLength() const { return m_hourHandLength; }
    int hourHandWidth() const { return m_hourHandWidth; }
    QColor minuteHandColor() const { return m_minuteHandColor; }
    int minuteHandBorder() const { return m_minuteHandBorder; }
    int minuteHandLength() const { return m_minuteHandLength; }
    int minuteHandWidth() const { return m_minuteHandWidth; }
    bool endTime() const { return m_endTime; }
    int endTimeLength() const { return m_endTimeLength; }
    int endTimeWidth() const { return m_endTimeWidth; }
    int endTimeHour() const { return m_endTimeHour; }
    int endTimeMinute() const { return m_endTimeMinute; }
    int endTimeSecond() const { return m_endTimeSecond; }
    QColor endTimeColor() const { return m_endTimeColor; }
    float countDownTime() const { return m_countDownTime; }
    int countDownWidth() const { return m_countDownWidth; }
    int countDownSpacing() const { return m_countDownSpacing; }
    QColor countDownColor() const { return m_countDownColor; }

    void setHourLines(bool value);
    void setHourLinesLength(int value);
    void setHourLinesWidth(int value);
    void setHourLinesColor(const QColor &value);
    void setMinuteLines(bool value);
    void setMinuteLinesLength(int value);
    void setMinuteLinesWidth(int value);
    void setMinuteLinesColor(const QColor &value);
    void setSecondDots(bool value);
    void setSecondDotsCountDown(bool value);
    void setDotSize(int value);
    void setDotColor(const QColor &value);
    void setHands(bool value);
    void setHourHandColor(const QColor &value);
    void setHourHandBorder(int value);
    void setHourHandLength(int value);
    void setHourHandWidth(int value);
    void setMinuteHandColor(const QColor &value);
    void setMinuteHandBorder(int value);
    void setMinuteHandLength(int value);
    void setMinuteHandWidth(int value);
    void setEndTime(bool value);
    void setEndTimeLength(int value);
    void setEndTimeWidth(int value);
    void setEndTimeHour(int value);
    void setEndTimeMinute(int value);
    void setEndTimeSecond(int value);
    void setEndTimeColor(const QColor &value);
    void setCountDownTime(float value);
    void setCountDownWidth(int value);
    void setCountDownSpacing(int value);
    void setCountDownColor(const QColor &value);

    // The time of day on the face (hour 0 to 23), as taken by the last checkTime()
    // that saw a new second.
    int shownHour() const { return m_shownHour; }
    int shownMinute() const { return m_shownMinute; }
    int shownSecond() const { return m_shownSecond; }

    // An empty source means the system clock.
    void setTimeSource(ClockSource source);

public slots:
    // Reads the clock's time source, as the shared second ticker has the clock do.
    void checkTime();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The face drawn element by element, nothing kept from earlier paints: what every
    // paint shows.
    void drawFace(QPainter &painter) const;

private:
    template <typename T>
    void assign(T &member, const T &value);

    QRect onWidget(const QRectF &area) const;
    QRegion changedArea(const QTime &before) const;
    struct Prepared;
    // exposed: the part being repainted, in widget pixels.
    void paintFace(QPainter &painter, const Prepared *prepared, const QRegion &exposed) const;
    void prepare();
    void setUpDial(QPainter &painter) const;
    void paintTickRing(QPainter &painter, SpriteCapture *capture = nullptr, DialSprites *sprites = nullptr) const;
    void paintEndTime(QPainter &painter) const;
    void paintCountDown(QPainter &painter) const;
    void paintHourHand(QPainter &painter, const QPolygon &hourHand, SpriteCapture *capture = nullptr,
                       DialSprites *sprites = nullptr) const;
    void paintMinuteHand(QPainter &painter, const QPolygon &minuteHand) const;
    void paintSecondDots(QPainter &painter, const QRect &dot) const;
    void captureSecondDots(QPainter &painter, const QRect &dot, SpriteCapture &capture,
                           QVector<DialSprites> &dots) const;

    // Parts of the face kept as sprites between paints, with the values they were
    // drawn from. A part whose sprites would cost more to copy than to draw is drawn.
    template <typename Key, typename Sprites>
    struct Kept
    {
        bool built = false;
        Key key{};
        bool usable = false;
        Sprites sprites;
    };
    using TicksKey = std::tuple<QSize, bool, int, int, QColor, bool, int, int, QColor>;
    using DotsKey = std::tuple<QSize, int, QColor>;
    using HandKey = std::tuple<QSize, QColor, int, int, int, int, int>;
    struct Prepared
    {
        Kept<TicksKey, DialSprites> ticks;
        Kept<DotsKey, QVector<DialSprites>> dots; // per position: fill, then outline
        Kept<HandKey, DialSprites> hourHand;
    };
    Prepared m_prepared;

    bool m_hourLines = false;
    int m_hourLinesLength = 8;
    int m_hourLinesWidth = 2;
    QColor m_hourLinesColor = QColor(0, 0, 0, 255);
    bool m_minuteLines = false;
    int m_minuteLinesLength = 4;
    int m_minuteLinesWidth = 1;
    QColor m_minuteLinesColor = QColor(61, 61, 61, 191);
    bool m_secondDots = true;
    bool m_secondDotsCountDown = false;
    int m_dotSize = 1;
    QColor m_dotColor = QColor(0, 0, 0, 255);
    bool m_hands = true;
    QColor m_hourHandColor = QColor(0, 0, 0, 255);
    int m_hourHandBorder = 12;
    int m_hourHandLength = 12;
    int m_hourHandWidth = 12;
    QColor m_minuteHandColor = QColor(61, 61, 61, 191);
    int m_minuteHandBorder = 4;
    int m_minuteHandLength = 8;
    int m_minuteHandWidth = 8;
    bool m_endTime = false;
    int m_endTimeLength = 8;
    int m_endTimeWidth = 2;
    int m_endTimeHour = 0;
    int m_endTimeMinute = 0;
    int m_endTimeSecond = 0;
    QColor m_endTimeColor = QColor(255, 0, 0, 255);
    float m_countDownTime = 0.0f;
    int m_countDownWidth = 2;
    int m_countDownSpacing = 1;
    QColor m_countDownColor = QColor(255, 0, 255, 255);

    int m_shownHour = 0;
    int m_shownMinute = 0;
    int m_shownSecond = 0;
    void showTime(const QDateTime &now);
    void followTicker(const QDateTime &moment);

    ClockSource m_timeSource = systemClock();
    // A clock on the system clock takes the ticker's reading, so that every clock
    // shows the same second.
    bool m_ownTimeSource = false;
};
