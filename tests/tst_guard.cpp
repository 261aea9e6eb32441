/*
 * Checks the alarm logic by setting a manual clock, feeding link health or levels, and reading
 * back signals, pair states, deadlines and written lines. Time stands still between steps: a test
 * sets the clock first, then makes the call that should see that time, and calls wake() itself
 * where the timer would have fired. Each test picks its settings and builds its guard through
 * makeGuard(), while init() and cleanup() swap the message handler around it. The alarm command is
 * the exception to the fake time: it runs as a real process, so its results are waited for.
 */
#include "guard.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// The guard object the window feeds: its one single-shot timer, the journal lines
// of levmark.alarm, the event log and the alarm command, on a fake clock.

namespace {

constexpr double Floor = MeterFrame::FloordB;

// The six values go pair by pair, two channels each, in the order Prog, Sub, CRM. Here only Prog
// gets the given level, on both channels; the other four stay at the floor.
GuardLevels progAt(double level)
{
    return {level, level, Floor, Floor, Floor, Floor};
}

LinkHealth health(LinkHealth::State state, const QString &reason = QString())
{
    LinkHealth result;
    result.state = state;
    result.source = QStringLiteral("serial port /dev/ttyUSB0");
    result.reason = reason;
    return result;
}

// Kept at file level because a Qt message handler is a plain function with no object to carry the
// list. init() empties it for each test.
struct Journal
{
    QStringList lines;
};
Journal journal;

void collectAlarmLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Other categories are dropped and not passed on to the previous handler, so they neither
    // upset the exact comparisons of the journal nor appear in the test output.
    if (qstrcmp(context.category, "levmark.alarm") != 0)
        return;
    journal.lines.append(QStringLiteral("%1 %2")
                             .arg(type == QtWarningMsg ? QStringLiteral("warning")
                                  : type == QtInfoMsg  ? QStringLiteral("info")
                                                       : QStringLiteral("other"),
                                  message));
}

// A file that is missing or cannot be opened gives an empty list, the same as an empty file.
// Skipping empty parts also removes the piece after the last newline.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A fixed offset from UTC keeps the expected timestamps independent of the time zone of the
// machine.
const QDateTime WallStart(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 3600);

} // namespace

class TestGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nothingWakesWithNothingArmed();
    void oneSingleShotTimerForTheNextDeadline();
    void silenceAlarmEverywhere();
    void linkHealthAndNoLevels();
    void overloadRunsTheCommandAndResets();
    void programAndClockEvents();
    void peakHoldSignals();
    void snapshotShowsTheState();

private:
    void makeGuard(const GuardSettings &settings = GuardSettings());
    QStringList logLines() const;

    // One directory serves all tests of the class, which is why init() names the log after the
    // running test function.
    QTemporaryDir dir;
    ManualClock clock;
    QString logPath;
    Guard *guard = nullptr;
    QtMessageHandler previousHandler = nullptr;
};

void TestGuard::init()
{
    logPath = dir.filePath(QStringLiteral("events-%1.csv").arg(QTest::currentTestFunction()));
    clock.set(0);
    journal.lines.clear();
    previousHandler = qInstallMessageHandler(collectAlarmLines);
}

// Also runs after a failed check, when the guard may still be null, which delete accepts. The
// guard goes before the handler is put back, so that anything it logs while being destroyed still
// reaches the collector.
void TestGuard::cleanup()
{
    delete guard;
    guard = nullptr;
    qInstallMessageHandler(previousHandler);
}

// The wall clock is set before the settings, so that nothing from there on is stamped with real
// time. It follows the manual clock: at 11000 ms it reads WallStart plus 11 s. An earlier guard is
// not deleted here; a test that wants a second one deletes the first itself.
void TestGuard::makeGuard(const GuardSettings &settings)
{
    guard = new Guard(clock, logPath);
    guard->setWallClock([this] { return WallStart.addMSecs(clock.nowMs()); });
    guard->setSettings(settings);
}

