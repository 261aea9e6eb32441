/*
 * Checks an analog clock widget at two levels: the dial arithmetic through direct calls to the
 * AnalogDial functions, and the finished picture by rendering the widget and probing single
 * pixels. Time comes from a settable clock that the widget reads when it polls, so the usual path
 * is to set the moment, poll, render and then look at the image. The expected pixels are placed by
 * a separate polar conversion working in a dial of radius 100. Setters and polls are also checked
 * for how many repaints they cause. Most tests are driven by a table of rows from a slot with the
 * same name plus _data.
 */
#include "clocktestsupport.h"
#include "hvranalogclock.h"
#include "testsupport.h"

#include <QMetaProperty>
#include <QtMath>

#include <climits>
#include <cmath>

namespace {

// One date serves for all moments, because these tests vary only the time of day. The end-time
// arithmetic takes hour, minute and second and has no date argument, so crossing midnight has to
// show in those numbers alone.
const QDate someDay(2018, 3, 5);

// The pixel under a point of the dial given as clock angle (degrees clockwise from
// 12 o'clock) and radius in dial units, for a widget of the given size.
QPoint dialPixel(const QSize &size, double clockDegrees, double radius)
{
    // The dial is 200 units across whatever the widget size, so the shorter side sets the scale. A
    // 400 x 400 widget gives 2 pixels per unit, a 600 x 300 one gives 1.5.
    const double scale = qMin(size.width(), size.height()) / 200.0;
    const double a = qDegreesToRadians(clockDegrees);
    // Sine goes to x and minus cosine to y because the angle starts at 12 o'clock and image rows
    // grow downwards. At 400 x 400, angle 0 and radius 94 give x = 200 and y = 200 - 188 = 12. The
    // centre uses integer halves, so an odd width such as 501 is centred on 250. Negative angles
    // and angles past 360 need no wrapping first.
    return QPoint(int(std::floor(size.width() / 2 + scale * radius * std::sin(a))),
                  int(std::floor(size.height() / 2 - scale * radius * std::cos(a))));
}

// Angle from `from` clockwise to `to`, in [0, 360).
double clockwiseFrom(double from, double to)
{
    // fmod keeps the sign of its first argument, so one call could leave a negative angle. From
    // 270 to 10 the difference is -260; adding 360 gives 100, and the outer fmod brings sums of
    // 360 or more back below 360.
    return std::fmod(std::fmod(to - from, 360.0) + 360.0, 360.0);
}

} // namespace

// The helpers stand outside the slots section because QTest runs private slots as tests. A new
// helper placed among the slots could be picked up as a test of its own.
class TestAnalogClock : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions, so its moment carries over from one to the next; a test has to
    // set the moment it depends on. The widgets are locals and are destroyed before this member.
    FixedClock clock;

    // A 400 x 400 clock (two pixels per dial unit) that draws nothing until told to.
    void makeBare(HVRAnalogClock &analog)
    {
        analog.resize(400, 400);
        // Only the parts that are on by default are switched off here. Hour lines, minute lines,
        // end time and the count-down are already off or zero, as the defaults test pins, so
        // changing one of those defaults would break the tests that expect blank pixels.
        analog.setSecondDots(false);
        analog.setHands(false);
        analog.setTimeSource(clock.source());
    }

    // Brings the clock to a moment through its own polling, as the timer would.
    void showTime(HVRAnalogClock &analog, const QTime &time)
    {
        // A single poll at second 0 leaves a new clock showing 0:00:00, as shownTimeFollowsPolling
        // pins. Rows such as 3:00:00 in hands_data therefore rely on bringTo() and could not be
        // replaced by setting the moment and calling checkTime() once.
        clock.bringTo(analog, QDateTime(someDay, time));
    }

private slots:
    // QTest pairs a table with its test by name alone: the slot with the _data suffix runs first
    // and the test is then called once for each row. Renaming one of the pair without the other
    // cuts the link.
    void defaults_data();
    void defaults();
    void propertySetterRepaintsOnlyOnChange_data();
    void propertySetterRepaintsOnlyOnChange();
    void pollRepaintsOncePerSecond();
    void shownTimeFollowsPolling();
    void paintUsesShownTimeOnly();

    void dialHelpers();
    void endTimeRemaining_data();
    void endTimeRemaining();
    void countDownSpan_data();
    void countDownSpan();

    void secondDots_data();
    void secondDots();
    void tickRing_data();
    void tickRing();
    void dialSizedByShorterSide_data();
    void dialSizedByShorterSide();
    void hands_data();
    void hands();
    void endTimeMarkAndArc_data();
    void endTimeMarkAndArc();
    void countDownRing_data();
    void countDownRing();
    void extremeSizesPaintWithoutOverflow_data();
    void extremeSizesPaintWithoutOverflow();
};

