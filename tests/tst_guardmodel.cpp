/*
 * Plays timelines into a GuardModel and checks what it reports; times are plain millisecond
 * numbers, so nothing waits or reads a clock. The table-driven silence tests build a list of Step
 * values, run() feeds them to the model in list order and turns each returned event into one line
 * of text, and the whole list is compared, so an extra, missing or misplaced event fails too. The
 * other tests call the code under test directly and look at pair state, held peaks or the next
 * deadline between calls. A model is told its start time when it is built, and those here start at
 * 0.
 */
#include "guardmodel.h"
#include "testsupport.h"

#include <QTest>

// The guard's logic on a fake clock: timelines of frames, link changes and quiet
// stretches, and the events expected, each one step before and at its edge.

namespace {

// Stands for no signal: the helpers use it for levels a test leaves out, and heldPeak() is
// expected to return it when nothing is held.
constexpr double Floor = MeterFrame::FloordB;

// One thing that happens at a time: a frame (Prog, Sub and CRM levels, both meters
// of a pair alike unless split), the link going live or not, or time passing.
struct Step
{
    // A frame feeds every pair; a console frame only the console's pairs and an audio
    // block only the pairs metered from audio, as the station feeds them.
    enum What { Frame, LinkLive, LinkLost, Advance, ConsoleFrame, AudioBlock, AudioLost };
    // Milliseconds on the model's clock. Steps are filled by position in braces, so the order of
    // these fields matters.
    qint64 at;
    What what;
    // Left and right of Prog, then Sub, then CRM. run() reads it for the three kinds that carry
    // levels; the link, audio-lost and advance steps leave it empty.
    GuardLevels levels;
};

// Sub and CRM may be left at Floor without raising an alarm, because the default settings watch
// Prog alone.
Step frame(qint64 at, double prog, double sub = Floor, double crm = Floor)
{
    return {at, Step::Frame, {prog, prog, sub, sub, crm, crm}};
}

// For rows where the two meters of a pair must differ, which frame() cannot express.
Step frameOf(qint64 at, const GuardLevels &levels)
{
    return {at, Step::Frame, levels};
}

Step linkLive(qint64 at)
{
    return {at, Step::LinkLive, {}};
}

Step linkLost(qint64 at)
{
    return {at, Step::LinkLost, {}};
}

Step advance(qint64 at)
{
    return {at, Step::Advance, {}};
}

// Every 20 ms from one time up to another, of one source.
QVector<Step> every20(Step::What what, qint64 from, qint64 to, double prog, double sub = Floor, double crm = Floor)
{
    QVector<Step> steps;
    // Both ends are included: 0 to 1000 gives 51 steps, the last one at 1000.
    for (qint64 at = from; at <= to; at += 20)
        steps.append({at, what, {prog, prog, sub, sub, crm, crm}});
    return steps;
}

// Frames every 20 ms, as the console sends them, from one time up to another.
QVector<Step> frames(qint64 from, qint64 to, double prog, double sub = Floor, double crm = Floor)
{
    QVector<Step> steps;
    // The end time is included, so a row that expects an event at 22000 can run to 22020 and also
    // show that the event does not come twice.
    for (qint64 at = from; at <= to; at += 20)
        steps.append(frame(at, prog, sub, crm));
    return steps;
}

// "11000@11000 Prog silence start": reported at, due at, pair, event, state.
QString describe(qint64 reportedAt, const GuardEvent &event)
{
    // The two times differ when a deadline is found late: "11500@11000" was returned by a call at
    // 11500 but was due at 11000. The last arg() fills its three texts in one pass, so a percent
    // sign inside one of them is not taken for a place marker.
    return QStringLiteral("%1@%2 %3 %4 %5")
        .arg(reportedAt)
        .arg(event.atMs)
        .arg(GuardPair::name(event.pair), event.name(), event.state());
}

// The model is the caller's and keeps its state afterwards. Events of one step stay in the order
// the model returned them, so the expected lists also fix the order of pairs that are due
// together.
QStringList run(GuardModel &model, const QVector<Step> &steps)
{
    QStringList seen;
    for (const Step &step : steps) {
        QVector<GuardEvent> events;
        switch (step.what) {
        case Step::Frame:
            events = model.feedLevels(step.at, step.levels);
            break;
        case Step::LinkLive:
            events = model.setLinkLive(step.at, true);
            break;
        case Step::LinkLost:
            events = model.setLinkLive(step.at, false);
            break;
        case Step::Advance:
            events = model.advance(step.at);
            break;
        case Step::ConsoleFrame:
        // The braces limit fed to these two cases; C++ does not allow a jump to a later case label
        // past an initialised variable.
        case Step::AudioBlock: {
            // The audio pairs come from the model's own settings, and the console gets the
            // complement, so each pair has exactly one source. With Sub on audio, an audio block
            // feeds {false, true, false} and a console frame {true, false, true}.
            GuardPairSet fed = model.settings().truePeakPairs;
            if (step.what == Step::ConsoleFrame)
                for (bool &pair : fed)
                    pair = !pair;
            events = model.feedLevels(step.at, step.levels, {}, fed);
            break;
        }
        // There is no step for audio going live; the timelines simply feed audio blocks.
        case Step::AudioLost:
            events = model.setAudioLive(step.at, false);
            break;
        }
        for (const GuardEvent &event : events)
            seen.append(describe(step.at, event));
    }
    return seen;
}

// Thresholds and times stay at their defaults; only the watch is switched on for Sub and CRM,
// which are off by default.
GuardSettings watchAll()
{
    GuardSettings settings;
    for (GuardSettings::Silence &silence : settings.silence)
        silence.watch = true;
    return settings;
}

} // namespace

