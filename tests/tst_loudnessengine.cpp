#include "testsupport.h"

#include "kweighting.h"
#include "loudnessmeter.h"
#include "truepeakinterpolator.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

// The loudness meter's own K-weighting, gating and true peak beside libebur128, the
// reference they must read as: on EBU cases and random programme, at every rate and
// channel count it meets, with damaged, denormal and silent samples, and with both
// true-peak kernels.

namespace {

using State = std::unique_ptr<ebur128_state, void (*)(ebur128_state *)>;

State reference(unsigned channels, unsigned long rate, int mode)
{
    return State(ebur128_init(channels, rate, mode), [](ebur128_state *state) { ebur128_destroy(&state); });
}

enum class Signal {
    Tones,     // Tech 3341 case 5 in every channel: -26, -20, -26 dBFS at 1 kHz
    Programme, // noise with a level that jumps every 0.7 s, 50 dB of range
    QuarterRate, // a sine at fs/4 of 0.5 full scale, 45 degrees: peaks between the samples
    Impulses,  // full-scale clicks of either sign in silence
    Damaged,   // programme with NaN, infinity and +90 dBFS in it
    Denormal,  // denormal noise, then programme
};

const char *signalName(Signal signal)
{
    switch (signal) {
    case Signal::Tones: return "tones";
    case Signal::Programme: return "programme";
    case Signal::QuarterRate: return "fs/4 sine";
    case Signal::Impulses: return "impulses";
    case Signal::Damaged: return "damaged";
    case Signal::Denormal: return "denormal";
    }
    return "";
}

std::vector<float> synthesise(Signal signal, unsigned channels, unsigned long rate, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::size_t length = std::size_t(seconds * double(rate));
    std::vector<float> frames(length * channels);
    double gain = 0.1;
    const std::size_t jump = std::size_t(0.7 * double(rate));
    for (std::size_t i = 0; i < length; ++i) {
        if (i % jump == 0)
            gain = std::pow(10.0, (-50.0 * uniform(random) - 6.0) / 20.0);
        for (unsigned c = 0; c < channels; ++c) {
            float &out = frames[i * channels + c];
            const double t = double(i) / double(rate);
            switch (signal) {
            case Signal::Tones: {
                const double dBFS = t < seconds / 3 || t >= 2 * seconds / 3 ? -26.0 : -20.0;
                out = float(std::pow(10.0, dBFS / 20.0) * std::sin(2.0 * M_PI * 1000.0 * t));
                break;
            }
            case Signal::QuarterRate:
                out = float(0.5 * std::sin(M_PI / 2.0 * double(i) + M_PI / 4.0 + c));
                break;
            case Signal::Impulses:
                out = uniform(random) < 0.001 ? (uniform(random) < 0.5 ? -1.0f : 1.0f) : 0.0f;
                break;
            case Signal::Denormal:
                out = i < length / 2 ? float(normal(random) * 1e-40) : float(std::clamp(gain * normal(random), -1.0, 1.0));
                break;
            case Signal::Programme:
            case Signal::Damaged:
                out = float(std::clamp(gain * normal(random), -1.0, 1.0));
                if (signal == Signal::Damaged && uniform(random) < 0.0005) {
                    const float damage[] = {std::nanf(""), INFINITY, -INFINITY, 3.2e4f};
                    out = damage[random() % 4];
                }
                break;
            }
        }
    }
    return frames;
}

// What libebur128 is fed for the same frames: damage is silence to the meter.
std::vector<float> cleaned(std::vector<float> frames)
{
    for (float &sample : frames)
        if (!(std::fabs(sample) <= LoudnessMeter::DamagedAbove))
            sample = 0.0f;
    return frames;
}

// Block sizes that cut across the meter's slices, its chunks and its vectors.
std::vector<std::size_t> blockSizes(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::size_t> sizes{1, 7, 480, 1024, 1025, 4096};
    std::uniform_int_distribution<std::size_t> size(1, 6000);
    for (int i = 0; i < 20; ++i)
        sizes.push_back(size(random));
    return sizes;
}

double dB(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

bool near(double got, double expected, double tolerance)
{
    if (!std::isfinite(expected) || !std::isfinite(got))
        return got == expected;
    return std::fabs(got - expected) <= tolerance;
}

// The meter's readings against libebur128's on the same frames, damage made silence for
// the library: integrated, range, the highest momentary and short-term, and the true
// peak. Empty when they agree, else what differs.
QString differenceFromLibrary(const std::vector<float> &frames, unsigned channels, unsigned long rate,
                              LoudnessMeter::History history)
{
    const std::vector<float> clean = cleaned(frames);
    const std::size_t length = frames.size() / channels;

    LoudnessMeter meter(channels, rate, history);
    if (!meter.isValid())
        return QStringLiteral("no meter");
    const std::vector<std::size_t> sizes = blockSizes(9);
    std::size_t turn = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t count = std::min(sizes[turn++ % sizes.size()], length - at);
        meter.addInterleaved(frames.data() + at * channels, count);
        at += count;
    }
    const LoudnessReading got = meter.reading();

    // The library in whole 100 ms steps, asked for momentary and short-term after each.
    const int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK
        | (history == LoudnessMeter::History::Bounded ? EBUR128_MODE_HISTOGRAM : 0);
    State library = reference(channels, rate, mode);
    if (!library)
        return QStringLiteral("no library state");
    const std::size_t step = (rate + 5) / 10;
    double maxMomentary = -HUGE_VAL;
    double maxShortTerm = -HUGE_VAL;
    for (std::size_t at = 0; at < length; at += step) {
        const std::size_t count = std::min(step, length - at);
        ebur128_add_frames_float(library.get(), clean.data() + at * channels, count);
        if (count < step)
            break;
        double momentary = -HUGE_VAL, shortTerm = -HUGE_VAL;
        ebur128_loudness_momentary(library.get(), &momentary);
        ebur128_loudness_shortterm(library.get(), &shortTerm);
        maxMomentary = std::max(maxMomentary, momentary);
        maxShortTerm = std::max(maxShortTerm, shortTerm);
    }
    double integrated = -HUGE_VAL, range = 0.0, truePeak = 0.0;
    ebur128_loudness_global(library.get(), &integrated);
    ebur128_loudness_range(library.get(), &range);
    for (unsigned c = 0; c < channels; ++c) {
        double peak = 0.0;
        ebur128_true_peak(library.get(), c, &peak);
        truePeak = std::max(truePeak, peak);
    }
    // The meter shows nothing under the absolute gate, where the library reads on.
    const auto gated = [](double lufs) { return lufs >= -70.0 ? lufs : -HUGE_VAL; };
    if (!std::isfinite(integrated))
        range = -HUGE_VAL;

    // Every block kept: the same sums in another order. Bins: a block on a bin's edge may
    // fall on its other side.
    const bool whole = history == LoudnessMeter::History::Whole;
    const double loudnessTolerance = whole ? 1e-6 : 0.05;
    const double rangeTolerance = whole ? 1e-6 : 0.1;
    const QString where = QStringLiteral("I %1/%2, LRA %3/%4, max M %5/%6, max S %7/%8, TP %9/%10")
                              .arg(got.integrated).arg(integrated).arg(got.range).arg(range)
                              .arg(got.maxMomentary).arg(gated(maxMomentary)).arg(got.maxShortTerm)
                              .arg(gated(maxShortTerm)).arg(got.maxTruePeak).arg(dB(truePeak));
    const bool same = near(got.integrated, integrated, loudnessTolerance) && near(got.range, range, rangeTolerance)
        && near(got.maxMomentary, gated(maxMomentary), 1e-6) && near(got.maxShortTerm, gated(maxShortTerm), 1e-6)
        && got.maxTruePeak == dB(truePeak);
    return same ? QString() : where;
}


// EBU Tech 3341 and 3342 programmes: 1 kHz tones, one level per channel (dBFS, peak; NaN for
// silence) in each part.
struct Part
{
    std::vector<double> levels;
    double seconds;
};

std::vector<float> tones(const std::vector<Part> &parts, unsigned long rate, int repeat = 1)
{
    std::vector<float> frames;
    std::size_t frame = 0;
    for (int r = 0; r < repeat; ++r)
        for (const Part &part : parts) {
            const std::size_t length = std::size_t(std::lround(part.seconds * double(rate)));
            for (std::size_t i = 0; i < length; ++i, ++frame) {
                const double wave = std::sin(2.0 * M_PI * 1000.0 * double(frame) / double(rate));
                for (double dBFS : part.levels)
                    frames.push_back(std::isnan(dBFS) ? 0.0f : float(std::pow(10.0, dBFS / 20.0) * wave));
            }
        }
    return frames;
}

// Tech 3341 cases 15 to 19: a stereo sine at fs/divisor, with 10 ms fades.
std::vector<float> truePeakTone(unsigned long rate, double divisor, double amplitude, double phaseDegrees)
{
    const std::size_t length = rate;
    const std::size_t fade = rate / 100;
    std::vector<float> frames;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t edge = std::min(i, length - 1 - i);
        const double envelope = edge < fade ? 0.5 - 0.5 * std::cos(M_PI * double(edge) / double(fade)) : 1.0;
        const float sample = float(envelope * amplitude
                                   * std::sin(2.0 * M_PI * double(i) / divisor + phaseDegrees * M_PI / 180.0));
        frames.push_back(sample);
        frames.push_back(sample);
    }
    return frames;
}

} // namespace