void TestAnalogClock::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    // One row for each of the 32 properties the class declares itself, the number checked again in
    // propertySetterRepaintsOnlyOnChange_data. A new property needs a row here and a higher count
    // there.
    const QList<QPair<const char *, QVariant>> rows = {
        {"HourLines", false}, {"HourLinesLength", 8}, {"HourLinesWidth", 2},
        {"HourLinesColor", QColor(0, 0, 0, 255)},
        {"MinuteLines", false}, {"MinuteLinesLength", 4}, {"MinuteLinesWidth", 1},
        {"MinuteLinesColor", QColor(61, 61, 61, 191)},
        {"SecondDots", true}, {"SecondDotsCountDown", false}, {"DotSize", 1},
        {"DotColor", QColor(0, 0, 0, 255)},
        {"Hands", true}, {"HourHandColor", QColor(0, 0, 0, 255)}, {"HourHandBorder", 12},
        {"HourHandLength", 12}, {"HourHandWidth", 12},
        {"MinuteHandColor", QColor(61, 61, 61, 191)}, {"MinuteHandBorder", 4},
        {"MinuteHandLength", 8}, {"MinuteHandWidth", 8},
        {"EndTime", false}, {"EndTimeLength", 8}, {"EndTimeWidth", 2}, {"EndTimeHour", 0},
        {"EndTimeMinute", 0}, {"EndTimeSecond", 0}, {"EndTimeColor", QColor(255, 0, 0, 255)},
        {"CountDownTime", QVariant::fromValue(0.0f)}, {"CountDownWidth", 2},
        {"CountDownSpacing", 1}, {"CountDownColor", QColor(255, 0, 255, 255)},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << row.second;
}

void TestAnalogClock::defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    HVRAnalogClock analog;
    const QVariant actual = analog.property(name.toLatin1().constData());
    // Reading a property that does not exist yields an invalid QVariant, so a misspelt name is
    // reported as such and not as a wrong value.
    QVERIFY2(actual.isValid(), "no such property");
    // Comparing QVariants can convert between number types, so an int 0 could pass for a float 0.
    // Checking the type first pins the declared type as well as the value.
    QCOMPARE(int(actual.type()), int(value.type()));
    QCOMPARE(actual, value);
}

void TestAnalogClock::propertySetterRepaintsOnlyOnChange_data()
{
    QTest::addColumn<int>("index");
    const QMetaObject &meta = HVRAnalogClock::staticMetaObject;
    // Starting at propertyOffset() leaves out the properties inherited from the base classes. The
    // index stored in the row is still the absolute one that QMetaObject::property() expects.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        QTest::newRow(meta.property(i).name()) << i;
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 32);
}

void TestAnalogClock::propertySetterRepaintsOnlyOnChange()
{
    QFETCH(int, index);
    HVRAnalogClock analog;
    analog.setTimeSource(clock.source());
    // Second 0 is what a new clock shows already: its own timer finds nothing new.
    clock.moment = QDateTime(someDay, QTime(10, 0, 0));
    const QMetaProperty property = analog.metaObject()->property(index);
    QVERIFY(property.isReadable() && property.isWritable() && property.isDesignable()
            && property.isScriptable() && property.isStored());
    // With no notify signals, the repaint is the effect of a write that this test can count.
    QVERIFY(!property.hasNotifySignal());

    PaintCounter paints(&analog);
    analog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&analog));
    // The first exposure causes paints of its own. They are flushed before the counter is reset,
    // otherwise they would be charged to the write that follows.
    flushPaints();

    paints.count = 0;
    const QVariant current = property.read(&analog);
    // Writing back the value just read must leave the picture alone, so no paint may follow.
    QVERIFY(property.write(&analog, current));
    flushPaints();
    QCOMPARE(paints.count, 0);

    const QVariant changed = otherValue(current);
    QVERIFY(property.write(&analog, changed));
    QCOMPARE(property.read(&analog), changed);
    flushPaints();
    // Exactly one paint is expected for each property, even when its part of the dial is not drawn
    // at that moment, such as CountDownWidth while CountDownTime is 0.
    QCOMPARE(paints.count, 1);
}