// Lets the type serve as a test data column, which Qt Test stores and fetches by its meta type.
Q_DECLARE_METATYPE(QVector<Step>)
Q_DECLARE_METATYPE(GuardSettings)

class TestGuardModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test fills a table from the slot ending in _data and then runs the slot of the same name
    // once for each row.
    void silence_data();
    void silence();
    void silenceDeadlines();
    void noLevelsWordFollowsTheLink();
    void watchSwitchedOffEndsTheAlarm();
    void eachPairFollowsItsOwnSource_data();
    void eachPairFollowsItsOwnSource();
    void sourceChangeCountsFromTheChange();
    void overload_data();
    void overload();
    void overloadReset();
    void peakHold_data();
    void peakHold();
    void peakHoldUntilReset();
    void peakHoldStaysSmallUnderAFlood();
    void nothingArmedWhenNothingWatched();
    void durations_data();
    void durations();
};

void TestGuardModel::silence_data()
{
    QTest::addColumn<GuardSettings>("settings");
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QStringList>("expected");

    // Only Prog is watched, silence lies below -40 dB, the alarm comes after 10000 ms and ends
    // after 2000 ms of level. The times in the rows below follow from these numbers.
    const GuardSettings defaults;

    // Quiet from 1000 on: the alarm is due at 11000, and the frame at 10980 is too early.
    QTest::newRow("silence starts exactly at the hold time")
        << defaults << (QVector<Step>{frame(0, -20)} + frames(1000, 11020, Floor))
        << QStringList{"11000@11000 Prog silence start"};

    // No frame arrives after 1000, so advance() alone must find the alarm: nothing at 10999, due
    // at 1000 + 10000 = 11000.
    QTest::newRow("hold time runs out between frames")
        << defaults
        << QVector<Step>{frame(0, -20), frame(1000, Floor), advance(10999), advance(11000)}
        << QStringList{"11000@11000 Prog silence start"};

    // A late wake-up must not shift the event: it is reported at 11500 but still carries 11000.
    QTest::newRow("hold time found late keeps its time")
        << defaults << QVector<Step>{frame(0, -20), frame(1000, Floor), advance(11500)}
        << QStringList{"11500@11000 Prog silence start"};

    // The loud frame at 10980 comes one 20 ms step before the alarm would be due at 11000. Quiet
    // counts anew from 11000, which puts the alarm at 21000.
    QTest::newRow("a loud frame one step before the hold time restarts it")
        << defaults
        << (QVector<Step>{frame(0, -20), frame(1000, Floor), frame(10980, -20)}
            + frames(11000, 21020, Floor))
        << QStringList{"21000@21000 Prog silence start"};

    // Silence means strictly below the threshold, so -40.0 held for 12 s, longer than the hold
    // time, gives nothing.
    QTest::newRow("the threshold itself is not silence")
        << defaults << frames(0, 12000, -40.0) << QStringList{};

    QTest::newRow("just below the threshold is")
        << defaults << frames(0, 10020, -40.001) << QStringList{"10000@10000 Prog silence start"};

    // The louder meter decides. The quiet side changes at 5000, so each meter alone is below -40
    // dB for part of the time, yet the pair never is. No link loss is reported, so the last frame
    // still counts at 15000.
    QTest::newRow("one loud meter of the pair keeps it from silence")
        << defaults
        << QVector<Step>{frameOf(0, {-45, -30, Floor, Floor, Floor, Floor}),
                         frameOf(5000, {-30, -45, Floor, Floor, Floor, Floor}), advance(15000)}
        << QStringList{};

    // Level returns at 20000 and has to last 2000 ms, so the alarm ends at 22000.
    QTest::newRow("recovery ends the alarm after its time")
        << defaults
        << (QVector<Step>{frame(0, Floor), advance(10000)} + frames(20000, 22020, -20))
        << QStringList{"10000@10000 Prog silence start", "22000@22000 Prog silence end"};

    // Back at 20000, a dip at 21000, back at 21100: the recovery starts over.
    QTest::newRow("recovery interrupted by a short dip")
        << defaults
        << (QVector<Step>{frame(0, Floor), advance(10000)} + frames(20000, 20980, -20)
            + frames(21000, 21080, -45) + frames(21100, 23200, -20))
        << QStringList{"10000@10000 Prog silence start", "23100@23100 Prog silence end"};

    // The lambda is called on the spot, to change one setting inside the row. With a recovery time
    // of 0 the frame at 12000 ends the alarm itself, with no later call needed.
    QTest::newRow("no recovery time ends the alarm on the first loud frame")
        << [] {
               GuardSettings settings;
               settings.silence[GuardPair::Prog].recoveryMs = 0;
               return settings;
           }()
        << QVector<Step>{frame(0, Floor), advance(10000), frame(12000, -39)}
        << QStringList{"10000@10000 Prog silence start", "12000@12000 Prog silence end"};

    // Unknown levels count like quiet ones, here from the model's start at 0, but the event says
    // no-levels instead of silence.
    QTest::newRow("link never live: no levels")
        << defaults << QVector<Step>{advance(9999), advance(10000)}
        << QStringList{"10000@10000 Prog no-levels start"};

    // The stretch counts from the loss at 5000, not from the last frame at 3000, which gives
    // 15000.
    QTest::newRow("link lost while loud: no levels from then on")
        << defaults
        << (frames(0, 3000, -20) + QVector<Step>{linkLost(5000), advance(14999), advance(15000)})
        << QStringList{"15000@15000 Prog no-levels start"};

    // The end event keeps the word of the alarm it ends, although levels have been known again
    // since 30000.
    QTest::newRow("frames again end a no-levels alarm after the recovery time")
        << defaults
        << (QVector<Step>{advance(10000), linkLive(30000)} + frames(30000, 32020, -20))
        << QStringList{"10000@10000 Prog no-levels start", "32000@32000 Prog no-levels end"};

    // The alarm simply goes on when unknown levels turn into known quiet: neither an end nor a
    // second start is reported.
    QTest::newRow("a live link with quiet frames stays silent")
        << defaults
        << (QVector<Step>{advance(10000), linkLive(30000)} + frames(30000, 40000, Floor))
        << QStringList{"10000@10000 Prog no-levels start"};

    // Only a frame makes the levels known. The link is back at 4000 but no frame follows, so the
    // count still runs from the loss at 3000 and ends at 13000.
    QTest::newRow("link live again is not levels yet")
        << defaults
        << (frames(0, 1000, -20) + QVector<Step>{linkLost(3000), linkLive(4000), advance(13000)})
        << QStringList{"13000@13000 Prog no-levels start"};

    QTest::newRow("watch off: Sub and CRM stay quiet without an alarm")
        << defaults << frames(0, 30000, -20, Floor, Floor) << QStringList{};

    // Sub is quiet from 0 and CRM from 5000, so their alarms come 5 s apart while Prog stays loud.
    QTest::newRow("every pair watched, each on its own")
        << watchAll()
        << (frames(0, 4980, -20, Floor, -20) + frames(5000, 15020, -20, Floor, Floor))
        << QStringList{"10000@10000 Sub silence start", "15000@15000 CRM silence start"};

    // The same -20 dB is silence for Sub, whose threshold is -10 here, and level for Prog and CRM
    // at -40.
    QTest::newRow("each pair has its own threshold")
        << [] {
               GuardSettings settings = watchAll();
               settings.silence[GuardPair::Sub].thresholddB = -10;
               return settings;
           }()
        << frames(0, 10020, -20, -20, -20) << QStringList{"10000@10000 Sub silence start"};
}

