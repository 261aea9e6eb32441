#include "hvrppmmeter.h"
#include "levelfall.h"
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

// A meter's level after each regular step, one step at a time as a 10 ms tick takes
// it, clamped to the default scale as the meter clamps it: the reference a fall on
// any schedule of wake-ups must meet.
QVector<double> regularSteps(double start, double target, int steps)
{
    const MeterScale scale;
    QVector<double> levels{start};
    for (int i = 0; i < steps; ++i) {
        const std::optional<double> next = nextMeterLevel(levels.last(), target, Step);
        levels.append(next ? scale.clamp(*next) : levels.last());
    }
    return levels;
}

// A window that is shown, whose fall keeps to a clock the test moves.
struct FallWindow
{
    ManualClock clock;
    MainWindow w;
    std::array<HVRPPMMeter *, MainWindow::MeterCount> meters;

    FallWindow()
    {
        MainWindowTestAccess::setFallClock(w, clock);
        meters = MainWindowTestAccess::meters(w);
        w.show();
    }
    QTimer *timer() { return MainWindowTestAccess::releaseTimer(w); }
    // The timer's wake-up, ms after the last one.
    void wakeAfter(qint64 ms)
    {
        clock.advance(ms);
        MainWindowTestAccess::fallWakeUp(w);
    }
};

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
    void lateWakeUpsKeepToTime_data();
    void lateWakeUpsKeepToTime();
    void peakBetweenWakeUpsShowsAtOnce();
    void levelSetFromOutsideWakesTheFall_data();
    void levelSetFromOutsideWakesTheFall();

    void peakInOneReadIsShown();
    void burstPeakIsShown();
    void timerParksAtRest();
    void pacedFallKeepsToTime_data();
    void pacedFallKeepsToTime();
    void pacedFallHandsBackToItsTimer();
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

void TestFallback::lateWakeUpsKeepToTime_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::newRow("on time") << 0;
    QTest::newRow("10 ms late") << 10;
    QTest::newRow("35 ms late") << 35;
    QTest::newRow("500 ms late") << 500;
}