void TestAnalogClock::pollRepaintsOncePerSecond()
{
    HVRAnalogClock analog;
    analog.setTimeSource(clock.source());
    // Second 0 is what a new clock shows already: its own timer finds nothing new.
    clock.moment = QDateTime(someDay, QTime(10, 0, 0));
    PaintCounter paints(&analog);
    analog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&analog));
    flushPaints();

    paints.count = 0;
    clock.moment = QDateTime(someDay, QTime(10, 0, 1, 100));
    analog.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 1);

    // Still second 1, only 800 ms later, so the total stays at 1. Fractions of a second must not
    // count as a change; the next poll at 10:00:02 raises the total to 2.
    clock.moment = QDateTime(someDay, QTime(10, 0, 1, 900));
    analog.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 1);

    clock.moment = QDateTime(someDay, QTime(10, 0, 2, 0));
    analog.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 2);
}

void TestAnalogClock::shownTimeFollowsPolling()
{
    HVRAnalogClock analog;
    analog.setTimeSource(clock.source());
    QCOMPARE(analog.shownHour(), 0);
    QCOMPARE(analog.shownMinute(), 0);
    QCOMPARE(analog.shownSecond(), 0);

    // A first poll at second 0 changes nothing: the face changes with the second.
    clock.moment = QDateTime(someDay, QTime(17, 42, 0));
    analog.checkTime();
    QCOMPARE(analog.shownHour(), 0);
    QCOMPARE(analog.shownMinute(), 0);

    // When the second changes, hour, minute and second are all taken over together. The hour stays
    // in 24-hour form, 17 and not 5.
    clock.moment = QDateTime(someDay, QTime(17, 42, 1));
    analog.checkTime();
    QCOMPARE(analog.shownHour(), 17);
    QCOMPARE(analog.shownMinute(), 42);
    QCOMPARE(analog.shownSecond(), 1);
}

void TestAnalogClock::paintUsesShownTimeOnly()
{
    HVRAnalogClock analog;
    analog.resize(300, 300);
    analog.setTimeSource(clock.source());
    showTime(analog, QTime(4, 10, 20));
    const QImage shown = renderWidget(analog);

    // The time source moves on but no poll happens, so a second render must be identical to the
    // first. A paint that asked the source for the time itself would fail here.
    clock.moment = QDateTime(someDay, QTime(9, 50, 40));
    QCOMPARE(renderWidget(analog), shown);
    analog.checkTime();
    // Proves that the equality above was not trivial: after the poll, the hands and second dots,
    // both on by default, stand elsewhere.
    QVERIFY(renderWidget(analog) != shown);
}