void TestGuardModel::silence()
{
    QFETCH(GuardSettings, settings);
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, expected);

    // A fresh model knows no levels yet, so a row whose first step is advance(10000) already has
    // an unknown stretch running since 0.
    GuardModel model(settings, 0);
    QCOMPARE(run(model, steps), expected);
}

// The deadline the timer is armed for is the time the next event is due, not later.
void TestGuardModel::silenceDeadlines()
{
    GuardModel model(GuardSettings(), 0);
    // Armed from the start, before any call: unknown since 0 plus the 10000 ms hold time.
    QCOMPARE(model.nextDeadlineMs(), std::optional<qint64>(10000));

    // Loud and without an alarm, there is nothing to wait for, so the deadline goes away instead
    // of moving on.
    model.feedLevels(500, {-20, -20, Floor, Floor, Floor, Floor});
    QVERIFY(!model.nextDeadlineMs().has_value());

    model.feedLevels(700, {Floor, Floor, Floor, Floor, Floor, Floor});
    // 700 + 10000: the new stretch counts from the frame that fell, not from the model's start.
    QCOMPARE(model.nextDeadlineMs(), std::optional<qint64>(10700));
    QVERIFY(model.advance(10699).isEmpty());
    QCOMPARE(model.advance(10700).size(), 1);

    // Alarmed and quiet, nothing is due; the first loud frame sets the recovery.
    QVERIFY(!model.nextDeadlineMs().has_value());
    model.feedLevels(20000, {-20, -20, Floor, Floor, Floor, Floor});
    // 20000 + 2000: the deadline now stands for the end of the alarm.
    QCOMPARE(model.nextDeadlineMs(), std::optional<qint64>(22000));

    // Taken while the recovery is still running, so the alarm is on although the level is already
    // back.
    const GuardPairState state = model.pairState(GuardPair::Prog);
    QVERIFY(state.silenceAlarm);
    // The legend counts from when the levels fell, not from when the alarm came.
    QCOMPARE(state.silentSinceMs, qint64(700));
}

