#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "framebuilder.h"
#include "meterrelease.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QRandomGenerator>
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

// The highest bar a meter has painted.
class PaintedPeak : public QObject
{
public:
    explicit PaintedPeak(HVRPPMMeter *meter)
        : QObject(meter)
        , meter(meter)
    {
        meter->installEventFilter(this);
    }
    int highest = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            highest = qMax(highest, meter->barHeightPixels());
        return false;
    }

private:
    HVRPPMMeter *meter;
};

// A window reading a console on a pseudo-terminal.
void storeSerialPort(const QString &path)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    settings.setValue(QString::fromLatin1(SettingsKey::SerialPort), path);
}

quint16 rawCount(double dB)
{
    return quint16(qRound((dB + 50.0) * 1000.0));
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

    void peakInOneReadIsShown();
    void burstPeakIsShown();
    void timerParksAtRest();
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

void TestFallback::peakInOneReadIsShown()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSerialPort(pty.slavePath());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto meters = MainWindowTestAccess::meters(w);
    PaintedPeak peak(meters[0]);

    // Regression: a +5 dB frame followed at once by a -50 dB frame was never shown,
    // as only the last frame before a tick counted.
    QVERIFY(pty.write(meterFrame(rawCount(5.0)) + meterFrame(0)));
    QTRY_COMPARE(w.meterTargets()[0], -50.0);
    // A tick may come between the frame and its paint: at most one step lower.
    QTRY_VERIFY(peak.highest >= MeterScale().heightOf(5.0 - Step, meters[0]->height(), true));

    // Then it falls at the usual step a tick.
    MainWindowTestAccess::releaseTimer(w)->stop();
    const double before = meters[0]->dBValue;
    QVERIFY(before > 4.0);
    MainWindowTestAccess::meterRelease(w);
    QCOMPARE(meters[0]->dBValue, before + double(float(-Step)));
}

void TestFallback::burstPeakIsShown()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSerialPort(pty.slavePath());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto meters = MainWindowTestAccess::meters(w);
    PaintedPeak peak(meters[3]);

    // 720 frames a second, as the serial line carries at most, in writes of 4 frames.
    QRandomGenerator random(7);
    QVector<double> levels;
    for (int i = 0; i < 360; ++i)
        levels.append(-45.0 + random.bounded(40000) / 1000.0);
    levels[random.bounded(360)] = -1.5;
    int sent = 0;
    QTimer console;
    console.setTimerType(Qt::PreciseTimer);
    connect(&console, &QTimer::timeout, [&] {
        QByteArray bytes;
        for (int i = 0; i < 4 && sent < levels.size(); ++i, ++sent)
            bytes += meterFrame(QVector<quint16>(6, rawCount(levels[sent])));
        pty.write(bytes);
    });
    console.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(sent, int(levels.size()), 10000);
    console.stop();
    QTRY_VERIFY(!MainWindowTestAccess::releaseTimer(w)->isActive());

    // A tick may come between the frame and its paint: at most one step lower.
    const int height = meters[3]->height();
    const MeterScale scale;
    QVERIFY2(peak.highest <= scale.heightOf(-1.5, height, true), qPrintable(QString::number(peak.highest)));
    QVERIFY2(peak.highest >= scale.heightOf(-1.5 - Step, height, true), qPrintable(QString::number(peak.highest)));
}

void TestFallback::timerParksAtRest()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSerialPort(pty.slavePath());
    MainWindow w;
    QTimer *timer = MainWindowTestAccess::releaseTimer(w);
    const auto meters = MainWindowTestAccess::meters(w);
    QTRY_VERIFY(!timer->isActive());

    QVERIFY(pty.write(meterFrame(rawCount(0.0))));
    QTRY_COMPARE(meters[0]->dBValue, 0.0);
    QVERIFY(timer->isActive());
    QTRY_VERIFY(!timer->isActive());

    // The fall toward a new target wakes it and runs to the floor at the usual step.
    QVERIFY(pty.write(meterFrame(0)));
    QTRY_COMPARE(w.meterTargets()[0], -50.0);
    QVERIFY(timer->isActive());
    QTRY_VERIFY(meters[0]->dBValue < 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 10000);
    for (HVRPPMMeter *meter : meters)
        QCOMPARE(meter->dBValue, -50.0);

    // Reopening the link wakes it too, so the meters fall to the floor.
    QVERIFY(pty.write(meterFrame(rawCount(-10.0))));
    QTRY_COMPARE(meters[0]->dBValue, -10.0);
    QTRY_VERIFY(!timer->isActive());
    MainWindowTestAccess::openLink(w);
    QVERIFY(timer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(meters[0]->dBValue == -50.0 && !timer->isActive(), 10000);
}

LEVMARK_TEST_MAIN(TestFallback)
#include "tst_fallback.moc"