void TestAnalogClock::dialHelpers()
{
    // Exact dial values for the defaults and for the main window's styling.
    QCOMPARE(AnalogDial::dotRect(1), QRect(-1, -99, 1, 1));
    // The rectangles follow from the size alone: the top is size - 100 and the left is minus half
    // the size rounded up. Size 4 gives (-2, -96), size 3 gives (-2, -97). The outer edge thus
    // moves inwards as dots grow.
    QCOMPARE(AnalogDial::dotRect(4), QRect(-2, -96, 4, 4));
    QCOMPARE(AnalogDial::dotRect(3), QRect(-2, -97, 3, 3));

    // The arguments are border, length and width. The tip lies at 100 - border and the base one
    // length further in: border 8 and length 28 put the tip at 92 and the base at 64. Negative y
    // is towards 12 o'clock, before any rotation.
    QCOMPARE(AnalogDial::handTriangle(12, 12, 12),
             QPolygon({QPoint(6, -76), QPoint(-6, -76), QPoint(0, -88)}));
    QCOMPARE(AnalogDial::handTriangle(8, 28, 8),
             QPolygon({QPoint(4, -64), QPoint(-4, -64), QPoint(0, -92)}));
    // An odd width is raised to the next even base.
    QCOMPARE(AnalogDial::handTriangle(4, 8, 7),
             QPolygon({QPoint(4, -88), QPoint(-4, -88), QPoint(0, -96)}));

    // Half the line width, in whole units, is taken off the outer end because the pen's square cap
    // adds it back. Length 8 and width 2 run from 87 to 95 and paint out to 96; width 1 loses
    // nothing in the integer division, so it runs from 92 to 96.
    QCOMPARE(AnalogDial::tickLine(8, 2), QLine(0, -87, 0, -95));
    QCOMPARE(AnalogDial::tickLine(4, 1), QLine(0, -92, 0, -96));
    QCOMPARE(AnalogDial::endTimeLine(8, 2), QLine(0, -99, 0, -92));
    // The arc is inset by half its width in whole units so that its outer edge stays near the rim:
    // width 2 gives radius 99, width 5 gives radius 98.
    QCOMPARE(AnalogDial::endTimeArcRect(2), QRect(-99, -99, 198, 198));
    QCOMPARE(AnalogDial::endTimeArcRect(5), QRect(-98, -98, 196, 196));
    QCOMPARE(AnalogDial::countDownRect(8, 1), QRect(-87, -87, 174, 174));

    // The hour hand creeps with the minutes, 7 * 30 + 30 * 0.5 = 225, and the minute hand with the
    // seconds, 30 * 6 + 30 * 0.1 = 183. The end-time mark uses the minute hand's scale, so 5
    // seconds are 0.5 degrees.
    QCOMPARE(AnalogDial::hourHandAngle(7, 30), 225.0);
    QCOMPARE(AnalogDial::minuteHandAngle(30, 30), 183.0);
    QCOMPARE(AnalogDial::endTimeMarkAngle(0, 5), 0.5);

    const QPen pen = AnalogDial::linePen(Qt::green, 3);
    QCOMPARE(pen.widthF(), 3.0);
    QCOMPARE(pen.color(), QColor(Qt::green));
    QCOMPARE(pen.style(), Qt::SolidLine);
    QCOMPARE(pen.capStyle(), Qt::SquareCap);
    QCOMPARE(pen.joinStyle(), Qt::BevelJoin);
}

void TestAnalogClock::endTimeRemaining_data()
{
    QTest::addColumn<int>("endHour");
    QTest::addColumn<int>("endMinute");
    QTest::addColumn<int>("endSecond");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<int>("arcSpan");

    // The arc span counts sixteenths of a degree, the unit of Qt's arc drawing. Each remaining
    // second is 6 degrees or 96 units, so 10 seconds give 960. The arc appears from 15 seconds
    // before the end down to 1.
    QTest::newRow("daily ten seconds before") << 8 << 30 << 0 << QTime(8, 29, 50) << qint64(10) << true << 960;
    QTest::newRow("daily at the end time") << 8 << 30 << 0 << QTime(8, 30, 0) << qint64(0) << true << 0;
    QTest::newRow("daily one second after") << 8 << 30 << 0 << QTime(8, 30, 1) << qint64(-1) << false << 0;
    QTest::newRow("daily at midnight") << 8 << 30 << 0 << QTime(0, 0, 0) << qint64(30600) << true << 0;
    QTest::newRow("daily warning starts") << 8 << 30 << 0 << QTime(8, 29, 45) << qint64(15) << true << 1440;
    QTest::newRow("daily before warning") << 8 << 30 << 0 << QTime(8, 29, 44) << qint64(16) << true << 0;
    // The plain difference is 10 - 86398 = -86388; adding a day gives 12, which is inside the
    // 15-second warning. In the next row the same step would give 20, too early for the warning,
    // so the raw -86380 stays and the mark is hidden.
    QTest::newRow("daily across midnight") << 0 << 0 << 10 << QTime(23, 59, 58) << qint64(12) << true << 1152;
    QTest::newRow("daily across midnight too early") << 0 << 0 << 10 << QTime(23, 59, 50) << qint64(-86380) << false << 0;
    // An end hour above 23 means every hour: only minute and second count, and the wrap is 3600
    // seconds. Here 5 - 3595 = -3590 becomes 10. At half past, -1795 + 3600 = 1805 is beyond the
    // warning and stays negative, yet the mark is still shown.
    QTest::newRow("hourly before") << 24 << 0 << 5 << QTime(13, 59, 55) << qint64(10) << true << 960;
    QTest::newRow("hourly at") << 24 << 0 << 5 << QTime(14, 0, 5) << qint64(0) << true << 0;
    QTest::newRow("hourly long after") << 24 << 0 << 5 << QTime(14, 30, 0) << qint64(-1795) << true << 0;
    QTest::newRow("hourly from any hour above 23") << 99 << 45 << 0 << QTime(3, 44, 59) << qint64(1) << true << 96;
    // Hour, minute and second have no range limit; the sums must not overflow an int.
    QTest::newRow("extreme hour does not overflow")
        << INT_MIN << 0 << 0 << QTime(12, 0, 0) << (qint64(INT_MIN) * 3600 - 43200 + 86400) << false << 0;
}