// The first line of the log is not an event and is left out, so index 0 is the first event.
QStringList TestGuard::logLines() const
{
    QStringList lines = linesOf(logPath);
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

void TestGuard::nothingWakesWithNothingArmed()
{
    GuardSettings settings;
    // Prog is the one pair watched by default, so this leaves no silence watch at all.
    settings.silence[GuardPair::Prog].watch = false;
    makeGuard(settings);
    QVERIFY(!guard->wakeTimer()->isActive());

    guard->setLinkHealth(health(LinkHealth::Live));
    // Two seconds of frames that swing between 3 and -20 dB: overs are noted as the frames arrive
    // and need no deadline, so the timer has to stay off.
    for (int n = 0; n < 100; ++n) {
        clock.advance(20);
        guard->feedLevels(progAt(n % 2 ? -20 : 3));
    }
    guard->setLinkHealth(health(LinkHealth::Silent, QStringLiteral("no valid frame for 2 s")));
    QVERIFY(!guard->wakeTimer()->isActive());
    QVERIFY(!guard->wakeAtMs().has_value());

    // With the default watch on Prog, loud live levels arm nothing either.
    delete guard;
    makeGuard();
    guard->setLinkHealth(health(LinkHealth::Live));
    guard->feedLevels(progAt(-20));
    QVERIFY(!guard->wakeTimer()->isActive());
}

void TestGuard::oneSingleShotTimerForTheNextDeadline()
{
    makeGuard();
    // No levels yet: the watched pair's hold time runs from the start.
    QVERIFY(guard->wakeTimer()->isActive());
    QVERIFY(guard->wakeTimer()->isSingleShot());
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(10000));
    // Direct children only, so that a timer inside an object the guard owns would not be counted.
    QCOMPARE(guard->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(guard->wakeTimer()->interval(), 10000);

    // Quiet frames after unknown levels: the stretch still runs from the start.
    clock.set(4000);
    guard->setLinkHealth(health(LinkHealth::Live));
    guard->feedLevels(progAt(Floor));
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(10000));

    // A loud frame disarms it; the next quiet one arms it a hold time later.
    clock.set(5000);
    guard->feedLevels(progAt(-20));
    QVERIFY(!guard->wakeTimer()->isActive());
    clock.set(5020);
    guard->feedLevels(progAt(Floor));
    // The hold time counts from the first quiet frame, not from the loud one: 5020 + 10000 =
    // 15020.
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(15020));
    QCOMPARE(guard->wakeTimer()->interval(), 10000);

    // Further quiet frames keep the same deadline.
    clock.set(5040);
    guard->feedLevels(progAt(Floor));
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(15020));
    // At 5040 only 9980 ms are left, so a restarted timer would show that interval. The old 10000
    // proves that an unchanged deadline leaves the running timer alone.
    QCOMPARE(guard->wakeTimer()->interval(), 10000);
}

void TestGuard::silenceAlarmEverywhere()
{
    const QString record = dir.filePath(QStringLiteral("args.txt"));
    GuardSettings settings;
    settings.alarmProgram = QStringLiteral("/bin/sh");
    // With sh -c, the first argument after the script becomes $0 and the rest $*. The record file
    // is therefore $0, and the words the guard adds behind it are what gets written.
    settings.alarmArguments = QStringList{QStringLiteral("-c"), QStringLiteral("echo \"$*\" >> \"$0\""), record};
    makeGuard(settings);
    QSignalSpy silence(guard, &Guard::silenceChanged);
    QSignalSpy ticks(guard, &Guard::silenceTimeChanged);
    QSignalSpy ran(guard->alarmCommand(), &AlarmCommand::runFinished);

    guard->setLinkHealth(health(LinkHealth::Live));
    guard->feedLevels(progAt(-20));
    clock.set(1000);
    guard->feedLevels(progAt(Floor));
    // Quiet since 1000, so the alarm is due at 11000; one millisecond earlier nothing may happen.
    clock.set(10999);
    guard->wake();
    QCOMPARE(silence.count(), 0);
    clock.set(11000);
    guard->wake();
    QCOMPARE(silence.count(), 1);
    // takeFirst() also removes the signal from the spy, so the count of 1 further down stands for
    // the end of the alarm alone.
    QCOMPARE(silence.takeFirst().at(0).toInt(), int(GuardPair::Prog));
    QVERIFY(guard->pairState(GuardPair::Prog).silenceAlarm);
    QVERIFY(!guard->pairState(GuardPair::Prog).noLevels);
    QCOMPARE(guard->silenceElapsedMs(GuardPair::Prog), qint64(10000));

    // The legend's time moves on once a second, and the timer is armed for it.
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(12000));
    clock.set(12000);
    guard->wake();
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(13000));

    clock.set(20000);
    guard->feedLevels(progAt(-20));
    // Sound is back at 20000, but the alarm ends only here, two seconds later. The end is stamped
    // with 22 s, while the length runs from the first quiet frame to the return of sound: 20000 -
    // 1000 = 19 s, written as 0:19.
    clock.set(22000);
    guard->wake();
    QCOMPARE(silence.count(), 1);
    QVERIFY(!guard->pairState(GuardPair::Prog).silenceAlarm);
    QVERIFY(!guard->wakeTimer()->isActive());

    QCOMPARE(journal.lines, (QStringList{"info link live: Live: serial port /dev/ttyUSB0",
                                         "warning Prog silence start: below -40.0 dB for 10.0 s",
                                         "info Prog silence end: lasted 0:19"}));
    const auto at = [](int seconds) { return EventLog::timestamp(WallStart.addSecs(seconds)); };
    QCOMPARE(logLines(), (QStringList{at(0) + ",link live,,Live: serial port /dev/ttyUSB0",
                                      at(11) + ",silence start,Prog,below -40.0 dB for 10.0 s",
                                      at(22) + ",silence end,Prog,lasted 0:19"}));
    // One run for the start and one for the end; the file is read only after both have finished.
    QTRY_COMPARE(ran.count(), 2);
    QCOMPARE(linesOf(record), (QStringList{"silence Prog start " + at(11), "silence Prog end " + at(22)}));
}