// One alarm can change its reason while it lasts: noLevels switches with what is known, and
// silenceAlarm stays on throughout.
void TestGuardModel::noLevelsWordFollowsTheLink()
{
    GuardModel model(GuardSettings(), 0);
    model.feedLevels(0, {Floor, Floor, Floor, Floor, Floor, Floor});
    model.advance(10000);
    QVERIFY(model.pairState(GuardPair::Prog).silenceAlarm);
    QVERIFY(!model.pairState(GuardPair::Prog).noLevels);

    model.setLinkLive(12000, false);
    QVERIFY(model.pairState(GuardPair::Prog).noLevels);
    // The link is lost at 12000, in the middle of a quiet stretch; that continues the stretch, so
    // it still dates from the frame at 0.
    QCOMPARE(model.pairState(GuardPair::Prog).silentSinceMs, qint64(0));

    // The quiet frame alone clears noLevels; the test does not report the link as live first.
    model.feedLevels(13000, {Floor, Floor, Floor, Floor, Floor, Floor});
    QVERIFY(model.pairState(GuardPair::Prog).silenceAlarm);
    QVERIFY(!model.pairState(GuardPair::Prog).noLevels);
}

void TestGuardModel::watchSwitchedOffEndsTheAlarm()
{
    GuardModel model(GuardSettings(), 0);
    // No frame is ever fed in this test, so this is a no-levels alarm; it uses the same event
    // kinds as silence.
    QCOMPARE(model.advance(10000).size(), 1);

    GuardSettings settings;
    settings.silence[GuardPair::Prog].watch = false;
    // Switching the watch off ends the alarm at the time of the change, without waiting for the
    // recovery time.
    const QVector<GuardEvent> events = model.setSettings(12000, settings);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, GuardEvent::SilenceEnded);
    QCOMPARE(events[0].atMs, qint64(12000));
    QVERIFY(!model.pairState(GuardPair::Prog).silenceAlarm);
    QVERIFY(!model.nextDeadlineMs().has_value());

    // Watched again, a stretch that is already long enough starts the alarm at once,
    // and the event says when it came, not when it would have.
    settings.silence[GuardPair::Prog].watch = true;
    const QVector<GuardEvent> again = model.setSettings(13000, settings);
    QCOMPARE(again.size(), 1);
    QCOMPARE(again[0].kind, GuardEvent::SilenceStarted);
    QCOMPARE(again[0].atMs, qint64(13000));
}