void TestAnalogClock::endTimeRemaining()
{
    QFETCH(int, endHour);
    QFETCH(int, endMinute);
    QFETCH(int, endSecond);
    QFETCH(QTime, now);
    QFETCH(qint64, remaining);
    QFETCH(bool, mark);
    QFETCH(int, arcSpan);

    const qint64 actual = AnalogDial::endTimeRemaining(endHour, endMinute, endSecond,
                                                       now.hour(), now.minute(), now.second());
    QCOMPARE(actual, remaining);
    // The end hour is passed along with the result because the sign alone does not decide. A
    // negative remainder hides a daily mark but not an hourly one.
    QCOMPARE(AnalogDial::endTimeMarkShown(endHour, actual), mark);
    QCOMPARE(AnalogDial::endTimeArcSpan(actual), arcSpan);
}

void TestAnalogClock::countDownSpan_data()
{
    QTest::addColumn<float>("time");
    QTest::addColumn<int>("span");
    // One unit of time is a sixtieth of the ring, 96 sixteenths of a degree, so 15 gives 1440.
    // Positive spans run counter-clockwise, as in Qt. Fractions are cut towards zero on both
    // sides: 9.6 becomes 9 and -9.6 becomes -9.
    QTest::newRow("quarter") << 15.0f << 1440;
    QTest::newRow("full") << 60.0f << 5760;
    QTest::newRow("clockwise quarter") << -15.0f << -1440;
    QTest::newRow("none") << 0.0f << 0;
    QTest::newRow("fraction truncated") << 0.1f << 9;
    QTest::newRow("negative fraction toward zero") << -0.1f << -9;
    // Converting a float outside the int range is undefined in C++, so the product has to be
    // bounded before it becomes an int.
    QTest::newRow("huge value bounded") << 1e30f << INT_MAX;
}

void TestAnalogClock::countDownSpan()
{
    QFETCH(float, time);
    QFETCH(int, span);
    QCOMPARE(AnalogDial::countDownSpan(time), span);
}

void TestAnalogClock::secondDots_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("countDown");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // Counting up, second s shows dots 0 to s; counting down, it shows s to 59. Dot s itself is
    // lit in both modes, so there is at least one dot at any second.
    QTest::newRow("second 0 one dot") << 0 << false << 0 << 0;
    QTest::newRow("second 59 all dots") << 59 << false << 0 << 59;
    QTest::newRow("second 30") << 30 << false << 0 << 30;
    QTest::newRow("count-down second 0 all dots") << 0 << true << 0 << 59;
    QTest::newRow("count-down second 59 last dot") << 59 << true << 59 << 59;
    QTest::newRow("count-down second 30") << 30 << true << 30 << 59;
}

void TestAnalogClock::secondDots()
{
    QFETCH(int, second);
    QFETCH(bool, countDown);
    QFETCH(int, first);
    QFETCH(int, last);

    HVRAnalogClock analog;
    makeBare(analog);
    analog.setSecondDots(true);
    analog.setSecondDotsCountDown(countDown);
    analog.setDotSize(4);
    analog.setDotColor(Qt::white);
    showTime(analog, QTime(11, 7, second));
    const QImage image = renderWidget(analog);

    // A dot of size 4 spans radii 92 to 96.
    for (int i = 0; i < 60; ++i) {
        // Radius 94 is the middle of a size 4 dot, which is 8 pixels wide at this scale, so
        // rounding to a whole pixel cannot move the probe off it.
        const QPoint centre = dialPixel(analog.size(), i * 6.0, 94);
        const bool expected = i >= first && i <= last;
        QVERIFY2(expected ? inked(image, centre) : blank(image, centre),
                 qPrintable(QStringLiteral("dot %1").arg(i)));
        if (expected)
            QCOMPARE(QColor(image.pixel(centre)), QColor(Qt::white));
    }
}