void TestGuard::linkHealthAndNoLevels()
{
    makeGuard();
    QSignalSpy silence(guard, &Guard::silenceChanged);
    guard->setLinkHealth(health(LinkHealth::Live));
    guard->feedLevels(progAt(Floor));
    clock.set(10000);
    guard->wake();
    QCOMPARE(silence.count(), 1);
    QVERIFY(!guard->pairState(GuardPair::Prog).noLevels);

    // The link drops during the alarm: the word changes, the alarm goes on.
    clock.set(12000);
    guard->setLinkHealth(health(LinkHealth::Down, QStringLiteral("the device went away")));
    // The signal also reports a change of noLevels while the alarm stays on, hence a second one
    // without an end in between.
    QCOMPARE(silence.count(), 2);
    QVERIFY(guard->pairState(GuardPair::Prog).noLevels);
    QCOMPARE(guard->snapshot().linkState, LinkHealth::Down);
    // The same health again is no change.
    guard->setLinkHealth(health(LinkHealth::Down, QStringLiteral("the device went away")));

    const QStringList lines = logLines();
    // Link live, silence start and link down. Neither the switch to noLevels nor the repeated
    // health adds a line.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].endsWith(QLatin1String(
                 ",link down,,Down: serial port /dev/ttyUSB0 (the device went away)")),
             qPrintable(lines[2]));
    QCOMPARE(journal.lines.last(),
             QStringLiteral("info link down: Down: serial port /dev/ttyUSB0 (the device went away)"));
}

void TestGuard::overloadRunsTheCommandAndResets()
{
    const QString record = dir.filePath(QStringLiteral("overload.txt"));
    GuardSettings settings;
    settings.silence[GuardPair::Prog].watch = false;
    settings.alarmProgram = QStringLiteral("/bin/sh");
    settings.alarmArguments = QStringList{QStringLiteral("-c"), QStringLiteral("echo \"$*\" >> \"$0\""), record};
    makeGuard(settings);
    QSignalSpy overload(guard, &Guard::overloadChanged);
    QSignalSpy ran(guard->alarmCommand(), &AlarmCommand::runFinished);

    clock.set(1000);
    guard->feedLevels({-20, -20, -20, 6, -20, -20});
    clock.set(1020);
    // A frame back at -20 dB separates the two overs. The first, at 6 dB, sets the latch; the
    // second, at 2 dB on the other channel of Sub, raises the count and moves the last time to 3
    // s.
    guard->feedLevels(progAt(-20));
    clock.set(3000);
    guard->feedLevels({-20, -20, 2, -20, -20, -20});
    QCOMPARE(overload.count(), 2);
    QVERIFY(guard->pairState(GuardPair::Sub).overloadLatched);
    QCOMPARE(guard->pairState(GuardPair::Sub).overloadCount, 2);
    QCOMPARE(guard->lastOverloadTime(GuardPair::Sub), WallStart.addSecs(3));
    QVERIFY(!guard->pairState(GuardPair::Prog).overloadLatched);

    // Only the latch runs the command and makes a line.
    QTRY_COMPARE(ran.count(), 1);
    QCOMPARE(linesOf(record),
             QStringList{"overload Sub latched " + EventLog::timestamp(WallStart.addSecs(1))});

    clock.set(5000);
    guard->resetOverloads();
    QCOMPARE(overload.count(), 3);
    QVERIFY(!guard->pairState(GuardPair::Sub).overloadLatched);
    // A reset clears the time as well; an invalid QDateTime means no over since then.
    QVERIFY(!guard->lastOverloadTime(GuardPair::Sub).isValid());
    QCOMPARE(journal.lines, (QStringList{"warning Sub overload latched: +6.0 dB at or above 0.0 dB",
                                         "info Sub overload reset: 2 overs"}));
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(QLatin1String(",overload latched,Sub,+6.0 dB at or above 0.0 dB")));
    QVERIFY(lines[1].endsWith(QLatin1String(",overload reset,Sub,2 overs")));
}