Q_DECLARE_METATYPE(Signal)
Q_DECLARE_METATYPE(TruePeakInterpolator::Kernel)
Q_DECLARE_METATYPE(LoudnessMeter::History)

class TestLoudnessEngine : public QObject
{
    Q_OBJECT

private slots:
    void kWeightingIsThePublishedFilter();
    void truePeakIsTheLibrarysToTheBit_data();
    void truePeakIsTheLibrarysToTheBit();
    void readingsAreTheLibrarys_data();
    void readingsAreTheLibrarys();
    void ebuCasesReadAsTheLibrary_data();
    void ebuCasesReadAsTheLibrary();
};

// ITU-R BS.1770-4, Tables 1 and 2: the two stages at 48 kHz.
void TestLoudnessEngine::kWeightingIsThePublishedFilter()
{
    const double shelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
    const double shelfA[3] = {1.0, -1.69065929318241, 0.73248077421585};
    const double passB[3] = {1.0, -2.0, 1.0};
    const double passA[3] = {1.0, -1.99004745483398, 0.99007225036621};
    double b[5] = {}, a[5] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            b[i + j] += shelfB[i] * passB[j];
            a[i + j] += shelfA[i] * passA[j];
        }
    const KWeighting k = kWeightingFor(48000);
    for (int i = 0; i < 5; ++i) {
        QVERIFY2(std::fabs(k.b[size_t(i)] - b[i]) < 1e-9, qPrintable(QStringLiteral("b%1: %2 against %3").arg(i).arg(k.b[size_t(i)], 0, 'g', 15).arg(b[i], 0, 'g', 15)));
        QVERIFY2(std::fabs(k.a[size_t(i)] - a[i]) < 1e-9, qPrintable(QStringLiteral("a%1: %2 against %3").arg(i).arg(k.a[size_t(i)], 0, 'g', 15).arg(a[i], 0, 'g', 15)));
    }
}

