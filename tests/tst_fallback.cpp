#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "meterrelease.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QSettings>

namespace {

constexpr double Step = 0.133;

// Repaints of a meter caused by one action.
int paintsDuring(HVRPPMMeter *meter, const std::function<void()> &action)
{
    PaintCounter counter(meter);
    action();
    flushPaints();
    return counter.count;
}

} // namespace

class TestFallback : public QObject
{
    Q_OBJECT

private slots:
    void step_data();
    void step();
    void fallFromZeroTakes376Ticks();
    void windowTicks();
    void topTargetClampsWithoutRepaints();
    void levelBelowTargetRisesAtNextTick();
};

void TestFallback::step_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<double>("next");

    QTest::newRow("at rest on the floor") << -50.0 << -50.0 << false << 0.0;
    QTest::newRow("below the floor is rest too") << -60.0 << -55.0 << false << 0.0;
    QTest::newRow("rise to -49.9, single-precision difference")
        << -50.0 << -49.9 << true << -49.899999998509884;
    QTest::newRow("remainder lands on -49.9") << -49.899999998509884 << -49.9 << true << -49.9;
    QTest::newRow("on target") << -49.9 << -49.9 << false << 0.0;
    QTest::newRow("large rise in one step") << -50.0 << 10.0 << true << 10.0;
    QTest::newRow("fall limited to the step") << 0.0 << -50.0 << true << -0.13300000131130219;
    QTest::newRow("small fall, single precision") << -10.0 << -10.1 << true << -10.100000001490116;
    QTest::newRow("correction after the small fall") << -10.100000001490116 << -10.1 << true << -10.1;
}

void TestFallback::step()
{
    QFETCH(double, current);
    QFETCH(double, target);
    QFETCH(bool, moves);
    QFETCH(double, next);

    const std::optional<double> result = nextMeterLevel(current, target, Step);
    QCOMPARE(result.has_value(), moves);
    if (moves)
        QVERIFY2(*result == next, qPrintable(QString::number(*result, 'g', 17)));
}

void TestFallback::fallFromZeroTakes376Ticks()
{
    double level = 0.0;
    int ticks = 0;
    while (const std::optional<double> next = nextMeterLevel(level, -50.0, Step)) {
        level = *next;
        ++ticks;
        if (ticks == 375)
            QVERIFY(qAbs(level - -49.875) < 1e-5);
        QVERIFY(ticks <= 377);
    }
    QCOMPARE(ticks, 376);
    QCOMPARE(level, -50.0);
}

void TestFallback::windowTicks()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Havrel Elvont B.V."));
    QCoreApplication::setApplicationName(QStringLiteral("Levmark"));
    SettingsStore().clear();
    MainWindow w;
    MainWindowTestAccess::releaseTimer(w)->stop();
    const auto meters = MainWindowTestAccess::meters(w);
    auto &targets = MainWindowTestAccess::meterTarget(w);

    // At rest: no recompute and no repaint.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(paintsDuring(meters[0], [&] { MainWindowTestAccess::meterRelease(w); }), 0);

    targets[2] = 0.0;
    QCOMPARE(paintsDuring(meters[2], [&] { MainWindowTestAccess::meterRelease(w); }), 1);
    QCOMPARE(meters[2]->dBPosition(), 0.0);
    QCOMPARE(meters[2]->barHeightPixels(), 345);

    // A fall of a fraction of a pixel per tick repaints only when the bar moves.
    targets[2] = -50.0;
    int paints = 0;
    int ticks = 0;
    while (meters[2]->dBPosition() > -50.0) {
        paints += paintsDuring(meters[2], [&] { MainWindowTestAccess::meterRelease(w); });
        ++ticks;
    }
    QCOMPARE(ticks, 376);
    QVERIFY(paints > 0);
    QVERIFY(paints < ticks);
    QCOMPARE(meters[2]->barHeightPixels(), 0);
}

void TestFallback::topTargetClampsWithoutRepaints()
{
    SettingsStore().clear();
    MainWindow w;
    MainWindowTestAccess::releaseTimer(w)->stop();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto meters = MainWindowTestAccess::meters(w);
    MainWindowTestAccess::meterTarget(w)[5] = 10.0;
    QCOMPARE(paintsDuring(meters[5], [&] { MainWindowTestAccess::meterRelease(w); }), 1);
    QCOMPARE(meters[5]->dBPosition(), 5.0);
    for (int tick = 0; tick < 5; ++tick) {
        QCOMPARE(paintsDuring(meters[5], [&] { MainWindowTestAccess::meterRelease(w); }), 0);
        QCOMPARE(meters[5]->dBPosition(), 5.0);
    }
}

void TestFallback::levelBelowTargetRisesAtNextTick()
{
    SettingsStore().clear();
    MainWindow w;
    MainWindowTestAccess::releaseTimer(w)->stop();
    const auto meters = MainWindowTestAccess::meters(w);
    MainWindowTestAccess::meterTarget(w)[1] = -3.0;
    meters[1]->setdBPosition(-20.0);
    MainWindowTestAccess::meterRelease(w);
    QCOMPARE(meters[1]->dBPosition(), -3.0);
}

LEVMARK_TEST_MAIN(TestFallback)
#include "tst_fallback.moc"