void TestGuardModel::eachPairFollowsItsOwnSource_data()
{
    // Steps are listed source by source, not by time; the test sorts them. A console frame carries
    // Floor for Sub, and an audio block Floor for Prog and CRM; those values must be ignored, or
    // they would count as quiet.
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QStringList>("expected");

    // Sub from audio, Prog and CRM from the console, every pair watched, 10 s hold.
    QTest::newRow("console lost while audio flows (regression: audio kept its pairs known)")
        << (every20(Step::ConsoleFrame, 0, 1000, -10, Floor, -10) + QVector<Step>{linkLost(3000)}
            + every20(Step::AudioBlock, 0, 20000, Floor, -10))
        << QStringList{"13000@13000 Prog no-levels start", "13000@13000 CRM no-levels start"};
    // Only Sub loses its source at 3000, so only Sub alarms, at 13000; Prog and CRM go on from the
    // console.
    QTest::newRow("audio stalls while the console goes on")
        << (every20(Step::AudioBlock, 0, 1000, Floor, -10) + QVector<Step>{{3000, Step::AudioLost, {}}}
            + every20(Step::ConsoleFrame, 0, 20000, -10, Floor, -10))
        << QStringList{"13000@13000 Sub no-levels start"};
    // Blocks at Floor are known levels, so the event says silence and counts from the first block
    // at 0.
    QTest::newRow("quiet audio is silence, not unknown levels")
        << (every20(Step::ConsoleFrame, 0, 12000, -10, Floor, -10) + every20(Step::AudioBlock, 0, 12000, Floor, Floor))
        << QStringList{"10000@10000 Sub silence start"};
}

void TestGuardModel::eachPairFollowsItsOwnSource()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, expected);
    GuardSettings settings = watchAll();
    // Set before the model is built, because run() asks the model's settings which pairs each
    // source feeds.
    settings.truePeakPairs[GuardPair::Sub] = true;
    GuardModel model(settings, 0);
    // A stable sort keeps the listed order for steps at the same time: in the first row the link
    // loss at 3000 stays ahead of the audio block at 3000.
    std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
    QCOMPARE(run(model, steps), expected);
}