void TestLoudnessEngine::truePeakIsTheLibrarysToTheBit_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned long>("rate");
    QTest::addColumn<TruePeakInterpolator::Kernel>("kernel");

    using K = TruePeakInterpolator::Kernel;
    for (K kernel : {K::Fastest, K::Baseline}) {
        const char *kernelName = kernel == K::Fastest ? (TruePeakInterpolator::hasAvx() ? "AVX" : "fastest")
                                                      : "SSE2";
        for (unsigned long rate : {44100ul, 48000ul, 96000ul, 192000ul})
            for (Signal signal : {Signal::Programme, Signal::QuarterRate, Signal::Impulses, Signal::Denormal})
                QTest::addRow("%s, %s, %lu Hz, stereo", kernelName, signalName(signal), rate)
                    << signal << 2u << rate << kernel;
        for (unsigned channels : {1u, 3u, 8u})
            QTest::addRow("%s, programme, 48000 Hz, %u channels", kernelName, channels)
                << Signal::Programme << channels << 48000ul << kernel;
    }
}

// Block by block and channel by channel, the same float as libebur128's prev_true_peak.
void TestLoudnessEngine::truePeakIsTheLibrarysToTheBit()
{
    QFETCH(Signal, signal);
    QFETCH(unsigned, channels);
    QFETCH(unsigned long, rate);
    QFETCH(TruePeakInterpolator::Kernel, kernel);

    const std::vector<float> frames = synthesise(signal, channels, rate, 1.5, 11);
    TruePeakInterpolator interpolator(channels, rate, kernel);
    State library = reference(channels, rate, EBUR128_MODE_TRUE_PEAK);
    QVERIFY(library);
    const std::vector<std::size_t> sizes = blockSizes(3);
    std::vector<float> peaks(channels);
    const std::size_t length = frames.size() / channels;
    std::size_t turn = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t count = std::min(sizes[turn++ % sizes.size()], length - at);
        const float *block = frames.data() + at * channels;
        interpolator.process(block, count, peaks.data());
        ebur128_add_frames_float(library.get(), block, count);
        for (unsigned c = 0; c < channels; ++c) {
            double expected = 0.0;
            ebur128_prev_true_peak(library.get(), c, &expected);
            if (double(peaks[c]) != expected)
                QFAIL(qPrintable(QStringLiteral("frame %1, channel %2: %3 against %4")
                                     .arg(at).arg(c).arg(double(peaks[c]), 0, 'g', 17).arg(expected, 0, 'g', 17)));
        }
        at += count;
    }
}

