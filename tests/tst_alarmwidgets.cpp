#include "hvrppmmeter.h"
#include "overloadlamp.h"
#include "silencelegend.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QFontMetricsF>
#include <QSignalSpy>

// The guard's small indicators on their own: the overload lamp, the silence legend and
// the meter's peak-hold marker.
class TestAlarmWidgets : public QObject
{
    Q_OBJECT

private slots:
    void lampShowsLatchAndCount();
    void lampClickAsksForReset_data();
    void lampClickAsksForReset();
    void legendLettersHaveTheirHeight_data();
    void legendLettersHaveTheirHeight();
    void legendRepaintsOnlyOnChange();
    void legendLetsTheMouseThrough();
    void markerIsOffByDefault();
    void markerStandsAtTheHeldLevel_data();
    void markerStandsAtTheHeldLevel();
    void markerMoveRepaintsItsRowsOnly();
    void markerSurvivesTheBarPassing();
};

namespace {

QImage picture(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A meter laid out at a size, as the window lays out its meters.
void layOut(HVRPPMMeter &meter, const QSize &size, double level)
{
    meter.resize(size);
    meter.dBValue = level;
    meter.calculateBarHeight();
}

} // namespace

void TestAlarmWidgets::lampShowsLatchAndCount()
{
    OverloadLamp lamp;
    lamp.resize(14, 14);
    QVERIFY(!lamp.isLit());
    QCOMPARE(picture(lamp).pixelColor(7, 7), OverloadLamp::DarkColor);
    QVERIFY2(lamp.toolTip().contains(QStringLiteral("No overload")), qPrintable(lamp.toolTip()));

    const QDateTime last(QDate(2026, 12, 17), QTime(10, 8, 42));
    lamp.setOverloads(3, last);
    QVERIFY(lamp.isLit());
    QCOMPARE(picture(lamp).pixelColor(7, 7), OverloadLamp::LitColor);
    QVERIFY2(lamp.toolTip().contains(QStringLiteral("3 overloads")), qPrintable(lamp.toolTip()));
    QVERIFY2(lamp.toolTip().contains(QStringLiteral("2026-12-17 10:08:42")), qPrintable(lamp.toolTip()));
    lamp.setOverloads(1, last);
    QVERIFY2(lamp.toolTip().startsWith(QStringLiteral("1 overload ")), qPrintable(lamp.toolTip()));

    lamp.setOverloads(0, QDateTime());
    QVERIFY(!lamp.isLit());
    QCOMPARE(picture(lamp).pixelColor(7, 7), OverloadLamp::DarkColor);
}

void TestAlarmWidgets::lampClickAsksForReset_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("reset");

    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right, the window's menu") << int(Qt::RightButton) << false;
    QTest::newRow("middle") << int(Qt::MiddleButton) << false;
}

void TestAlarmWidgets::lampClickAsksForReset()
{
    QFETCH(int, button);
    QFETCH(bool, reset);

    OverloadLamp lamp;
    lamp.resize(14, 14);
    lamp.setOverloads(2, QDateTime::currentDateTime());
    QSignalSpy resets(&lamp, &OverloadLamp::resetRequested);
    QTest::mouseClick(&lamp, Qt::MouseButton(button), Qt::NoModifier, QPoint(7, 7));
    QCOMPARE(resets.count(), reset ? 1 : 0);
    // The lamp waits for the guard to put it out.
    QVERIFY(lamp.isLit());
}

void TestAlarmWidgets::legendLettersHaveTheirHeight_data()
{
    QTest::addColumn<int>("height");

    QTest::newRow("design") << 52;
    QTest::newRow("1920x1080") << 96;
    QTest::newRow("small") << 10;
}