// A pair switched to audio (its watch on from then, as with no console link chosen)
// knows nothing of the audio yet, and its quiet does not date from the program's start.
void TestGuardModel::sourceChangeCountsFromTheChange()
{
    // Sub is fed Floor by the console from 0 and not watched. Carried over to the audio source,
    // that quiet would be 33 s old at the switch and raise the alarm at once.
    GuardSettings before;
    before.silence[GuardPair::Sub].watch = false;
    GuardModel model(before, 0);
    QVERIFY(model.feedLevels(0, {-10, -10, Floor, Floor, -10, -10}).isEmpty());

    GuardSettings after = before;
    after.silence[GuardPair::Sub].watch = true;
    after.truePeakPairs[GuardPair::Sub] = true;
    const QVector<GuardEvent> atSwitch = model.setSettings(33000, after);
    // value(0) gives a default event when the list is empty, so the message can be built either
    // way.
    QVERIFY2(atSwitch.isEmpty(), qPrintable(atSwitch.value(0).description()));
    QVERIFY(model.advance(42999).isEmpty());
    // 33000 + 10000: the hold time counts from the switch.
    const QVector<GuardEvent> due = model.advance(43000);
    QCOMPARE(due.size(), 1);
    QCOMPARE(describe(43000, due[0]), QStringLiteral("43000@43000 Sub no-levels start"));
    QCOMPARE(model.pairState(GuardPair::Sub).silentSinceMs, qint64(33000));
    // Audio arrives, loud: the alarm ends after the recovery time.
    QVERIFY(model.feedLevels(43500, {-10, -10, -10, -10, -10, -10}, {}, {false, true, false}).isEmpty());
    // One loud block at 43500 starts the recovery, and 43500 + 2000 = 45500 is found by advance()
    // without a second block.
    const QVector<GuardEvent> back = model.advance(45500);
    QCOMPARE(back.size(), 1);
    QCOMPARE(describe(45500, back[0]), QStringLiteral("45500@45500 Sub no-levels end"));
}

void TestGuardModel::overload_data()
{
    // One frame per value, 20 ms apart from 0, so "40 counted" belongs to the third value.
    QTest::addColumn<QVector<double>>("progLevels");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("count");

    QTest::newRow("below the threshold") << QVector<double>{-20, -0.1, -3} << 0.0 << QStringList{} << 0;
    // Reaching the threshold is an over, while a level exactly at the silence threshold is not
    // silence.
    QTest::newRow("at the threshold latches")
        << QVector<double>{-20, 0.0} << 0.0 << QStringList{"20 latched"} << 1;
    // The drop from 6 to 3 stays above 0, so the over has not ended and no second one begins.
    QTest::newRow("a held over counts once")
        << QVector<double>{-20, 6, 6, 3} << 0.0 << QStringList{"20 latched"} << 1;
    // An over ends when the level falls below the threshold. The first one latches the lamp; those
    // at 40 and 80 raise the count, which ends at 3.
    QTest::newRow("each new over counts")
        << QVector<double>{6, -3, 2, -10, 0.5} << 0.0
        << QStringList{"0 latched", "40 counted", "80 counted"} << 3;
    // -9 equals the threshold, so it continues the over that -6 began and the count stays at 1.
    QTest::newRow("a lower threshold")
        << QVector<double>{-20, -6, -9} << -9.0 << QStringList{"20 latched"} << 1;
}

void TestGuardModel::overload()
{
    QFETCH(QVector<double>, progLevels);
    QFETCH(double, threshold);
    QFETCH(QStringList, expected);
    QFETCH(int, count);

    GuardSettings settings;
    settings.overloadThresholddB = threshold;
    GuardModel model(settings, 0);
    QStringList seen;
    qint64 at = 0;
    for (double level : progLevels) {
        // Only the left Prog meter gets the level and the right stays at Floor, so one meter is
        // enough for an over. Sub raises events of its own here, hence the filter on Prog.
        for (const GuardEvent &event : model.feedLevels(at, {level, Floor, -20, 3, Floor, Floor}))
            if (event.pair == GuardPair::Prog)
                seen.append(QStringLiteral("%1 %2").arg(event.atMs).arg(event.state()));
        at += 20;
    }
    QCOMPARE(seen, expected);

    const GuardPairState prog = model.pairState(GuardPair::Prog);
    QCOMPARE(prog.overloadLatched, count > 0);
    QCOMPARE(prog.overloadCount, count);
    // The Sub pair's right meter was over all along: one over, not one per frame.
    QCOMPARE(model.pairState(GuardPair::Sub).overloadCount, 1);
    QVERIFY(!model.pairState(GuardPair::Crm).overloadLatched);
}