void TestGuard::programAndClockEvents()
{
    GuardSettings settings;
    settings.silence[GuardPair::Prog].watch = false;
    makeGuard(settings);
    guard->programStarted(QStringLiteral("Levmark 1.9.0"));
    guard->setClockSynchronised(true);
    guard->setClockSynchronised(true);
    clock.set(60000);
    guard->setClockSynchronised(false);
    clock.set(120000);
    guard->programStopping();

    const QString t0 = EventLog::timestamp(WallStart);
    // The fields are time, event, pair and text. The pair is empty for events that concern none,
    // and the stop has no text either. The repeated synchronised state gives no second line.
    QCOMPARE(logLines(), (QStringList{t0 + ",program start,,Levmark 1.9.0",
                                      t0 + ",clock synchronised,,the system clock is kept right",
                                      EventLog::timestamp(WallStart.addSecs(60))
                                          + ",clock unsynchronised,,the system clock is not synchronised",
                                      EventLog::timestamp(WallStart.addSecs(120)) + ",program stop,,"}));
    // Not alarms: nothing in the journal.
    QVERIFY(journal.lines.isEmpty());
}

void TestGuard::peakHoldSignals()
{
    GuardSettings settings;
    settings.silence[GuardPair::Prog].watch = false;
    settings.peakHold = true;
    makeGuard(settings);
    QSignalSpy peaks(guard, &Guard::peaksChanged);
    guard->feedLevels(progAt(-10));
    QCOMPARE(peaks.count(), 1);
    QCOMPARE(guard->heldPeak(0), -10.0);
    clock.set(100);
    guard->feedLevels(progAt(-30));
    QCOMPARE(peaks.count(), 1);
    // The lower level at 100 does not touch the held -10, which keeps its own two seconds from
    // time 0.
    QCOMPARE(guard->wakeAtMs(), std::optional<qint64>(2000));

    // Frames stop: the held peak falls when its time is up, by the timer alone.
    clock.set(2000);
    guard->wake();
    QCOMPARE(peaks.count(), 2);
    QCOMPARE(guard->heldPeak(0), -30.0);
    // The -30 came in at 100 and is held for two seconds from then, not from when it took over at
    // 2000. With no newer frame the peak drops to the floor at 2100.
    clock.set(2100);
    guard->wake();
    QCOMPARE(guard->heldPeak(0), Floor);
    QVERIFY(!guard->wakeTimer()->isActive());

    guard->feedLevels(progAt(-5));
    guard->resetPeaks();
    QCOMPARE(guard->heldPeak(0), Floor);
    // One signal per change, although both channels of Prog move together: -10, the fall to -30,
    // the fall to the floor, -5 and the reset.
    QCOMPARE(peaks.count(), 5);
}

void TestGuard::snapshotShowsTheState()
{
    GuardSettings settings;
    settings.silence[GuardPair::Crm].watch = true;
    makeGuard(settings);
    QSignalSpy changed(guard, &Guard::stateChanged);
    guard->setLinkHealth(health(LinkHealth::Live));
    guard->feedLevels({6, -20, Floor, Floor, Floor, Floor});
    clock.set(10000);
    guard->wake();
    // Moved on without wake(), so the snapshot has to work out the silent time from the clock:
    // 15000 for CRM, quiet since 0. Prog raises no alarm, as its last frame was loud, and Sub is
    // quiet but not watched.
    clock.set(15000);

    const GuardSnapshot snapshot = guard->snapshot();
    QVERIFY(changed.count() >= 3);
    QCOMPARE(snapshot.linkState, LinkHealth::Live);
    QCOMPARE(snapshot.pairs[0].name, QStringLiteral("Prog"));
    QVERIFY(snapshot.pairs[0].silenceWatch);
    QVERIFY(!snapshot.pairs[0].silenceAlarm);
    QVERIFY(snapshot.pairs[0].overloadLatched);
    QCOMPARE(snapshot.pairs[0].overloadCount, 1);
    QCOMPARE(snapshot.pairs[0].lastOverload, WallStart);
    QCOMPARE(snapshot.pairs[1].name, QStringLiteral("Sub"));
    QVERIFY(!snapshot.pairs[1].silenceWatch);
    QVERIFY(!snapshot.pairs[1].silenceAlarm);
    QCOMPARE(snapshot.pairs[2].name, QStringLiteral("CRM"));
    QVERIFY(snapshot.pairs[2].silenceAlarm);
    QVERIFY(!snapshot.pairs[2].noLevels);
    QCOMPARE(snapshot.pairs[2].silentForMs, qint64(15000));
}

LEVMARK_TEST_MAIN(TestGuard)
#include "tst_guard.moc"
