#include "hvranalogclock.h"

#include "meterscale.h"
#include "secondticker.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTransform>
#include <QTimer>

namespace AnalogDial {

namespace {
constexpr int tickRadius = 96;
constexpr int rimRadius = 100;
constexpr int warningSeconds = 15;
constexpr int sixteenthsPerSecond = 96; // 6 degrees per second of the minute
}

// The properties have no range limit: dial sums are taken in 64 bits and bounded to
// far beyond the 200-unit dial, so an absurd value draws off the dial instead of
// overflowing.
int dialUnits(qint64 value)
{
    constexpr qint64 limit = 1 << 24;
    return int(qBound(-limit, value, limit));
}

QPen linePen(const QColor &color, int width)
{
    return QPen(QBrush(color), width);
}

QLine tickLine(int length, int width)
{
    // A square cap reaches half a width beyond the end point: pull the end in by it.
    const qint64 h = width / 2;
    return QLine(0, dialUnits(h + length - tickRadius), 0, dialUnits(h - tickRadius));
}

QRect dotRect(int dotSize)
{
    const int size = dialUnits(dotSize);
    const int d = truncToInt(size * 0.5 + 0.5);
    return QRect(-d, dialUnits(qint64(size) - rimRadius), size, size);
}

bool secondDotShown(int position, int shownSecond, bool countDown)
{
    return countDown ? position >= shownSecond : position <= shownSecond;
}

QPolygon handTriangle(int border, int length, int width)
{
    const int w = truncToInt(dialUnits(width) * 0.5 + 0.5);
    QPolygon triangle;
    const int base = dialUnits(qint64(border) + length - rimRadius);
    triangle << QPoint(w, base) << QPoint(-w, base) << QPoint(0, dialUnits(qint64(border) - rimRadius));
    return triangle;
}

double hourHandAngle(int hour, int minute)
{
    return (hour + minute / 60.0) * 30.0;
}

double minuteHandAngle(int minute, int second)
{
    return (minute + second / 60.0) * 6.0;
}

qint64 endTimeRemaining(int endHour, int endMinute, int endSecond,
                        int hour, int minute, int second)
{
    // 64 bits: the properties have no range limit, and the sums must not overflow.
    const qint64 end = qint64(endMinute) * 60 + endSecond;
    const qint64 now = qint64(minute) * 60 + second;
    if (endHour >= 24) {
        qint64 remaining = end - now;
        if (remaining + 3600 <= warningSeconds) // the next hour's end time is close
            remaining += 3600;
        return remaining;
    }
    qint64 remaining = (qint64(endHour) * 3600 + end) - (qint64(hour) * 3600 + now);
    if (remaining + 86400 <= warningSeconds) // tomorrow's end time is close
        remaining += 86400;
    return remaining;
}

bool endTimeMarkShown(int endHour, qint64 remaining)
{
    return endHour >= 24 || remaining >= 0;
}

int endTimeArcSpan(qint64 remaining)
{
    if (remaining < 1 || remaining > warningSeconds)
        return 0;
    return int(remaining) * sixteenthsPerSecond;
}

double endTimeMarkAngle(int endMinute, int endSecond)
{
    return (endMinute + endSecond / 60.0) * 6.0;
}

QLine endTimeLine(int length, int width)
{
    const qint64 e = width / 2;
    return QLine(0, dialUnits(e - rimRadius), 0, dialUnits(qint64(length) - rimRadius));
}

QRect endTimeArcRect(int width)
{
    // Centred on the dial, so the arc follows the rim evenly; its outer edge meets the
    // rim where the mark's cap does.
    const qint64 e = width / 2;
    const int corner = dialUnits(e - rimRadius);
    const int side = dialUnits(2 * (rimRadius - e));
    return QRect(corner, corner, side, side);
}

int countDownSpan(float countDownTime)
{
    return truncToInt(double(countDownTime) * 360.0 * 16.0 / 60.0);
}

QRect countDownRect(int hourLinesLength, int spacing)
{
    const qint64 f = qint64(hourLinesLength) + spacing;
    const int corner = dialUnits(f - tickRadius);
    const int side = dialUnits(2 * (tickRadius - f));
    return QRect(corner, corner, side, side);
}

} // namespace AnalogDial