void TestAnalogClock::tickRing_data()
{
    QTest::addColumn<bool>("hourLines");
    QTest::addColumn<bool>("minuteLines");
    QTest::newRow("minute lines only") << false << true;
    QTest::newRow("hour lines only") << true << false;
    QTest::newRow("both") << true << true;
    QTest::newRow("neither") << false << false;
}

void TestAnalogClock::tickRing()
{
    QFETCH(bool, hourLines);
    QFETCH(bool, minuteLines);

    HVRAnalogClock analog;
    makeBare(analog);
    analog.setHourLines(hourLines);
    analog.setHourLinesWidth(3);
    analog.setHourLinesColor(Qt::green);
    analog.setMinuteLines(minuteLines);
    analog.setMinuteLinesWidth(3);
    analog.setMinuteLinesColor(Qt::blue);
    const QImage image = renderWidget(analog);

    for (int i = 0; i < 60; ++i) {
        const bool hour = i % 5 == 0;
        // Both lines reach out to radius 96; a minute line (length 4) ends at 92.
        const QPoint outer = dialPixel(analog.size(), i * 6.0, 94);
        // Hour positions belong to the hour lines alone. With only minute lines on, every fifth
        // position must stay blank and is not filled by a minute line.
        const bool expected = hour ? hourLines : minuteLines;
        QVERIFY2(expected ? inked(image, outer) : blank(image, outer),
                 qPrintable(QStringLiteral("position %1").arg(i)));
        if (expected)
            QCOMPARE(QColor(image.pixel(outer)), QColor(hour ? Qt::green : Qt::blue));
        // Only an hour line (length 8) reaches in past radius 89.
        const QPoint inner = dialPixel(analog.size(), i * 6.0, 87);
        // Width 3 with square caps stretches a minute line inwards to 89.5 and an hour line to
        // 85.5, so radius 87 separates the two.
        QVERIFY(hour && hourLines ? inked(image, inner) : blank(image, inner));
    }
}

void TestAnalogClock::dialSizedByShorterSide_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider than tall") << QSize(600, 300);
    QTest::newRow("taller than wide") << QSize(300, 600);
    QTest::newRow("odd sizes") << QSize(501, 251);
}

void TestAnalogClock::dialSizedByShorterSide()
{
    QFETCH(QSize, size);

    // Everything on, reaching out to the rim with the end-time mark and arc.
    HVRAnalogClock analog;
    analog.resize(size);
    analog.setTimeSource(clock.source());
    analog.setHourLines(true);
    analog.setHourLinesWidth(3);
    analog.setMinuteLines(true);
    analog.setEndTime(true);
    analog.setEndTimeHour(8);
    analog.setEndTimeMinute(30);
    analog.setCountDownTime(60.0f);
    // Ten seconds before the end time set above, so the warning arc is drawn at the rim as well as
    // the mark.
    showTime(analog, QTime(8, 29, 50));
    const QImage image = renderWidget(analog);

    const int side = qMin(size.width(), size.height());
    // For 501 x 251 the side is 251 and the square starts at 250 - 125 = 125, row 0. One pixel of
    // slack around it is allowed before a painted pixel counts as outside.
    const QRect dial(size.width() / 2 - side / 2, size.height() / 2 - side / 2, side, side);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!dial.adjusted(-1, -1, 1, 1).contains(x, y))
                QVERIFY2(blank(image, QPoint(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));

    // The hour lines stand at the same radius all round: the dial is round and centred.
    for (int hour = 0; hour < 12; ++hour) {
        QVERIFY(inked(image, dialPixel(size, hour * 30.0, 93)));
        QVERIFY(blank(image, dialPixel(size, hour * 30.0 + 3, 93)));
    }
}

void TestAnalogClock::hands_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<double>("hourAngle");
    QTest::addColumn<double>("minuteAngle");
    QTest::newRow("three o'clock") << QTime(3, 0, 0) << 90.0 << 0.0;
    QTest::newRow("hands move between marks") << QTime(7, 30, 30) << 225.0 << 183.0;
    // 21 hours and 15 minutes make 637.5 degrees, which is 277.5 after one full turn.
    QTest::newRow("afternoon hour") << QTime(21, 15, 0) << 277.5 << 90.0;
}