void TestGuardModel::overloadReset()
{
    GuardModel model(GuardSettings(), 0);
    model.feedLevels(0, {6, Floor, Floor, Floor, Floor, Floor});
    model.feedLevels(20, {-6, Floor, Floor, Floor, Floor, Floor});
    model.feedLevels(40, {1, Floor, Floor, Floor, Floor, Floor});
    model.feedLevels(60, {-20, Floor, Floor, Floor, Floor, Floor});
    // The lamp stays lit after the level falls.
    QVERIFY(model.pairState(GuardPair::Prog).overloadLatched);
    // The latest over began at 40; the lower level at 60 does not move the time.
    QCOMPARE(model.pairState(GuardPair::Prog).lastOverloadMs, qint64(40));

    QVector<GuardEvent> events = model.resetOverload(5000, GuardPair::Prog);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, GuardEvent::OverloadReset);
    // The overs are the 6 at 0 and the 1 at 40, parted by the -6 at 20.
    QCOMPARE(events[0].detail, QStringLiteral("2 overs"));
    QVERIFY(!model.pairState(GuardPair::Prog).overloadLatched);
    QCOMPARE(model.pairState(GuardPair::Prog).overloadCount, 0);

    // A dark lamp has nothing to reset.
    QVERIFY(model.resetOverload(6000, GuardPair::Prog).isEmpty());
    // A pair number out of range gives no events, like a dark lamp.
    QVERIFY(model.resetOverload(6000, 7).isEmpty());

    // After the reset, the next over latches again.
    events = model.feedLevels(7000, {3, Floor, Floor, Floor, Floor, Floor});
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, GuardEvent::OverloadLatched);
}

void TestGuardModel::peakHold_data()
{
    QTest::addColumn<qint64>("at");
    QTest::addColumn<double>("held");
    // -1 stands for no held peak and matches the value_or(-1) in the test.
    QTest::addColumn<qint64>("heldSince");

    // Frames -10 at 0, -20 at 500, -30 at 1000, nothing after; hold 2 s.
    QTest::newRow("first peak") << qint64(0) << -10.0 << qint64(0);
    QTest::newRow("lower levels do not lower it") << qint64(1000) << -10.0 << qint64(0);
    QTest::newRow("one step before its time") << qint64(1999) << -10.0 << qint64(0);
    // The -10 from 0 has lasted its 2000 ms. The next highest still in its time takes over and
    // keeps its own time, 500, so it goes in turn at 2500.
    QTest::newRow("at its time the next takes over") << qint64(2000) << -20.0 << qint64(500);
    QTest::newRow("and then the last") << qint64(2500) << -30.0 << qint64(1000);
    QTest::newRow("nothing left") << qint64(3000) << Floor << qint64(-1);
}

void TestGuardModel::peakHold()
{
    QFETCH(qint64, at);
    QFETCH(double, held);
    QFETCH(qint64, heldSince);

    GuardSettings settings;
    settings.peakHold = true;
    GuardModel model(settings, 0);
    const QVector<std::pair<qint64, double>> sent{{0, -10}, {500, -20}, {1000, -30}};
    // Frames later than the time under test are left out, so each row sees the model as it would
    // be at that moment.
    for (const auto &[time, level] : sent)
        if (time <= at)
            model.feedLevels(time, {level, Floor, Floor, Floor, Floor, Floor});
    model.advance(at);

    QCOMPARE(model.heldPeak(0), held);
    QCOMPARE(model.heldPeakAtMs(0).value_or(-1), heldSince);
    QCOMPARE(model.heldPeak(1), Floor);
    // From 1000 on all three peaks are in, and until 3000 one is still held; the deadline is when
    // the current one runs out. Prog stays above -40 dB, so silence adds no deadline.
    if (at < 3000 && at >= 1000)
        QCOMPARE(model.nextDeadlineMs(), std::optional<qint64>(at < 2000 ? 2000 : at < 2500 ? 2500 : 3000));
}

