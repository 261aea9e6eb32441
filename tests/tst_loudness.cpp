#include "testsupport.h"

#include "loudnessmeter.h"
#include "programmemeters.h"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

// The loudness meter against the EBU's test signals, synthesised here from their published
// parameters: Tech 3341 (EBU Mode: loudness, true peak) and Tech 3342 (loudness range),
// each reading within its published tolerance.

namespace {

constexpr unsigned long Rate = 48000;
constexpr double None = std::numeric_limits<double>::quiet_NaN();

// 1 kHz tones, channel by channel, one level (dBFS, peak) per channel in each part.
struct Programme
{
    QVector<QVector<double>> levels;
    QVector<double> seconds;
    int channels() const { return levels.isEmpty() ? 0 : levels.first().size(); }
};

Programme stereo(const QVector<QPair<double, double>> &parts, int repeat = 1)
{
    Programme programme;
    for (int r = 0; r < repeat; ++r) {
        for (const auto &part : parts) {
            programme.levels.append({part.first, part.first});
            programme.seconds.append(part.second);
        }
    }
    return programme;
}

Programme channels(const QVector<double> &levels, double seconds)
{
    Programme programme;
    programme.levels.append(levels);
    programme.seconds.append(seconds);
    return programme;
}

// Interleaved frames. At 48 kHz a 1 kHz period is 48 samples, so the tone is a table,
// and its phase runs on across the parts.
std::vector<float> synthesise(const Programme &programme)
{
    const int count = programme.channels();
    double period[48];
    for (int i = 0; i < 48; ++i)
        period[i] = std::sin(2.0 * M_PI * i / 48.0);
    std::vector<float> frames;
    size_t frame = 0;
    for (int p = 0; p < programme.levels.size(); ++p) {
        const size_t length = size_t(std::lround(programme.seconds[p] * Rate));
        std::vector<double> gains;
        for (double dBFS : programme.levels[p])
            gains.push_back(std::isnan(dBFS) ? 0.0 : std::pow(10.0, dBFS / 20.0));
        frames.reserve(frames.size() + length * size_t(count));
        for (size_t i = 0; i < length; ++i, ++frame) {
            for (int c = 0; c < count; ++c)
                frames.push_back(float(gains[size_t(c)] * period[frame % 48]));
        }
    }
    return frames;
}

// In blocks of 4096 frames, which cut across the meter's 100 ms slices.
void feed(LoudnessMeter &meter, const std::vector<float> &frames, double *highestLastTruePeak = nullptr)
{
    const size_t channels = meter.channels();
    const size_t total = frames.size() / channels;
    for (size_t at = 0; at < total; at += 4096) {
        meter.addInterleaved(frames.data() + at * channels, std::min<size_t>(4096, total - at));
        if (highestLastTruePeak)
            *highestLastTruePeak = std::max(*highestLastTruePeak, meter.lastTruePeak());
    }
}

LoudnessReading measure(const Programme &programme, LoudnessMeter::History history)
{
    LoudnessMeter meter(unsigned(programme.channels()), Rate, history);
    feed(meter, synthesise(programme));
    return meter.reading();
}

// A sine at fs/divisor, stereo, with 10 ms raised-cosine fades so its edges add no peak.
std::vector<float> truePeakTone(double divisor, double amplitude, double phaseDegrees)
{
    const size_t length = Rate;
    const size_t fade = Rate / 100;
    std::vector<float> frames;
    for (size_t i = 0; i < length; ++i) {
        const size_t edge = std::min(i, length - 1 - i);
        const double envelope = edge < fade ? 0.5 - 0.5 * std::cos(M_PI * double(edge) / double(fade)) : 1.0;
        const float sample = float(envelope * amplitude * std::sin(2.0 * M_PI * double(i) / divisor + phaseDegrees * M_PI / 180.0));
        frames.push_back(sample);
        frames.push_back(sample);
    }
    return frames;
}

// Tech 3341 signals 20-23, at four times 48 kHz: a sine at fs/6 of 0.5 full scale, holding
// one period of a full-scale sine at fs/4 with the phase running on, low-pass filtered and
// every fourth sample taken from `offset`. The document leaves the filter open: here a
// 511-tap Blackman-windowed sinc cutting at 22 kHz, unity gain, after which the signal's own
// peak at four times the rate is -0.14 dB.
std::vector<float> truePeakBurst(int offset)
{
    constexpr int Up = 4;
    constexpr double HighRate = double(Rate) * Up;
    constexpr size_t Side = 24 * 500; // 500 periods of fs/6 on each side
    constexpr size_t BurstLength = 16; // one period of fs/4
    const size_t length = 2 * Side + BurstLength;
    const size_t fade = size_t(HighRate / 100);
    std::vector<double> high(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const bool inBurst = i >= Side && i < Side + BurstLength;
        const size_t edge = std::min(i, length - 1 - i);
        const double envelope = edge < fade ? 0.5 - 0.5 * std::cos(M_PI * double(edge) / double(fade)) : 1.0;
        high[i] = envelope * (inBurst ? 1.0 : 0.5) * std::sin(phase);
        phase += 2.0 * M_PI / (inBurst ? 4.0 * Up : 6.0 * Up);
    }

    constexpr int Taps = 511;
    constexpr double Cutoff = 22000.0 / HighRate;
    std::vector<double> kernel(Taps);
    double sum = 0.0;
    for (int k = 0; k < Taps; ++k) {
        const double m = k - (Taps - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * Cutoff : std::sin(2.0 * M_PI * Cutoff * m) / (M_PI * m);
        const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * k / (Taps - 1)) + 0.08 * std::cos(4.0 * M_PI * k / (Taps - 1));
        kernel[size_t(k)] = sinc * window;
        sum += kernel[size_t(k)];
    }
    std::vector<float> frames;
    for (size_t i = size_t(offset); i + Taps < length; i += Up) {
        double filtered = 0.0;
        for (int k = 0; k < Taps; ++k)
            filtered += high[i + size_t(k)] * kernel[size_t(k)];
        frames.push_back(float(filtered / sum));
        frames.push_back(float(filtered / sum));
    }
    return frames;
}

QString describe(const LoudnessReading &r)
{
    return QStringLiteral("M %1, S %2, I %3, LRA %4, max M %5, max S %6, TP %7")
        .arg(r.momentary).arg(r.shortTerm).arg(r.integrated).arg(r.range)
        .arg(r.maxMomentary).arg(r.maxShortTerm).arg(r.maxTruePeak);
}

bool sameReading(const LoudnessReading &a, const LoudnessReading &b)
{
    return a.momentary == b.momentary && a.shortTerm == b.shortTerm && a.integrated == b.integrated
           && a.range == b.range && a.maxMomentary == b.maxMomentary && a.maxShortTerm == b.maxShortTerm
           && a.maxTruePeak == b.maxTruePeak;
}

} // namespace