void TestAnalogClock::hands()
{
    QFETCH(QTime, time);
    QFETCH(double, hourAngle);
    QFETCH(double, minuteAngle);

    HVRAnalogClock analog;
    makeBare(analog);
    analog.setHands(true);
    analog.setHourHandColor(Qt::red);
    analog.setMinuteHandColor(Qt::blue);
    showTime(analog, time);
    const QImage image = renderWidget(analog);

    // Defaults: hour hand from radius 76 (base, 12 wide) to 88, minute hand 88 (8 wide) to 96.
    QCOMPARE(QColor(image.pixel(dialPixel(analog.size(), hourAngle, 80))), QColor(Qt::red));
    QCOMPARE(QColor(image.pixel(dialPixel(analog.size(), minuteAngle, 91))), QColor(Qt::blue));
    // At radius 80 the hour hand has narrowed to 4 units either side of its axis, while 10 degrees
    // are about 14 units. For the minute hand at radius 91 it is 2.5 units against nearly 5 for 3
    // degrees.
    QVERIFY(blank(image, dialPixel(analog.size(), hourAngle + 10, 80)));
    QVERIFY(blank(image, dialPixel(analog.size(), hourAngle - 10, 80)));
    QVERIFY(blank(image, dialPixel(analog.size(), minuteAngle + 3, 91)));
    QVERIFY(blank(image, dialPixel(analog.size(), minuteAngle - 3, 91)));
    // The centre stays free for the digital read-out.
    QVERIFY(blank(image, dialPixel(analog.size(), 0, 0)));
}

void TestAnalogClock::endTimeMarkAndArc_data()
{
    QTest::addColumn<int>("endHour");
    QTest::addColumn<int>("endMinute");
    QTest::addColumn<int>("endSecond");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<double>("markAngle");
    QTest::addColumn<double>("arcDegrees");

    QTest::newRow("daily ten seconds before") << 8 << 30 << 0 << QTime(8, 29, 50) << true << 180.0 << 60.0;
    QTest::newRow("daily at the end time") << 8 << 30 << 0 << QTime(8, 30, 0) << true << 180.0 << 0.0;
    QTest::newRow("daily one second after") << 8 << 30 << 0 << QTime(8, 30, 1) << false << 180.0 << 0.0;
    QTest::newRow("daily after midnight") << 8 << 30 << 0 << QTime(0, 0, 0) << true << 180.0 << 0.0;
    QTest::newRow("daily warning starts") << 8 << 30 << 0 << QTime(8, 29, 45) << true << 180.0 << 90.0;
    QTest::newRow("daily across midnight") << 0 << 0 << 10 << QTime(23, 59, 58) << true << 1.0 << 72.0;
    QTest::newRow("daily across midnight too early") << 0 << 0 << 10 << QTime(23, 59, 50) << false << 1.0 << 0.0;
    QTest::newRow("hourly before") << 24 << 0 << 5 << QTime(13, 59, 55) << true << 0.5 << 60.0;
    QTest::newRow("hourly after") << 24 << 0 << 5 << QTime(14, 0, 5) << true << 0.5 << 0.0;
    // The mark stands where the minute hand will point at the end time, 15 * 6 + 30 * 0.1 = 93
    // degrees. One second remains, hence an arc of 6 degrees.
    QTest::newRow("mark ignores the end hour") << 17 << 15 << 30 << QTime(17, 15, 29) << true << 93.0 << 6.0;
}

void TestAnalogClock::endTimeMarkAndArc()
{
    QFETCH(int, endHour);
    QFETCH(int, endMinute);
    QFETCH(int, endSecond);
    QFETCH(QTime, now);
    QFETCH(bool, mark);
    QFETCH(double, markAngle);
    QFETCH(double, arcDegrees);

    HVRAnalogClock analog;
    makeBare(analog);
    analog.setEndTime(true);
    analog.setEndTimeHour(endHour);
    analog.setEndTimeMinute(endMinute);
    analog.setEndTimeSecond(endSecond);
    showTime(analog, now);
    const QImage image = renderWidget(analog);
    const QSize size = analog.size();

    // The mark (width 2, length 8) spans radii 92 to 100; the arc runs at radius 99.
    const QPoint markPoint = dialPixel(size, markAngle, 95.5);
    QVERIFY(mark ? inked(image, markPoint) : blank(image, markPoint));
    if (mark)
        QCOMPARE(QColor(image.pixel(markPoint)), QColor(Qt::red));
    QVERIFY(blank(image, dialPixel(size, markAngle + 5, 95.5)));
    QVERIFY(blank(image, dialPixel(size, markAngle - 5, 95.5)));

    // The arc lies counter-clockwise of the mark, arcDegrees long.
    for (int back = 3; back <= 357; ++back) {
        const QPoint p = dialPixel(size, markAngle - back, 99);
        if (back <= arcDegrees - 3)
            QVERIFY2(inked(image, p), qPrintable(QStringLiteral("%1 degrees back").arg(back)));
        else if (back >= arcDegrees + 3)
            QVERIFY2(blank(image, p), qPrintable(QStringLiteral("%1 degrees back").arg(back)));
    }
}