void TestLoudnessEngine::readingsAreTheLibrarys_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned long>("rate");
    QTest::addColumn<LoudnessMeter::History>("history");
    QTest::addColumn<double>("seconds");

    using H = LoudnessMeter::History;
    for (H history : {H::Whole, H::Bounded}) {
        const char *kept = history == H::Whole ? "every block" : "histogram";
        for (unsigned long rate : {44100ul, 48000ul, 96000ul, 192000ul})
            QTest::addRow("programme, %lu Hz, stereo, %s", rate, kept) << Signal::Programme << 2u << rate << history << 40.0;
        for (unsigned channels : {1u, 5u, 6u})
            QTest::addRow("programme, 48000 Hz, %u channels, %s", channels, kept)
                << Signal::Programme << channels << 48000ul << history << 20.0;
        QTest::addRow("tones, 44100 Hz, stereo, %s", kept) << Signal::Tones << 2u << 44100ul << history << 60.3;
        QTest::addRow("damaged, 48000 Hz, stereo, %s", kept) << Signal::Damaged << 2u << 48000ul << history << 20.0;
        QTest::addRow("denormal, 48000 Hz, stereo, %s", kept) << Signal::Denormal << 2u << 48000ul << history << 20.0;
        QTest::addRow("impulses, 48000 Hz, stereo, %s", kept) << Signal::Impulses << 2u << 48000ul << history << 10.0;
    }
}