namespace {

// Room around a line or outline for its pen: a square cap or a corner reaches out at
// most a width in any direction.
QRectF withPen(const QRectF &shape, double penWidth)
{
    const double room = qMax(penWidth, 1.0);
    return shape.adjusted(-room, -room, room, room);
}

} // namespace

HVRAnalogClock::HVRAnalogClock(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Analog Clock"));
    resize(200, 200);
    // One shared wake-up at each second boundary; the first reading comes as soon as
    // the event loop runs.
    connect(SecondTicker::shared(), &SecondTicker::secondBegan, this, &HVRAnalogClock::followTicker);
    QTimer::singleShot(0, this, &HVRAnalogClock::checkTime);
}

HVRAnalogClock::~HVRAnalogClock() = default;

template <typename T>
void HVRAnalogClock::assign(T &member, const T &value)
{
    if (member == value)
        return;
    member = value;
    update();
}

void HVRAnalogClock::setHourLines(bool value) { assign(m_hourLines, value); }
void HVRAnalogClock::setHourLinesLength(int value) { assign(m_hourLinesLength, value); }
void HVRAnalogClock::setHourLinesWidth(int value) { assign(m_hourLinesWidth, value); }
void HVRAnalogClock::setHourLinesColor(const QColor &value) { assign(m_hourLinesColor, value); }
void HVRAnalogClock::setMinuteLines(bool value) { assign(m_minuteLines, value); }
void HVRAnalogClock::setMinuteLinesLength(int value) { assign(m_minuteLinesLength, value); }
void HVRAnalogClock::setMinuteLinesWidth(int value) { assign(m_minuteLinesWidth, value); }
void HVRAnalogClock::setMinuteLinesColor(const QColor &value) { assign(m_minuteLinesColor, value); }
void HVRAnalogClock::setSecondDots(bool value) { assign(m_secondDots, value); }
void HVRAnalogClock::setSecondDotsCountDown(bool value) { assign(m_secondDotsCountDown, value); }
void HVRAnalogClock::setDotSize(int value) { assign(m_dotSize, value); }
void HVRAnalogClock::setDotColor(const QColor &value) { assign(m_dotColor, value); }
void HVRAnalogClock::setHands(bool value) { assign(m_hands, value); }
void HVRAnalogClock::setHourHandColor(const QColor &value) { assign(m_hourHandColor, value); }
void HVRAnalogClock::setHourHandBorder(int value) { assign(m_hourHandBorder, value); }
void HVRAnalogClock::setHourHandLength(int value) { assign(m_hourHandLength, value); }
void HVRAnalogClock::setHourHandWidth(int value) { assign(m_hourHandWidth, value); }
void HVRAnalogClock::setMinuteHandColor(const QColor &value) { assign(m_minuteHandColor, value); }
void HVRAnalogClock::setMinuteHandBorder(int value) { assign(m_minuteHandBorder, value); }
void HVRAnalogClock::setMinuteHandLength(int value) { assign(m_minuteHandLength, value); }
void HVRAnalogClock::setMinuteHandWidth(int value) { assign(m_minuteHandWidth, value); }
void HVRAnalogClock::setEndTime(bool value) { assign(m_endTime, value); }
void HVRAnalogClock::setEndTimeLength(int value) { assign(m_endTimeLength, value); }
void HVRAnalogClock::setEndTimeWidth(int value) { assign(m_endTimeWidth, value); }
void HVRAnalogClock::setEndTimeHour(int value) { assign(m_endTimeHour, value); }
void HVRAnalogClock::setEndTimeMinute(int value) { assign(m_endTimeMinute, value); }
void HVRAnalogClock::setEndTimeSecond(int value) { assign(m_endTimeSecond, value); }
void HVRAnalogClock::setEndTimeColor(const QColor &value) { assign(m_endTimeColor, value); }
void HVRAnalogClock::setCountDownTime(float value) { assign(m_countDownTime, value); }
void HVRAnalogClock::setCountDownWidth(int value) { assign(m_countDownWidth, value); }
void HVRAnalogClock::setCountDownSpacing(int value) { assign(m_countDownSpacing, value); }
void HVRAnalogClock::setCountDownColor(const QColor &value) { assign(m_countDownColor, value); }