// The capitals fill their share of the legend's height, and the longest word still
// fits its width: it is narrowed, never lowered.
void TestAlarmWidgets::legendLettersHaveTheirHeight()
{
    QFETCH(int, height);

    const int cap = int(std::ceil(height * SilenceLegend::CapHeightShare));
    QVERIFY(QFontMetricsF(SilenceLegend::letterFont(cap)).capHeight() >= cap);

    SilenceLegend legend;
    legend.resize(height * 116 / 52, height);
    legend.setLegend(QStringLiteral("NO LEVELS"), QStringLiteral("12:34"));
    // Alone, without the window's background behind its rounded corners.
    QImage shown(legend.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    legend.render(&shown, QPoint(), QRegion(), QWidget::RenderFlags(QWidget::DrawChildren));
    // White letters on the red plate: the first line's rows and columns.
    int top = -1, bottom = -1, left = shown.width(), right = -1;
    for (int y = 0; y < shown.height() / 2; ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (qGreen(shown.pixel(x, y)) > 128) {
                top = top < 0 ? y : top;
                bottom = y;
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    QVERIFY2(bottom - top + 1 >= cap, qPrintable(QStringLiteral("letters %1 px, %2 wanted").arg(bottom - top + 1).arg(cap)));
    QVERIFY(left > 0);
    QVERIFY(right < shown.width() - 1);
    const QColor plate = shown.pixelColor(1, shown.height() / 2);
    QVERIFY2(plate.red() > 150 && plate.green() < 60, qPrintable(plate.name()));
}

void TestAlarmWidgets::legendRepaintsOnlyOnChange()
{
    SilenceLegend legend;
    legend.resize(116, 52);
    legend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&legend));
    legend.setLegend(QStringLiteral("SILENCE"), QStringLiteral("0:10"));
    flushPaints();
    PaintCounter paints(&legend);
    legend.setLegend(QStringLiteral("SILENCE"), QStringLiteral("0:10"));
    flushPaints();
    QCOMPARE(paints.count, 0);
    legend.setLegend(QStringLiteral("SILENCE"), QStringLiteral("0:11"));
    flushPaints();
    QCOMPARE(paints.count, 1);
    QCOMPARE(legend.elapsed(), QStringLiteral("0:11"));
}

void TestAlarmWidgets::legendLetsTheMouseThrough()
{
    QWidget window;
    window.resize(200, 100);
    auto *legend = new SilenceLegend(&window);
    legend->setGeometry(0, 0, 200, 100);
    legend->setLegend(QStringLiteral("SILENCE"), QStringLiteral("0:10"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.childAt(50, 50), nullptr);
}

void TestAlarmWidgets::markerIsOffByDefault()
{
    HVRPPMMeter plain;
    HVRPPMMeter held;
    layOut(plain, QSize(12, 415), -20);
    layOut(held, QSize(12, 415), -20);
    held.setPeakHoldLevel(0.0);
    QVERIFY(!held.peakHoldShown());
    QVERIFY(held.peakHoldRows().isEmpty());
    QCOMPARE(firstDifference(picture(held), picture(plain), QStringLiteral("a meter without a level held")),
             QString());
}

void TestAlarmWidgets::markerStandsAtTheHeldLevel_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("held");
    QTest::addColumn<bool>("live");
    QTest::addColumn<int>("thickness");

    QTest::newRow("design, 0 dB") << QSize(12, 415) << 0.0 << true << 2;
    QTest::newRow("design, -20 dB, not live") << QSize(12, 415) << -20.0 << false << 2;
    QTest::newRow("1920x1080, +3 dB") << QSize(22, 772) << 3.0 << true << 3;
    QTest::newRow("above the scale") << QSize(12, 415) << 12.0 << true << 2;
    QTest::newRow("at the floor: none") << QSize(12, 415) << -50.0 << true << 0;
    QTest::newRow("small meter") << QSize(8, 100) << -10.0 << true << 1;
}

void TestAlarmWidgets::markerStandsAtTheHeldLevel()
{
    QFETCH(QSize, size);
    QFETCH(double, held);
    QFETCH(bool, live);
    QFETCH(int, thickness);

    HVRPPMMeter meter;
    layOut(meter, size, -50);
    meter.setSignalLive(live);
    meter.setPeakHoldShown(true);
    meter.setPeakHoldLevel(held);
    const QRect rows = meter.peakHoldRows();
    if (thickness == 0) {
        QVERIFY(rows.isEmpty());
        return;
    }
    // The same top row as a bar at the held level.
    HVRPPMMeter bar;
    layOut(bar, size, held);
    const int top = qMin(size.height() - bar.barHeightPixels(), size.height() - thickness);
    QCOMPARE(rows, QRect(0, top, size.width(), thickness));

    const QImage shown = picture(meter);
    const QColor colour = live ? HVRPPMMeter::PeakHoldColor : QColor(120, 120, 120);
    for (int y = rows.top(); y <= rows.bottom(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(shown.pixelColor(x, y), colour);
    // Only the marker differs from the meter without it.
    meter.setPeakHoldShown(false);
    const QImage without = picture(meter);
    for (int y = 0; y < size.height(); ++y) {
        if (!rows.contains(0, y))
            QVERIFY2(memcmp(shown.constScanLine(y), without.constScanLine(y), size_t(shown.bytesPerLine())) == 0,
                     qPrintable(QStringLiteral("row %1").arg(y)));
    }
}

void TestAlarmWidgets::markerMoveRepaintsItsRowsOnly()
{
    HVRPPMMeter meter;
    meter.resize(12, 415);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    meter.calculateBarHeight();
    meter.setPeakHoldShown(true);
    meter.setPeakHoldLevel(-10);
    flushPaints();
    const QRect before = meter.peakHoldRows();

    PaintCounter paints(&meter);
    meter.setPeakHoldLevel(-10);
    flushPaints();
    QCOMPARE(paints.count, 0);

    meter.setPeakHoldLevel(-3);
    flushPaints();
    QCOMPARE(paints.region, QRegion(before) + QRegion(meter.peakHoldRows()));
    QCOMPARE(screenDifference(*meter.window(), QStringLiteral("a whole paint")), QString());
}

// A bar that rises through the marker and falls back leaves it where it was.
void TestAlarmWidgets::markerSurvivesTheBarPassing()
{
    HVRPPMMeter meter;
    meter.resize(12, 415);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    meter.setPeakHoldShown(true);
    meter.setPeakHoldLevel(-6);
    for (double level : {-30.0, -2.0, -6.0, -40.0}) {
        meter.dBValue = level;
        if (meter.calculateBarHeight())
            meter.update(meter.rowsToRepaint());
        flushPaints();
        QCOMPARE(screenDifference(meter, QStringLiteral("a whole paint")), QString());
    }
    const QImage shown = meter.screen()->grabWindow(meter.winId()).toImage();
    QCOMPARE(shown.pixelColor(6, meter.peakHoldRows().top()), HVRPPMMeter::PeakHoldColor);
}

LEVMARK_TEST_MAIN(TestAlarmWidgets)
#include "tst_alarmwidgets.moc"