void TestGuardModel::peakHoldUntilReset()
{
    GuardSettings settings;
    settings.peakHold = true;
    settings.peakHoldUntilReset = true;
    // With the watch off, silence cannot arm a deadline, which leaves the peak hold to be checked.
    settings.silence[GuardPair::Prog].watch = false;
    GuardModel model(settings, 0);
    model.feedLevels(0, {-30, Floor, Floor, Floor, Floor, Floor});
    model.feedLevels(100, {-5, Floor, Floor, Floor, Floor, Floor});
    model.feedLevels(200, {-25, Floor, Floor, Floor, Floor, Floor});
    // An hour, far beyond the default hold time of 2 s.
    model.advance(3600 * 1000);
    QCOMPARE(model.heldPeak(0), -5.0);
    QCOMPARE(model.heldPeakAtMs(0), std::optional<qint64>(100));
    // Held for good: nothing to wake for.
    QVERIFY(!model.nextDeadlineMs().has_value());

    model.resetPeaks();
    QCOMPARE(model.heldPeak(0), Floor);
    // After the reset even -40 is held, though it is far below the old peak of -5.
    model.feedLevels(3600 * 1000 + 20, {-40, Floor, Floor, Floor, Floor, Floor});
    QCOMPARE(model.heldPeak(0), -40.0);

    // Peak hold off: nothing is held, whatever came.
    settings.peakHold = false;
    model.setSettings(3600 * 1000 + 40, settings);
    QCOMPARE(model.heldPeak(0), Floor);
}

// Frames far faster than any console sends, each lower than the last, for a whole
// minute: the held peaks stay bounded and still right to within a slot.
void TestGuardModel::peakHoldStaysSmallUnderAFlood()
{
    // Falling levels are the hardest case: each sample may become the highest once the earlier
    // ones expire, so keeping them exactly would mean 60000 entries here.
    PeakHold peak;
    peak.configure(60 * 1000, false);
    double level = 10.0;
    for (qint64 at = 0; at < 60 * 1000; ++at) {
        peak.add(at, level);
        level -= 0.0001;
    }
    // 520 entries for 60000 ms means that more than 100 neighbouring samples share one on average.
    QVERIFY2(peak.size() <= 520, qPrintable(QString::number(peak.size())));
    QCOMPARE(peak.level(), std::optional<double>(10.0));
    peak.expire(60 * 1000 + 5000);
    QVERIFY(peak.level().has_value());
    // At 65000 everything older than 5000 is gone, and the sample from 5000 was 10 - 0.5 = 9.5 dB.
    // The tolerance of 0.02 dB is what the level falls in 200 ms.
    QVERIFY(qAbs(*peak.level() - (10.0 - 5000 * 0.0001)) < 200 * 0.0001);
}

void TestGuardModel::nothingArmedWhenNothingWatched()
{
    GuardSettings settings;
    settings.silence[GuardPair::Prog].watch = false;
    GuardModel model(settings, 0);
    QVERIFY(!model.nextDeadlineMs().has_value());
    // All six meters are over at 6 dB, and an overload sets no deadline; neither does the link
    // loss that follows.
    model.feedLevels(0, {6, 6, 6, 6, 6, 6});
    model.setLinkLive(5000, false);
    QVERIFY(!model.nextDeadlineMs().has_value());
}

void TestGuardModel::durations_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // Seconds are cut off, not rounded, so 999 ms is still 0:00. Minutes get two digits only once
    // there are hours, and hours run past 24.
    QTest::newRow("nothing") << qint64(0) << "0:00";
    QTest::newRow("under a second") << qint64(999) << "0:00";
    QTest::newRow("42 s") << qint64(42 * 1000 + 500) << "0:42";
    QTest::newRow("just under an hour") << qint64(3599 * 1000) << "59:59";
    QTest::newRow("an hour") << qint64(3600 * 1000) << "1:00:00";
    QTest::newRow("a long night") << qint64((26 * 3600 + 3 * 60 + 4) * 1000) << "26:03:04";
}

void TestGuardModel::durations()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(ms), text);
}

// The moc include that follows is needed because the Q_OBJECT class stands in this source file,
// not in a header.
LEVMARK_TEST_MAIN(TestGuardModel)
#include "tst_guardmodel.moc"