void HVRAnalogClock::setTimeSource(ClockSource source)
{
    m_ownTimeSource = bool(source);
    m_timeSource = source ? std::move(source) : systemClock();
}

void HVRAnalogClock::followTicker(const QDateTime &moment)
{
    showTime(m_ownTimeSource ? m_timeSource() : moment);
}

void HVRAnalogClock::checkTime()
{
    showTime(m_timeSource());
}

void HVRAnalogClock::showTime(const QDateTime &moment)
{
    const QTime now = moment.time();
    // The face only changes with the second.
    if (now.second() == m_shownSecond)
        return;
    const QTime shown(m_shownHour, m_shownMinute, m_shownSecond);
    m_shownSecond = now.second();
    m_shownMinute = now.minute();
    m_shownHour = now.hour();
    // What lies beneath the clock is drawn again under every part repainted, so only
    // what moved is.
    update(changedArea(shown));
}

QRect HVRAnalogClock::onWidget(const QRectF &area) const
{
    // Antialiasing reaches a pixel beyond the outline; the bound keeps absurd
    // properties within int.
    constexpr int Margin = 2;
    const QRectF widget = QRectF(rect()).adjusted(-Margin, -Margin, Margin, Margin);
    return (area & widget).toAlignedRect().adjusted(-Margin, -Margin, Margin, Margin) & rect();
}

QRegion HVRAnalogClock::changedArea(const QTime &before) const
{
    // The end-time mark and its arc follow the time as well.
    if (m_endTime)
        return rect();

    QTransform dial;
    dial.translate(width() / 2, height() / 2);
    const int side = qMin(width(), height());
    dial.scale(side / 200.0, side / 200.0);
    auto at = [&](const QRectF &shape, double angle) {
        return onWidget(QTransform(dial).rotate(angle).mapRect(shape));
    };

    QRegion area;
    if (m_hands) {
        const QRectF hourHand = AnalogDial::handTriangle(m_hourHandBorder, m_hourHandLength, m_hourHandWidth)
                                    .boundingRect();
        const double hourWas = AnalogDial::hourHandAngle(before.hour(), before.minute());
        const double hourIs = AnalogDial::hourHandAngle(m_shownHour, m_shownMinute);
        if (hourWas != hourIs) {
            area += at(hourHand, hourWas);
            area += at(hourHand, hourIs);
        }
        const QRectF minuteHand =
            AnalogDial::handTriangle(m_minuteHandBorder, m_minuteHandLength, m_minuteHandWidth).boundingRect();
        const double minuteWas = AnalogDial::minuteHandAngle(before.minute(), before.second());
        const double minuteIs = AnalogDial::minuteHandAngle(m_shownMinute, m_shownSecond);
        if (minuteWas != minuteIs) {
            area += at(minuteHand, minuteWas);
            area += at(minuteHand, minuteIs);
        }
    }
    if (m_secondDots) {
        const QRectF dot = withPen(QRectF(AnalogDial::dotRect(m_dotSize)), QPen(m_dotColor).widthF());
        for (int i = 0; i < 60; ++i) {
            if (AnalogDial::secondDotShown(i, before.second(), m_secondDotsCountDown)
                != AnalogDial::secondDotShown(i, m_shownSecond, m_secondDotsCountDown))
                area += at(dot, i * 6.0);
        }
    }
    return area;
}

void HVRAnalogClock::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Sprites are kept in screen pixels; a scaled screen gets every element drawn.
    if (painter.deviceTransform().type() > QTransform::TxTranslate) {
        paintFace(painter, nullptr, event->region());
        return;
    }
    prepare();
    paintFace(painter, &m_prepared, event->region());
}

void HVRAnalogClock::drawFace(QPainter &painter) const
{
    paintFace(painter, nullptr, rect());
}

void HVRAnalogClock::setUpDial(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2, height() / 2);
    const int side = qMin(width(), height());
    painter.scale(side / 200.0, side / 200.0);
}