Q_DECLARE_METATYPE(Programme)
Q_DECLARE_METATYPE(LoudnessMeter::History)
Q_DECLARE_METATYPE(LoudnessMeter::Measures)

namespace {

constexpr LoudnessMeter::History Histories[] = {LoudnessMeter::History::Bounded, LoudnessMeter::History::Whole};

// Each published case twice: with the live meter's histograms and with every block kept.
const char *historyName(LoudnessMeter::History history)
{
    return history == LoudnessMeter::History::Bounded ? "bounded" : "whole";
}

void addLoudnessRow(const char *name, const Programme &programme, double integrated, double momentary,
                    double shortTerm, double maxMomentary, double maxShortTerm)
{
    for (LoudnessMeter::History history : Histories)
        QTest::addRow("%s, %s", name, historyName(history)) << history << programme << integrated << momentary
                                                            << shortTerm << maxMomentary << maxShortTerm;
}

void addRangeRow(const char *name, const Programme &programme, double range)
{
    for (LoudnessMeter::History history : Histories)
        QTest::addRow("%s, %s", name, historyName(history)) << history << programme << range;
}

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT

private slots:
    void tech3341Loudness_data();
    void tech3341Loudness();
    void tech3341TruePeak_data();
    void tech3341TruePeak();
    void tech3342Range_data();
    void tech3342Range();
    void channelWeights_data();
    void channelWeights();
    void resetStartsAgain();
    void damagedSamplesCountAsSilence_data();
    void damagedSamplesCountAsSilence();
    void refusedMeters_data();
    void refusedMeters();
    void belowTheGateReadsNothing_data();
    void belowTheGateReadsNothing();
    void ratesWithoutLoudnessAreTold_data();
    void ratesWithoutLoudnessAreTold();
};