void TestFallback::lateWakeUpsKeepToTime()
{
    QFETCH(int, lateMs);
    SettingsStore().clear();
    FallWindow fall;

    // Per meter: where it stands, and its target.
    const std::array<std::pair<double, double>, MainWindow::MeterCount> cases{{
        {0.0, -50.0},   // a long fall whose last step is the remainder, 0.125
        {-50.0, -49.9}, // single-precision rise, then the tiny remainder
        {-10.0, -10.1}, // small fall, then its correction
        {-20.0, 10.0},  // a target above the scale: clamped at the top, then at rest
        {5.0, -50.0},   // the whole scale: 414 steps
        {-50.0, -50.0}, // at rest throughout
    }};
    std::array<QVector<double>, MainWindow::MeterCount> reference;
    for (int i = 0; i < MainWindow::MeterCount; ++i) {
        fall.meters[i]->dBValue = cases[i].first;
        MainWindowTestAccess::meterTarget(fall.w)[i] = cases[i].second;
        reference[i] = regularSteps(cases[i].first, cases[i].second, 600);
    }
    MainWindowTestAccess::wakeFall(fall.w);
    QVERIFY(fall.timer()->isActive());

    // Each wake-up comes lateMs after the step it was meant for.
    qint64 elapsed = 0;
    while (fall.timer()->isActive()) {
        fall.wakeAfter(10 + lateMs);
        elapsed += 10 + lateMs;
        QVERIFY2(elapsed < 10000, "the fall never came to rest");
        const int steps = int(elapsed / 10);
        for (int i = 0; i < MainWindow::MeterCount; ++i) {
            const double expected = reference[i].value(steps, reference[i].last());
            QVERIFY2(fall.meters[i]->dBValue == expected,
                     qPrintable(QStringLiteral("meter %1 after %2 ms: %3, expected %4")
                                    .arg(i)
                                    .arg(elapsed)
                                    .arg(fall.meters[i]->dBValue, 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
        }
    }
    // It rests as soon as every meter has landed: after the 414 steps of the longest
    // fall, at the first wake-up that sees them done.
    QVERIFY(elapsed >= 4140);
    QVERIFY(elapsed < 4140 + 10 + lateMs);
    QCOMPARE(fall.meters[0]->dBValue, -50.0);
    QCOMPARE(fall.meters[1]->dBValue, -49.9);
    QCOMPARE(fall.meters[2]->dBValue, -10.1);
    QCOMPARE(fall.meters[3]->dBValue, 5.0);
    QCOMPARE(fall.meters[4]->dBValue, -50.0);
}

void TestFallback::peakBetweenWakeUpsShowsAtOnce()
{
    SettingsStore().clear();
    FallWindow fall;
    QVERIFY(QTest::qWaitForWindowExposed(&fall.w));
    HVRPPMMeter *peaking = fall.meters[0];
    HVRPPMMeter *falling = fall.meters[1];
    peaking->dBValue = -20.0;
    falling->dBValue = -20.0;
    MainWindowTestAccess::wakeFall(fall.w);
    const QVector<double> fall20 = regularSteps(-20.0, -50.0, 6);

    // 25 ms in, between two wake-ups, a peak arrives: the two steps due till then are
    // taken first, and the peak shows at once, without waiting for a wake-up.
    fall.clock.advance(25);
    MeterLink::Levels levels;
    levels.fill(-50.0);
    levels[0] = -3.0;
    QCOMPARE(paintsDuring(peaking, [&] { MainWindowTestAccess::applyFrameLevels(fall.w, levels); }), 1);
    // The rise is one single-precision step from where the fall had brought it.
    const double peak = *nextMeterLevel(fall20[2], -3.0, Step);
    QVERIFY(qAbs(peak - -3.0) < 1e-5);
    QCOMPARE(peaking->dBValue, peak);
    QCOMPARE(peaking->barHeightPixels(), MeterScale().heightOf(peak, peaking->height(), true));
    QCOMPARE(falling->dBValue, fall20[2]);

    // The steps then keep to the same 10 ms grid: one at 30 ms, three more by 65 ms.
    levels[0] = -50.0;
    MainWindowTestAccess::applyFrameLevels(fall.w, levels);
    QCOMPARE(peaking->dBValue, peak);
    const QVector<double> fromPeak = regularSteps(peak, -50.0, 4);
    fall.wakeAfter(5);
    QCOMPARE(peaking->dBValue, fromPeak[1]);
    QCOMPARE(falling->dBValue, fall20[3]);
    fall.wakeAfter(35);
    QCOMPARE(peaking->dBValue, fromPeak[4]);
    QCOMPARE(falling->dBValue, fall20[6]);
}

void TestFallback::levelSetFromOutsideWakesTheFall_data()
{
    QTest::addColumn<double>("set");
    QTest::addColumn<double>("target");
    QTest::newRow("below its target: rises at the next step") << -20.0 << -3.0;
    QTest::newRow("above its target: falls from there") << 0.0 << -50.0;
}

void TestFallback::levelSetFromOutsideWakesTheFall()
{
    QFETCH(double, set);
    QFETCH(double, target);
    SettingsStore().clear();
    FallWindow fall;
    MainWindowTestAccess::meterTarget(fall.w)[1] = target;
    fall.meters[1]->dBValue = target;
    QVERIFY(!fall.timer()->isActive());

    fall.meters[1]->setdBPosition(set);
    QVERIFY(fall.timer()->isActive());
    const QVector<double> reference = regularSteps(set, target, 3);
    fall.wakeAfter(10);
    QCOMPARE(fall.meters[1]->dBValue, reference[1]);
    fall.wakeAfter(20);
    QCOMPARE(fall.meters[1]->dBValue, reference[3]);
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

    // A rise that lands on its target leaves nothing to fall: nothing wakes.
    QVERIFY(pty.write(meterFrame(rawCount(0.0))));
    QTRY_COMPARE(meters[0]->dBValue, 0.0);
    QVERIFY(!timer->isActive());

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


void TestFallback::pacedFallKeepsToTime_data()
{
    QTest::addColumn<int>("wakeMs");
    QTest::newRow("every step") << 10;
    QTest::newRow("a 60 Hz screen") << 17;
    QTest::newRow("a 30 Hz screen") << 33;
    QTest::newRow("the slowest drain") << 50;
}

// Paced by frames that bring no new target, the fall takes the steps the clock has
// made due, exactly as its own timer would, with one picture per wake-up.
void TestFallback::pacedFallKeepsToTime()
{
    QFETCH(int, wakeMs);
    ManualClock clock;
    LevelFall fall;
    fall.setClock(clock);
    int pictures = 0;
    connect(&fall, &LevelFall::shownChanged, [&] { ++pictures; });
    fall.setPaced(true);

    LevelFall::Levels frame;
    frame.fill(-50.0);
    frame[0] = 0.0;
    fall.applyFrame(frame);
    QCOMPARE(fall.shown()[0], 0.0);
    frame[0] = -50.0;
    fall.applyFrame(frame);
    QVERIFY(fall.isFalling());
    QVERIFY(!fall.timer()->isActive());

    const QVector<double> reference = regularSteps(0.0, -50.0, 600);
    qint64 elapsed = 0;
    int wakes = 0;
    pictures = 0;
    while (fall.isFalling()) {
        clock.advance(wakeMs);
        elapsed += wakeMs;
        QVERIFY2(elapsed < 10000, "the fall never came to rest");
        // A louder meter in the same frame rises in the same picture.
        frame[1] = wakes == 3 ? -20.0 : -50.0;
        fall.applyFrame(frame);
        ++wakes;
        QCOMPARE(fall.shown()[0], reference.value(int(elapsed / 10), -50.0));
        QVERIFY(!fall.timer()->isActive());
    }
    QCOMPARE(pictures, wakes);
    QVERIFY(elapsed >= 3760);
    QVERIFY(elapsed < 3760 + wakeMs);
}

void TestFallback::pacedFallHandsBackToItsTimer()
{
    ManualClock clock;
    LevelFall fall;
    fall.setClock(clock);
    LevelFall::Levels frame;
    frame.fill(-50.0);
    frame[2] = 0.0;
    fall.applyFrame(frame);
    frame[2] = -50.0;
    fall.applyFrame(frame);
    QVERIFY(fall.timer()->isActive());

    // Paced, its own timer sleeps; when the pace ends mid-fall, the timer takes over.
    fall.setPaced(true);
    QVERIFY(!fall.timer()->isActive());
    QVERIFY(fall.isFalling());
    clock.advance(20);
    fall.applyFrame(frame);
    QCOMPARE(fall.shown()[2], regularSteps(0.0, -50.0, 2)[2]);
    fall.setPaced(false);
    QVERIFY(fall.timer()->isActive());
    clock.advance(10);
    fall.takeDueSteps();
    QCOMPARE(fall.shown()[2], regularSteps(0.0, -50.0, 3)[3]);

    // At rest when paced, nothing falls until a frame asks for it.
    fall.takeSteps(1000);
    fall.timer()->stop();
    fall.setPaced(true);
    QVERIFY(!fall.isFalling());
    fall.setPaced(false);
    QVERIFY(!fall.timer()->isActive());
}

LEVMARK_TEST_MAIN(TestFallback)
#include "tst_fallback.moc"