void HVRAnalogClock::paintFace(QPainter &painter, const Prepared *prepared, const QRegion &exposed) const
{
    const QPolygon hourHand = AnalogDial::handTriangle(m_hourHandBorder, m_hourHandLength, m_hourHandWidth);
    const QPolygon minuteHand = AnalogDial::handTriangle(m_minuteHandBorder, m_minuteHandLength, m_minuteHandWidth);
    const QRect dot = AnalogDial::dotRect(m_dotSize);

    setUpDial(painter);

    if (prepared && prepared->ticks.usable)
        SpriteBlitter(painter, exposed).draw(prepared->ticks.sprites);
    else
        paintTickRing(painter);
    if (m_endTime)
        paintEndTime(painter);
    if (m_countDownTime != 0.0f)
        paintCountDown(painter);
    if (m_hands) {
        if (prepared && prepared->hourHand.usable)
            SpriteBlitter(painter, exposed).draw(prepared->hourHand.sprites);
        else
            paintHourHand(painter, hourHand);
        paintMinuteHand(painter, minuteHand);
    }
    if (m_secondDots) {
        if (prepared && prepared->dots.usable) {
            SpriteBlitter blitter(painter, exposed);
            for (int i = 0; i < 60; ++i) {
                if (AnalogDial::secondDotShown(i, m_shownSecond, m_secondDotsCountDown))
                    blitter.draw(prepared->dots.sprites.at(i));
            }
        } else {
            paintSecondDots(painter, dot);
        }
    }
}

namespace {

// Qt draws an outline no wider than a pixel with its cosmetic stroker, piece by piece,
// so pixels where pieces meet are blended twice; a sprite would blend them once. Such
// outlines are drawn at every paint.
bool outlineInOnePass(double penWidth, double scale)
{
    return penWidth * scale > 1.0;
}

} // namespace

// The ticks and dots change only with the size and their properties, the hour hand
// once a minute; each is drawn once onto a canvas and kept. The minute hand moves
// every second and is drawn at every paint.
void HVRAnalogClock::prepare()
{
    const QSize size = this->size();
    // Sprites twice the widget's area cost about what drawing the part costs.
    const qint64 budget = 2 * qint64(size.width()) * size.height();
    const double scale = qMin(size.width(), size.height()) / 200.0;

    auto rebuild = [&](auto &part, const auto &key, bool keepable, auto draw) {
        if (part.built && part.key == key)
            return;
        part = std::decay_t<decltype(part)>();
        part.built = true;
        part.key = key;
        if (size.isEmpty() || !keepable)
            return;
        SpriteCapture capture(size, budget);
        QPainter painter(&capture.canvas());
        setUpDial(painter);
        draw(painter, capture, part.sprites);
        part.usable = !capture.overBudget();
        if (!part.usable)
            part.sprites = {};
    };

    if (m_hourLines || m_minuteLines) {
        rebuild(m_prepared.ticks,
                TicksKey(size, m_hourLines, m_hourLinesLength, m_hourLinesWidth, m_hourLinesColor, m_minuteLines,
                         m_minuteLinesLength, m_minuteLinesWidth, m_minuteLinesColor),
                (!m_hourLines || outlineInOnePass(m_hourLinesWidth, scale))
                    && (!m_minuteLines || outlineInOnePass(m_minuteLinesWidth, scale)),
                [this](QPainter &painter, SpriteCapture &capture, DialSprites &sprites) {
                    paintTickRing(painter, &capture, &sprites);
                });
    }
    if (m_secondDots) {
        rebuild(m_prepared.dots, DotsKey(size, m_dotSize, m_dotColor),
                outlineInOnePass(QPen(m_dotColor).widthF(), scale),
                [this](QPainter &painter, SpriteCapture &capture, QVector<DialSprites> &dots) {
                    captureSecondDots(painter, AnalogDial::dotRect(m_dotSize), capture, dots);
                });
    }
    if (m_hands) {
        rebuild(m_prepared.hourHand,
                HandKey(size, m_hourHandColor, m_hourHandBorder, m_hourHandLength, m_hourHandWidth, m_shownHour,
                        m_shownMinute),
                true, [this](QPainter &painter, SpriteCapture &capture, DialSprites &sprites) {
                    paintHourHand(painter,
                                  AnalogDial::handTriangle(m_hourHandBorder, m_hourHandLength, m_hourHandWidth),
                                  &capture, &sprites);
                });
    }
}