void TestLoudness::tech3341Loudness_data()
{
    QTest::addColumn<LoudnessMeter::History>("history");
    QTest::addColumn<Programme>("programme");
    // LUFS; None where the case publishes no figure.
    QTest::addColumn<double>("integrated");
    QTest::addColumn<double>("momentary");
    QTest::addColumn<double>("shortTerm");
    QTest::addColumn<double>("maxMomentary");
    QTest::addColumn<double>("maxShortTerm");

    addLoudnessRow("case 1: -23 dBFS, 20 s", stereo({{-23.0, 20.0}}), -23.0, -23.0, -23.0, None, None);
    addLoudnessRow("case 2: -33 dBFS, 20 s", stereo({{-33.0, 20.0}}), -33.0, -33.0, -33.0, None, None);
    addLoudnessRow("case 3: -36, -23, -36 dBFS", stereo({{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}),
                   -23.0, None, None, None, None);
    addLoudnessRow("case 4: -72, -36, -23, -36, -72 dBFS",
                   stereo({{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}}),
                   -23.0, None, None, None, None);
    addLoudnessRow("case 5: -26, -20 (20.1 s), -26 dBFS", stereo({{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}),
                   -23.0, None, None, None, None);
    addLoudnessRow("case 6: 5.0, L R -28, C -24, Ls Rs -30 dBFS", channels({-28.0, -28.0, -24.0, -30.0, -30.0}, 20.0),
                   -23.0, None, None, None, None);
    // Short-term loudness is -23 throughout once its 3 s window is full; momentary once
    // its 400 ms window is.
    addLoudnessRow("case 9: 1.34 s at -20, 1.66 s at -30 dBFS, 5 times", stereo({{-20.0, 1.34}, {-30.0, 1.66}}, 5),
                   None, None, -23.0, None, -23.0);
    addLoudnessRow("case 12: 0.18 s at -20, 0.22 s at -30 dBFS, 25 times", stereo({{-20.0, 0.18}, {-30.0, 0.22}}, 25),
                   None, -23.0, None, -23.0, None);
}

void TestLoudness::tech3341Loudness()
{
    QFETCH(LoudnessMeter::History, history);
    QFETCH(Programme, programme);
    QFETCH(double, integrated);
    QFETCH(double, momentary);
    QFETCH(double, shortTerm);
    QFETCH(double, maxMomentary);
    QFETCH(double, maxShortTerm);

    const LoudnessReading reading = measure(programme, history);
    const auto within = [](double got, double published) { return std::isnan(published) || std::fabs(got - published) <= 0.1; };
    QVERIFY2(within(reading.integrated, integrated) && within(reading.momentary, momentary)
                 && within(reading.shortTerm, shortTerm) && within(reading.maxMomentary, maxMomentary)
                 && within(reading.maxShortTerm, maxShortTerm),
             qPrintable(describe(reading)));
}

void TestLoudness::tech3341TruePeak_data()
{
    QTest::addColumn<QVector<float>>("frames");
    QTest::addColumn<double>("expected");
    QTest::addColumn<LoudnessMeter::Measures>("measures");

    const auto tone = [](double divisor, double amplitude, double phase) {
        const std::vector<float> frames = truePeakTone(divisor, amplitude, phase);
        return QVector<float>(frames.begin(), frames.end());
    };
    // The overload lamp of a pair whose loudness is not measured reads the same peaks.
    using M = LoudnessMeter::Measures;
    for (M measures : {M::Everything, M::TruePeakOnly}) {
        const char *what = measures == M::Everything ? "" : ", true peak only";
        QTest::addRow("case 15: fs/4, 0.5 FFS, 0 degrees%s", what) << tone(4.0, 0.5, 0.0) << -6.0 << measures;
        QTest::addRow("case 16: fs/4, 0.5 FFS, 45 degrees%s", what) << tone(4.0, 0.5, 45.0) << -6.0 << measures;
        QTest::addRow("case 17: fs/6, 0.5 FFS, 60 degrees%s", what) << tone(6.0, 0.5, 60.0) << -6.0 << measures;
        QTest::addRow("case 18: fs/8, 0.5 FFS, 67.5 degrees%s", what) << tone(8.0, 0.5, 67.5) << -6.0 << measures;
        QTest::addRow("case 19: fs/4, 1.41 FFS, 45 degrees%s", what) << tone(4.0, 1.41, 45.0) << 3.0 << measures;
        for (int offset = 0; offset < 4; ++offset) {
            const std::vector<float> frames = truePeakBurst(offset);
            QTest::addRow("case %d: fs/4 period in fs/6, offset %d%s", 20 + offset, offset, what)
                << QVector<float>(frames.begin(), frames.end()) << 0.0 << measures;
        }
    }
}

void TestLoudness::tech3341TruePeak()
{
    QFETCH(QVector<float>, frames);
    QFETCH(double, expected);
    QFETCH(LoudnessMeter::Measures, measures);

    LoudnessMeter meter(2, Rate, LoudnessMeter::History::Bounded, measures);
    double highestLast = -HUGE_VAL;
    feed(meter, std::vector<float>(frames.begin(), frames.end()), &highestLast);
    const double truePeak = meter.reading().maxTruePeak;
    QVERIFY2(truePeak <= expected + 0.2 && truePeak >= expected - 0.4,
             qPrintable(QStringLiteral("%1 dBTP, wants %2 +0.2/-0.4").arg(truePeak).arg(expected)));
    // The live display takes its true peak block by block; together the blocks hold it all.
    QCOMPARE(highestLast, truePeak);
}

void TestLoudness::tech3342Range_data()
{
    QTest::addColumn<LoudnessMeter::History>("history");
    QTest::addColumn<Programme>("programme");
    QTest::addColumn<double>("range");
    addRangeRow("case 1: -20, -30 dBFS", stereo({{-20.0, 20.0}, {-30.0, 20.0}}), 10.0);
    addRangeRow("case 2: -20, -15 dBFS", stereo({{-20.0, 20.0}, {-15.0, 20.0}}), 5.0);
    addRangeRow("case 3: -40, -20 dBFS", stereo({{-40.0, 20.0}, {-20.0, 20.0}}), 20.0);
    addRangeRow("case 4: -50, -35, -20, -35, -50 dBFS",
                stereo({{-50.0, 20.0}, {-35.0, 20.0}, {-20.0, 20.0}, {-35.0, 20.0}, {-50.0, 20.0}}), 15.0);
}

void TestLoudness::tech3342Range()
{
    QFETCH(LoudnessMeter::History, history);
    QFETCH(Programme, programme);
    QFETCH(double, range);
    const LoudnessReading reading = measure(programme, history);
    QVERIFY2(std::fabs(reading.range - range) <= 1.0, qPrintable(describe(reading)));
}

void TestLoudness::channelWeights_data()
{
    using C = LoudnessMeter::Channel;
    QTest::addColumn<Programme>("programme");
    QTest::addColumn<QVector<int>>("roles"); // empty: the defaults
    QTest::addColumn<double>("integrated");

    // BS.1770: a full-scale sine in one front channel reads -3.01 LKFS.
    QTest::newRow("mono is one front channel") << channels({-23.0}, 10.0) << QVector<int>() << -26.01;
    QTest::newRow("dual mono counts twice") << channels({-23.0}, 10.0) << QVector<int>{int(C::DualMono)} << -23.0;
    QTest::newRow("an unused channel is left out") << channels({-23.0, -6.0}, 10.0)
                                                   << QVector<int>{int(C::Left), int(C::Unused)} << -26.01;
    // Tech 3341 case 6 with a loud LFE channel in its place in a 5.1 file.
    QTest::newRow("5.1 leaves out the LFE") << channels({-28.0, -28.0, -24.0, -6.0, -30.0, -30.0}, 10.0)
                                            << QVector<int>() << -23.0;
}

void TestLoudness::channelWeights()
{
    QFETCH(Programme, programme);
    QFETCH(QVector<int>, roles);
    QFETCH(double, integrated);

    LoudnessMeter meter(unsigned(programme.channels()), Rate);
    for (int c = 0; c < roles.size(); ++c)
        QVERIFY(meter.setChannel(unsigned(c), LoudnessMeter::Channel(roles[c])));
    feed(meter, synthesise(programme));
    const LoudnessReading reading = meter.reading();
    QVERIFY2(std::fabs(reading.integrated - integrated) <= 0.1, qPrintable(describe(reading)));
}

// After a reset the meter reads exactly as a new one fed only what followed.
void TestLoudness::resetStartsAgain()
{
    const std::vector<float> before = synthesise(stereo({{-10.0, 5.05}}));
    const std::vector<float> after = synthesise(stereo({{-23.0, 10.0}, {-33.0, 5.0}}));

    LoudnessMeter reset(2, Rate);
    feed(reset, before);
    reset.reset();
    feed(reset, after);
    LoudnessMeter fresh(2, Rate);
    feed(fresh, after);
    QVERIFY2(sameReading(reset.reading(), fresh.reading()),
             qPrintable(describe(reset.reading()) + QStringLiteral(" / ") + describe(fresh.reading())));
    QVERIFY(std::fabs(reset.reading().maxTruePeak + 23.0) < 0.2);
}

void TestLoudness::damagedSamplesCountAsSilence_data()
{
    QTest::addColumn<float>("damage");
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity();
    QTest::newRow("-infinity") << -std::numeric_limits<float>::infinity();
    QTest::newRow("1e30") << 1e30f;
}

// One damaged sample would otherwise poison the filters, and the integrated loudness for good.
void TestLoudness::damagedSamplesCountAsSilence()
{
    QFETCH(float, damage);
    std::vector<float> damaged = synthesise(stereo({{-23.0, 20.0}}));
    std::vector<float> silent = damaged;
    for (size_t i = 1000; i < damaged.size(); i += 9973) {
        damaged[i] = damage;
        silent[i] = 0.0f;
    }
    std::fill(damaged.begin() + 480000, damaged.begin() + 500000, damage);
    std::fill(silent.begin() + 480000, silent.begin() + 500000, 0.0f);

    LoudnessMeter withDamage(2, Rate);
    feed(withDamage, damaged);
    LoudnessMeter withSilence(2, Rate);
    feed(withSilence, silent);
    QVERIFY2(sameReading(withDamage.reading(), withSilence.reading()), qPrintable(describe(withDamage.reading())));
    QVERIFY(std::fabs(withDamage.reading().integrated + 23.0) <= 0.1);
}

void TestLoudness::refusedMeters_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned long>("rate");
    QTest::newRow("no channels") << 0u << 48000ul;
    QTest::newRow("65 channels") << 65u << 48000ul;
    QTest::newRow("rate 0") << 2u << 0ul;
    QTest::newRow("rate 4000") << 2u << 4000ul;
    QTest::newRow("rate 1 MHz") << 2u << 1000000ul;
}

// A file with an impossible format is refused, and a refused meter reads nothing.
void TestLoudness::refusedMeters()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned long, rate);
    LoudnessMeter meter(channels, rate);
    QVERIFY(!meter.isValid());
    const std::vector<float> frames(4096 * 2, 0.5f);
    meter.addInterleaved(frames.data(), 4096 * 2 / std::max(1u, channels));
    const LoudnessReading reading = meter.reading();
    QVERIFY(reading.integrated == -HUGE_VAL && reading.momentary == -HUGE_VAL && reading.maxTruePeak == -HUGE_VAL);
    QCOMPARE(reading.range, 0.0);
    QVERIFY(!meter.setChannel(0, LoudnessMeter::Channel::Left));
}