// Integrated, range, the highest momentary and short-term, and the true peak.
void TestLoudnessEngine::readingsAreTheLibrarys()
{
    QFETCH(Signal, signal);
    QFETCH(unsigned, channels);
    QFETCH(unsigned long, rate);
    QFETCH(LoudnessMeter::History, history);
    QFETCH(double, seconds);

    const QString difference = differenceFromLibrary(synthesise(signal, channels, rate, seconds, 5), channels, rate,
                                                     history);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

namespace {

constexpr unsigned long EbuRate = 48000;

struct EbuCase
{
    const char *name;
    unsigned channels;
    std::function<std::vector<float>()> frames; // made when the row runs: some are long
};

const std::vector<EbuCase> &ebuCases()
{
    const auto stereo = [](double dBFS, double seconds) { return Part{{dBFS, dBFS}, seconds}; };
    const auto steps = [](std::vector<Part> parts, int repeat = 1) {
        return [parts, repeat] { return tones(parts, EbuRate, repeat); };
    };
    const auto tone = [](double divisor, double amplitude, double phase) {
        return [=] { return truePeakTone(EbuRate, divisor, amplitude, phase); };
    };
    static const std::vector<EbuCase> cases{
        {"3341 case 1", 2, steps({stereo(-23.0, 20.0)})},
        {"3341 case 2", 2, steps({stereo(-33.0, 20.0)})},
        {"3341 case 3", 2, steps({stereo(-36.0, 10.0), stereo(-23.0, 60.0), stereo(-36.0, 10.0)})},
        {"3341 case 4", 2, steps({stereo(-72.0, 10.0), stereo(-36.0, 10.0), stereo(-23.0, 60.0), stereo(-36.0, 10.0),
                                  stereo(-72.0, 10.0)})},
        {"3341 case 5", 2, steps({stereo(-26.0, 20.0), stereo(-20.0, 20.1), stereo(-26.0, 20.0)})},
        {"3341 case 6", 5, steps({{{-28.0, -28.0, -24.0, -30.0, -30.0}, 20.0}})},
        {"3341 case 9", 2, steps({stereo(-20.0, 1.34), stereo(-30.0, 1.66)}, 5)},
        {"3341 case 12", 2, steps({stereo(-20.0, 0.18), stereo(-30.0, 0.22)}, 25)},
        {"3341 case 15", 2, tone(4.0, 0.5, 0.0)},
        {"3341 case 16", 2, tone(4.0, 0.5, 45.0)},
        {"3341 case 17", 2, tone(6.0, 0.5, 60.0)},
        {"3341 case 18", 2, tone(8.0, 0.5, 67.5)},
        {"3341 case 19", 2, tone(4.0, 1.41, 45.0)},
        {"3342 case 1", 2, steps({stereo(-20.0, 20.0), stereo(-30.0, 20.0)})},
        {"3342 case 2", 2, steps({stereo(-20.0, 20.0), stereo(-15.0, 20.0)})},
        {"3342 case 3", 2, steps({stereo(-40.0, 20.0), stereo(-20.0, 20.0)})},
        {"3342 case 4", 2, steps({stereo(-50.0, 20.0), stereo(-35.0, 20.0), stereo(-20.0, 20.0), stereo(-35.0, 20.0),
                                  stereo(-50.0, 20.0)})},
    };
    return cases;
}

} // namespace

// Every block kept, to the last digit; the histogram's readings are held to the published
// figures by tst_loudness, and to the library's on random programme above.
void TestLoudnessEngine::ebuCasesReadAsTheLibrary_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < ebuCases().size(); ++i)
        QTest::addRow("%s", ebuCases()[i].name) << int(i);
}

void TestLoudnessEngine::ebuCasesReadAsTheLibrary()
{
    QFETCH(int, index);

    const EbuCase &c = ebuCases()[std::size_t(index)];
    const QString difference = differenceFromLibrary(c.frames(), c.channels, EbuRate, LoudnessMeter::History::Whole);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

LEVMARK_TEST_MAIN(TestLoudnessEngine)
#include "tst_loudnessengine.moc"