void TestAnalogClock::countDownRing_data()
{
    QTest::addColumn<float>("time");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("span");
    // Covered stretch as clock angles: from `from`, `span` degrees clockwise.
    QTest::newRow("quarter counter-clockwise") << 15.0f << 270.0 << 90.0;
    QTest::newRow("full ring") << 60.0f << 0.0 << 360.0;
    QTest::newRow("negative runs clockwise") << -15.0f << 0.0 << 90.0;
    QTest::newRow("half") << 30.0f << 180.0 << 180.0;
    QTest::newRow("none") << 0.0f << 0.0 << 0.0;
}

void TestAnalogClock::countDownRing()
{
    QFETCH(float, time);
    QFETCH(double, from);
    QFETCH(double, span);

    HVRAnalogClock analog;
    makeBare(analog);
    analog.setCountDownTime(time);
    analog.setCountDownColor(Qt::magenta);
    showTime(analog, QTime(12, 0, 30));
    const QImage image = renderWidget(analog);

    // Radius 96 - HourLinesLength (8) - CountDownSpacing (1).
    for (int angle = 0; angle < 360; ++angle) {
        const QPoint p = dialPixel(analog.size(), angle, 87);
        const double into = clockwiseFrom(from, angle);
        // Two degrees at each end of the stretch are not checked, since the edge of the line falls
        // there. A full ring has no ends and is checked all round; with span 0 the whole circle
        // must be blank.
        if (span >= 360 || (into >= 2 && into <= span - 2)) {
            QVERIFY2(inked(image, p), qPrintable(QStringLiteral("angle %1").arg(angle)));
            QCOMPARE(QColor(image.pixel(p)), QColor(Qt::magenta));
        } else if (span == 0 || (into >= span + 2 && into <= 358)) {
            QVERIFY2(blank(image, p), qPrintable(QStringLiteral("angle %1").arg(angle)));
        }
    }
    // The ring moves in with the hour-line length, shown or not.
    analog.setHourLinesLength(20);
    if (span > 0) {
        const QImage moved = renderWidget(analog);
        // The new radius is 96 - 20 - 1 = 75. The probe sits in the middle of the covered stretch,
        // and radius 87 must be empty again, so the ring has moved and not been drawn twice.
        QVERIFY(inked(moved, dialPixel(analog.size(), from + span / 2, 75)));
        QVERIFY(blank(moved, dialPixel(analog.size(), from + span / 2, 87)));
    }
}

void TestAnalogClock::extremeSizesPaintWithoutOverflow_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("largest int (regression: dial sums overflowed)") << INT_MAX;
    QTest::newRow("smallest int") << INT_MIN;
}

void TestAnalogClock::extremeSizesPaintWithoutOverflow()
{
    QFETCH(int, value);
    HVRAnalogClock analog;
    analog.setHourLines(true);
    analog.setMinuteLines(true);
    analog.setEndTime(true);
    analog.setCountDownTime(30.0f);
    // Every length, width, border and size in the dial at once; the sanitizer build
    // stops the test on any overflow.
    for (const char *name : {"HourLinesLength", "HourLinesWidth", "MinuteLinesLength", "MinuteLinesWidth",
                             "DotSize", "HourHandBorder", "HourHandLength", "HourHandWidth",
                             "MinuteHandBorder", "MinuteHandLength", "MinuteHandWidth", "EndTimeLength",
                             "EndTimeWidth", "CountDownWidth", "CountDownSpacing"})
        QVERIFY(analog.setProperty(name, value));
    showTime(analog, QTime(8, 29, 50));
    const QImage image = renderWidget(analog);
    // Pixels are not compared, since sizes like these have no meaningful picture. What counts is
    // that painting runs to its end and yields an image of the widget's size.
    QCOMPARE(image.size(), analog.size());
}

LEVMARK_TEST_MAIN(TestAnalogClock)
#include "tst_analogclock.moc"