void TestLoudness::belowTheGateReadsNothing_data()
{
    QTest::addColumn<float>("sample"); // every sample of 5 s, both channels
    QTest::addColumn<double>("dBFS");  // or a 1 kHz tone at this level
    QTest::newRow("silence") << 0.0f << std::nan("");
    QTest::newRow("denormals (regression: -994 LUFS)") << 1e-40f << std::nan("");
    QTest::newRow("smallest normal float (regression: -2,750 LUFS)") << std::numeric_limits<float>::min() << std::nan("");
    // BS.1770-4's absolute gate is -70 LKFS; a tone of -80 dBFS reads -80 LUFS.
    QTest::newRow("a tone under the gate") << 0.0f << -80.0;
}

// Below the absolute gate nothing is measured: every figure reads none, the range too,
// as the status JSON's null and the readout's "--" show it.
void TestLoudness::belowTheGateReadsNothing()
{
    QFETCH(float, sample);
    QFETCH(double, dBFS);
    const std::vector<float> frames =
        std::isnan(dBFS) ? std::vector<float>(size_t(5 * Rate) * 2, sample) : synthesise(stereo({{dBFS, 5.0}}));
    LoudnessMeter meter(2, Rate);
    feed(meter, frames);
    const LoudnessReading r = meter.reading();
    for (double figure : {r.momentary, r.shortTerm, r.integrated, r.range, r.maxMomentary, r.maxShortTerm})
        QVERIFY2(figure == -HUGE_VAL, qPrintable(describe(r)));
}

void TestLoudness::ratesWithoutLoudnessAreTold_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<bool>("measured");
    QTest::newRow("4 kHz") << 4000u << false;
    QTest::newRow("44.1 kHz") << 44100u << true;
    QTest::newRow("192 kHz") << 192000u << true;
    QTest::newRow("768 kHz") << 768000u << false;
}

// An audio pair has no loudness or true peak at a rate the meter cannot take; the station says so.
void TestLoudness::ratesWithoutLoudnessAreTold()
{
    QFETCH(unsigned, rate);
    QFETCH(bool, measured);
    ProgrammeMeters meters;
    meters.configure(rate, {true, false, false}, 0);
    QCOMPARE(meters.measuresEveryPair(), measured);
    QCOMPARE(bool(meters.loudness()), measured);
    meters.configure(rate, {false, false, false}, 0);
    QVERIFY(meters.measuresEveryPair());
}

LEVMARK_TEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
