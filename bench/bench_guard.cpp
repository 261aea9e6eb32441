#include "benchsupport.h"
#include "guard.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

// What the guard adds to every frame: the model's silence, overload and peak-hold
// bookkeeping and the re-arming of its one timer, on programme-like levels.
class BenchGuard : public QObject
{
    Q_OBJECT

private slots:
    // The set-up's alarms and link lines would drown the figures.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("levmark.alarm=false")); }
    void feedLevels_data();
    void feedLevels();
};

void BenchGuard::feedLevels_data()
{
    QTest::addColumn<bool>("peakHold");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("defaults, programme") << false << false;
    QTest::newRow("peak hold on, programme") << true << false;
    // Quiet levels with an alarm running: the legend's second tick re-arms the timer.
    QTest::newRow("defaults, silence alarm running") << false << true;
}

void BenchGuard::feedLevels()
{
    QFETCH(bool, peakHold);
    QFETCH(bool, quiet);

    QTemporaryDir dir;
    ManualClock clock;
    GuardSettings settings;
    for (GuardSettings::Silence &silence : settings.silence)
        silence.watch = true;
    settings.peakHold = peakHold;
    Guard guard(clock, dir.filePath(QStringLiteral("events.csv")));
    guard.setSettings(settings);
    LinkHealth live;
    live.state = LinkHealth::Live;
    guard.setLinkHealth(live);
    if (quiet) {
        guard.feedLevels({-50, -50, -50, -50, -50, -50});
        clock.advance(settings.silence[0].holdMs);
        guard.wake();
    }

    // A programme moving around -20 dB, never over, 50 frames a second.
    std::array<double, MeterFrame::LevelCount> levels{};
    int frame = 0;
    QBENCHMARK {
        clock.advance(20);
        ++frame;
        for (int meter = 0; meter < MeterFrame::LevelCount; ++meter)
            levels[meter] = quiet ? -50.0 : -30.0 + (frame * 7 + meter * 3) % 20;
        guard.feedLevels(levels);
    }
    QCOMPARE(guard.pairState(GuardPair::Prog).silenceAlarm, quiet);
}

LEVMARK_BENCH_MAIN(BenchGuard)
#include "bench_guard.moc"