void HVRAnalogClock::paintTickRing(QPainter &painter, SpriteCapture *capture, DialSprites *sprites) const
{
    const QPen hourPen = AnalogDial::linePen(m_hourLinesColor, m_hourLinesWidth);
    const QPen minutePen = AnalogDial::linePen(m_minuteLinesColor, m_minuteLinesWidth);
    const QLine hourLine = AnalogDial::tickLine(m_hourLinesLength, m_hourLinesWidth);
    const QLine minuteLine = AnalogDial::tickLine(m_minuteLinesLength, m_minuteLinesWidth);
    auto draw = [&](const QPen &pen, const QLine &line) {
        painter.setPen(pen);
        painter.drawLine(line);
        if (capture)
            capture->take(painter, withPen(QRectF(line.p1(), line.p2()).normalized(), pen.widthF()), *sprites);
    };

    painter.save();
    for (int i = 0; i < 60; ++i) {
        if (i % 5 == 0) {
            if (m_hourLines)
                draw(hourPen, hourLine);
        } else if (m_minuteLines) {
            draw(minutePen, minuteLine);
        }
        painter.rotate(6.0);
    }
    painter.restore();
}

void HVRAnalogClock::paintEndTime(QPainter &painter) const
{
    const qint64 remaining = AnalogDial::endTimeRemaining(m_endTimeHour, m_endTimeMinute, m_endTimeSecond,
                                                          m_shownHour, m_shownMinute, m_shownSecond);
    if (!AnalogDial::endTimeMarkShown(m_endTimeHour, remaining))
        return;

    // The mark stands where the minute hand will stand at the end time.
    painter.save();
    painter.rotate(AnalogDial::endTimeMarkAngle(m_endTimeMinute, m_endTimeSecond));
    painter.setPen(AnalogDial::linePen(m_endTimeColor, m_endTimeWidth));
    painter.drawLine(AnalogDial::endTimeLine(m_endTimeLength, m_endTimeWidth));
    const int span = AnalogDial::endTimeArcSpan(remaining);
    if (span > 0)
        painter.drawArc(AnalogDial::endTimeArcRect(m_endTimeWidth), 1440, span);
    painter.restore();
}

void HVRAnalogClock::paintCountDown(QPainter &painter) const
{
    painter.setPen(AnalogDial::linePen(m_countDownColor, m_countDownWidth));
    painter.drawArc(AnalogDial::countDownRect(m_hourLinesLength, m_countDownSpacing), 1440,
                    AnalogDial::countDownSpan(m_countDownTime));
}

void HVRAnalogClock::paintHourHand(QPainter &painter, const QPolygon &hourHand, SpriteCapture *capture,
                                   DialSprites *sprites) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_hourHandColor);
    painter.save();
    painter.rotate(AnalogDial::hourHandAngle(m_shownHour, m_shownMinute));
    painter.drawConvexPolygon(hourHand);
    if (capture)
        capture->take(painter, QRectF(hourHand.boundingRect()), *sprites);
    painter.restore();
}

void HVRAnalogClock::paintMinuteHand(QPainter &painter, const QPolygon &minuteHand) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_minuteHandColor);
    painter.save();
    painter.rotate(AnalogDial::minuteHandAngle(m_shownMinute, m_shownSecond));
    painter.drawConvexPolygon(minuteHand);
    painter.restore();
}

void HVRAnalogClock::paintSecondDots(QPainter &painter, const QRect &dot) const
{
    painter.setPen(m_dotColor);
    painter.setBrush(m_dotColor);
    painter.save();
    for (int i = 0; i < 60; ++i) {
        if (AnalogDial::secondDotShown(i, m_shownSecond, m_secondDotsCountDown))
            painter.drawEllipse(dot);
        painter.rotate(6.0);
    }
    painter.restore();
}

// Every dot, shown or not, as the two things drawing it does: the fill, then the
// outline over it.
void HVRAnalogClock::captureSecondDots(QPainter &painter, const QRect &dot, SpriteCapture &capture,
                                       QVector<DialSprites> &dots) const
{
    dots.resize(60);
    const QPen outline(m_dotColor);
    painter.save();
    for (int i = 0; i < 60; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dotColor);
        painter.drawEllipse(dot);
        capture.take(painter, QRectF(dot), dots[i]);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(dot);
        capture.take(painter, withPen(QRectF(dot), outline.widthF()), dots[i]);
        painter.rotate(6.0);
    }
    painter.restore();
}
