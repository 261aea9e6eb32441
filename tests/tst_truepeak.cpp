#include "testsupport.h"

#include "loudnessmeter.h"
#include "programmemeters.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

// The true peak computed only where it can matter: the bound it rests on against
// libebur128 itself, and streams of blocks fed both to the meter and to a plain libebur128
// state that sees every block, which must agree on the maximum and on every block's
// "at or above the threshold".

namespace {

using State = std::unique_ptr<ebur128_state, void (*)(ebur128_state *)>;

State plainTruePeak(unsigned channels, unsigned long rate)
{
    return State(ebur128_init(channels, rate, EBUR128_MODE_TRUE_PEAK),
                 [](ebur128_state *state) { ebur128_destroy(&state); });
}

double dB(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

double lastPeakOf(ebur128_state *state, unsigned first, unsigned count)
{
    double highest = 0.0;
    for (unsigned c = first; c < first + count; ++c) {
        double peak = 0.0;
        if (ebur128_prev_true_peak(state, c, &peak) == EBUR128_SUCCESS)
            highest = std::max(highest, peak);
    }
    return highest;
}

double maxPeakOf(ebur128_state *state, unsigned channels)
{
    double highest = 0.0;
    for (unsigned c = 0; c < channels; ++c) {
        double peak = 0.0;
        if (ebur128_true_peak(state, c, &peak) == EBUR128_SUCCESS)
            highest = std::max(highest, peak);
    }
    return highest;
}

bool sameLevel(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-9;
}

// The worst input for one phase of a 49-tap windowed-sinc interpolator: samples of the
// amplitude carrying the signs of that phase's taps, oldest first. The window is never
// negative, so the signs are the sinc's.
std::vector<float> worstCase(int factor, int phase, float amplitude)
{
    constexpr int Taps = 49;
    std::vector<float> samples((Taps + factor - 1) / factor, 0.0f);
    for (int j = phase; j < Taps; j += factor) {
        const double m = (j - (Taps - 1) / 2.0) / factor;
        const double sinc = m == 0.0 ? 1.0 : std::sin(M_PI * m) / (M_PI * m);
        if (std::fabs(sinc) < 1e-6)
            continue; // a zero of the sinc: no sign to match
        // The tap j meets the sample j / factor frames before the newest.
        samples[samples.size() - 1 - size_t(j / factor)] = sinc < 0.0 ? -amplitude : amplitude;
    }
    return samples;
}

// Interleaved frames cut into blocks of the given sizes in turn, with marks where the
// meter is reset or its threshold changes (a block also ends at each mark).
struct Stream
{
    unsigned channels = 2;
    unsigned long rate = 48000;
    std::vector<float> frames;
    std::vector<std::size_t> blocks{480};
    double threshold = -1.0; // dBTP; HUGE_VAL for none
    struct Mark
    {
        std::size_t frame;
        bool reset;
        double threshold; // from here on; NaN: as it was
    };
    std::vector<Mark> marks;
    std::mt19937 random{7};

    std::size_t length() const { return frames.size() / channels; }
    Stream &blocksOf(std::vector<std::size_t> sizes)
    {
        blocks = std::move(sizes);
        return *this;
    }
    Stream &at(unsigned long sampleRate)
    {
        rate = sampleRate;
        return *this;
    }
    Stream &watching(double dBTP)
    {
        threshold = dBTP;
        return *this;
    }
    // Gaussian noise, a different one in each channel, up to the given frame.
    Stream &noiseTo(std::size_t end, double rmsdBFS)
    {
        std::normal_distribution<double> normal(0.0, std::pow(10.0, rmsdBFS / 20.0));
        while (length() < end)
            for (unsigned c = 0; c < channels; ++c)
                frames.push_back(float(std::clamp(normal(random), -1.0, 1.0)));
        return *this;
    }
    Stream &noise(double seconds, double rmsdBFS) { return noiseTo(length() + framesOf(seconds), rmsdBFS); }
    // A sine at fs/4 at 45 degrees: its samples are 0.707 of its amplitude, its true peak
    // (Tech 3341 case 16) the amplitude.
    Stream &tone(double seconds, double amplitude)
    {
        for (std::size_t i = 0, n = framesOf(seconds); i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                frames.push_back(float(amplitude * std::sin(M_PI / 2.0 * double(i) + M_PI / 4.0)));
        return *this;
    }
    Stream &levelTo(std::size_t end, double value)
    {
        frames.resize(end * channels, float(value));
        return *this;
    }
    Stream &impulse(double amplitude)
    {
        for (unsigned c = 0; c < channels; ++c)
            frames.push_back(float(amplitude));
        return *this;
    }
    // Each phase's worst case at 4x, 12 frames of silence after each.
    Stream &worstCases(double amplitude)
    {
        for (int phase = 0; phase < 4; ++phase) {
            for (float sample : worstCase(4, phase, float(amplitude)))
                frames.insert(frames.end(), channels, sample);
            frames.resize(frames.size() + 12 * channels, 0.0f);
        }
        return *this;
    }
    Stream &damage()
    {
        for (unsigned c = 0; c < channels; ++c)
            frames.push_back(std::numeric_limits<float>::quiet_NaN());
        return *this;
    }
    Stream &reset()
    {
        marks.push_back({length(), true, std::numeric_limits<double>::quiet_NaN()});
        return *this;
    }
    Stream &rewatch(double dBTP)
    {
        marks.push_back({length(), false, dBTP});
        return *this;
    }
    std::size_t framesOf(double seconds) const { return std::size_t(std::lround(seconds * double(rate))); }
};

// A block boundary of blocks of 480 frames, n blocks on.
std::size_t edge(std::size_t n)
{
    return 480 * n;
}

} // namespace

Q_DECLARE_METATYPE(Stream)
Q_DECLARE_METATYPE(LoudnessMeter::Measures)

class TestTruePeak : public QObject
{
    Q_OBJECT

private slots:
    void boundMatchesTheLibrary_data();
    void boundMatchesTheLibrary();
    void sameResultsAsEveryBlock_data();
    void sameResultsAsEveryBlock();
    void programmeMetersKeepTheirDecisions_data();
    void programmeMetersKeepTheirDecisions();
};

void TestTruePeak::boundMatchesTheLibrary_data()
{
    QTest::addColumn<unsigned long>("rate");
    QTest::addColumn<int>("factor"); // the oversampling libebur128 uses at this rate
    QTest::newRow("44.1 kHz") << 44100ul << 4;
    QTest::newRow("48 kHz") << 48000ul << 4;
    QTest::newRow("96 kHz") << 96000ul << 2;
    QTest::newRow("192 kHz") << 192000ul << 1;
}

// Fed each phase's worst case, the library must reach the bound and not pass it.
void TestTruePeak::boundMatchesTheLibrary()
{
    QFETCH(unsigned long, rate);
    QFETCH(int, factor);
    constexpr float Amplitude = 0.25f;
    const double bound = Amplitude * TruePeak::interpolatorGain(rate);

    double highest = 0.0;
    for (int phase = 0; phase < factor; ++phase) {
        std::vector<float> samples = worstCase(factor, phase, Amplitude);
        samples.resize(samples.size() + 32, 0.0f);
        State state = plainTruePeak(1, rate);
        QVERIFY(state);
        ebur128_add_frames_float(state.get(), samples.data(), samples.size());
        highest = std::max(highest, maxPeakOf(state.get(), 1));
    }
    QVERIFY2(highest <= bound,
             qPrintable(QStringLiteral("%1 over the bound %2").arg(highest, 0, 'g', 17).arg(bound, 0, 'g', 17)));
    QVERIFY2(dB(bound) - dB(highest) <= 0.05,
             qPrintable(QStringLiteral("%1 dB under the bound").arg(dB(bound) - dB(highest))));
}

void TestTruePeak::sameResultsAsEveryBlock_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<LoudnessMeter::Measures>("measures");
    QTest::addColumn<bool>("visiblyLeftOut"); // a block left out reads under its true peak

    const auto add = [](const char *name, const Stream &stream, bool visiblyLeftOut = true) {
        QTest::addRow("%s", name) << stream << LoudnessMeter::Measures::Everything << visiblyLeftOut;
        QTest::addRow("%s, true peak only", name) << stream << LoudnessMeter::Measures::TruePeakOnly << visiblyLeftOut;
    };
    add("quiet noise", Stream().noise(0.5, -20.0).noise(2.0, -35.0));
    add("quiet noise, no threshold", Stream().watching(HUGE_VAL).noise(0.5, -20.0).noise(2.0, -35.0));
    // Samples near -4 dBFS, true peak near -1 dBTP: it reaches the threshold only between
    // the samples. The maximum is above the threshold first, so the threshold is the level.
    add("fs/4 sine at 45 degrees reaching the threshold",
        Stream().impulse(1.1).noise(1.0, -40.0).tone(0.05, std::pow(10.0, -0.9 / 20.0)).noise(0.5, -40.0));
    add("fs/4 sine at 45 degrees just under the threshold",
        Stream().impulse(1.1).noise(1.0, -40.0).tone(0.05, std::pow(10.0, -1.2 / 20.0)).noise(0.5, -40.0));
    add("loud bursts after long quiet stretches",
        Stream().noise(0.2, -20.0).noise(3.0, -45.0).noise(0.013, -3.0).noise(3.0, -45.0).noise(0.002, -2.0)
            .noise(1.0, -45.0));
    add("bursts at the block edges",
        Stream().noiseTo(edge(20), -20.0).noiseTo(edge(60), -40.0).impulse(0.95).noiseTo(edge(100) - 1, -40.0)
            .impulse(-0.95).noiseTo(edge(140), -40.0).tone(0.001, 0.95).noiseTo(edge(180), -40.0));
    // A step's overshoot depends on what came before it: here the frames of the last
    // blocks left out, not those last fed.
    add("a step at a block edge after blocks left out",
        Stream().impulse(0.95).levelTo(edge(40), 0.3).levelTo(edge(45), -0.3).levelTo(edge(47), -0.95)
            .noiseTo(edge(60), -40.0));
    add("a step at a block edge after blocks left out, 96 kHz",
        Stream().at(96000).impulse(0.95).levelTo(edge(40), 0.3).levelTo(edge(45), -0.3).levelTo(edge(47), -0.95)
            .noiseTo(edge(60), -40.0));
    // Samples at -6.3 dBFS whose true peak reaches -0.9 dBTP, 0.1 dB over the threshold.
    add("the interpolator's worst case", Stream().impulse(0.95).noise(0.5, -40.0).worstCases(0.485).noise(0.5, -40.0));
    add("crossings after the maximum passed the threshold",
        Stream().noise(0.1, -20.0).impulse(1.2).noise(1.0, -40.0).impulse(0.9).noise(1.0, -40.0).impulse(0.88)
            .noise(0.5, -40.0).tone(0.01, 0.9).noise(0.5, -40.0));
    add("a reset in the middle",
        Stream().noise(0.3, -10.0).noise(1.0, -40.0).reset().noise(1.0, -40.0).impulse(0.5).noise(1.0, -40.0));
    add("the threshold lowered in a quiet stretch",
        Stream().noise(0.1, -20.0).impulse(0.99).noise(1.0, -30.0).rewatch(-20.0).noise(1.0, -30.0).impulse(0.2)
            .noise(0.5, -30.0));
    // The last sample before the threshold falls was quiet under the old one; its ringing
    // comes out in the next block, which is quiet under the new one only by its samples.
    add("the threshold lowered just after a sample quiet only under the old one",
        Stream().impulse(0.99).noiseTo(edge(40) - 1, -30.0).impulse(0.4).rewatch(-20.0).noise(0.5, -60.0));
    add("blocks shorter than the interpolator's history",
        Stream().blocksOf({7, 3, 11, 1}).noise(0.1, -20.0).noise(0.5, -40.0).impulse(0.95).noise(0.5, -40.0));
    add("uneven blocks", Stream().blocksOf({4096, 64, 1000, 31}).noise(0.2, -20.0).noise(1.0, -40.0).impulse(-0.9)
                             .noise(1.0, -40.0).tone(0.02, 0.95).noise(0.5, -40.0));
    add("damaged samples in a quiet stretch", Stream().noise(0.2, -20.0).noise(0.5, -40.0).damage().noise(0.5, -40.0)
                                                  .impulse(0.95).damage().noise(0.5, -40.0));
    add("96 kHz", Stream().at(96000).blocksOf({960}).noise(0.2, -20.0).noise(1.0, -40.0).tone(0.01, 0.95)
                      .noise(1.0, -40.0));
    add("44.1 kHz", Stream().at(44100).blocksOf({441}).noise(0.2, -20.0).noise(1.0, -40.0).impulse(0.95)
                        .noise(1.0, -40.0));
    // No interpolator: the true peak is the sample peak, left out or not.
    add("192 kHz", Stream().at(192000).blocksOf({1920}).noise(0.2, -20.0).noise(1.0, -40.0).impulse(0.95)
                       .noise(1.0, -40.0), false);
}

void TestTruePeak::sameResultsAsEveryBlock()
{
    QFETCH(Stream, stream);
    QFETCH(LoudnessMeter::Measures, measures);
    QFETCH(bool, visiblyLeftOut);

    LoudnessMeter meter(stream.channels, stream.rate, LoudnessMeter::History::Bounded, measures);
    meter.setTruePeakThreshold(stream.threshold);
    State plain = plainTruePeak(stream.channels, stream.rate);
    QVERIFY(meter.isValid() && plain);

    double threshold = stream.threshold;
    std::vector<float> clean;
    std::size_t at = 0;
    std::size_t turn = 0;
    std::size_t mark = 0;
    int leftOut = 0;
    while (at < stream.length()) {
        while (mark < stream.marks.size() && stream.marks[mark].frame <= at) {
            const Stream::Mark &m = stream.marks[mark++];
            if (m.reset) {
                meter.reset();
                plain = plainTruePeak(stream.channels, stream.rate);
            }
            if (!std::isnan(m.threshold)) {
                threshold = m.threshold;
                meter.setTruePeakThreshold(threshold);
            }
        }
        std::size_t count = std::min(stream.blocks[turn++ % stream.blocks.size()], stream.length() - at);
        if (mark < stream.marks.size())
            count = std::min(count, stream.marks[mark].frame - at);
        const float *block = stream.frames.data() + at * stream.channels;
        meter.addInterleaved(block, count);
        clean.assign(block, block + count * stream.channels);
        for (float &sample : clean)
            sample = std::isfinite(sample) ? sample : 0.0f;
        ebur128_add_frames_float(plain.get(), clean.data(), count);

        const double expected = dB(lastPeakOf(plain.get(), 0, stream.channels));
        const double highest = dB(maxPeakOf(plain.get(), stream.channels));
        const QString where = QStringLiteral("frame %1: %2 against %3 dBTP, maximum %4 against %5")
                                  .arg(at).arg(meter.lastTruePeak()).arg(expected)
                                  .arg(meter.reading().maxTruePeak).arg(highest);
        QVERIFY2((meter.lastTruePeak() >= threshold) == (expected >= threshold), qPrintable(where));
        QVERIFY2(meter.lastTruePeak() <= expected + 1e-9, qPrintable(where));
        if (meter.lastTruePeak() < expected - 1e-9)
            ++leftOut;
        // A true-peak-only meter watching a threshold keeps the maximum only of blocks that
        // could reach it.
        if (measures == LoudnessMeter::Measures::Everything || !std::isfinite(threshold)) {
            QVERIFY2(sameLevel(meter.reading().maxTruePeak, highest), qPrintable(where));
        } else {
            QVERIFY2(meter.reading().maxTruePeak <= highest + 1e-9, qPrintable(where));
            QVERIFY2((meter.reading().maxTruePeak >= threshold) == (highest >= threshold), qPrintable(where));
        }
        at += count;
    }
    // Otherwise the stream would not have tried what it is for.
    QVERIFY2(leftOut > 0 || !visiblyLeftOut, "no block was left out");
}

void TestTruePeak::programmeMetersKeepTheirDecisions_data()
{
    QTest::addColumn<bool>("thresholdFirst");
    QTest::newRow("threshold before the rate is known") << true;
    QTest::newRow("threshold after") << false;
}

// The threshold reaches every pair's meter however the station orders its calls; each
// drain's true peak per pair decides as the pair's plain state does.
void TestTruePeak::programmeMetersKeepTheirDecisions()
{
    QFETCH(bool, thresholdFirst);
    constexpr double Threshold = -3.0;
    constexpr std::size_t Drain = 480;
    Stream six;
    six.channels = ProgrammeMeters::ChannelCount;
    six.noise(0.3, -12.0).noise(1.0, -35.0).impulse(0.8).noise(0.5, -35.0).tone(0.01, 0.72).noise(0.5, -35.0);

    ProgrammeMeters meters;
    if (thresholdFirst)
        meters.setTruePeakThreshold(Threshold);
    meters.configure(48000, {true, true, true}, 1);
    if (!thresholdFirst)
        meters.setTruePeakThreshold(Threshold);
    State plain = plainTruePeak(six.channels, 48000);

    int leftOut = 0;
    for (std::size_t at = 0; at + Drain <= six.length(); at += Drain) {
        const float *block = six.frames.data() + at * six.channels;
        meters.addInterleaved(block, Drain);
        ebur128_add_frames_float(plain.get(), block, Drain);
        const auto taken = meters.takeTruePeaks();
        for (int pair = 0; pair < ProgrammeMeters::PairCount; ++pair) {
            QVERIFY(taken[size_t(pair)].has_value());
            const double got = *taken[size_t(pair)];
            const double expected = dB(lastPeakOf(plain.get(), unsigned(2 * pair), 2));
            QVERIFY2((got >= Threshold) == (expected >= Threshold),
                     qPrintable(QStringLiteral("frame %1, pair %2: %3 against %4")
                                    .arg(at).arg(pair).arg(got).arg(expected)));
            if (got < expected - 1e-9)
                ++leftOut;
        }
    }
    QVERIFY(leftOut > 0);
}

LEVMARK_TEST_MAIN(TestTruePeak)
#include "tst_truepeak.moc"
