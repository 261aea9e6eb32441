#include "truepeakinterpolator.h"

#include "flushtozero.h"
#include "truepeakkernels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr unsigned Taps = 49;
// libebur128 leaves out every tap smaller than this: the sinc's zeros and the window's ends.
constexpr double Dropped = 0.000001;

// Tap j of the filter, as libebur128's interp_create() computes it, operation for operation.
double tap(unsigned j, unsigned factor)
{
    const double m = double(j) - double(Taps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > Dropped)
        c = std::sin(m * M_PI / factor) / (m * M_PI / factor);
    c *= 0.5 * (1 - std::cos(2 * M_PI * j / (Taps - 1)));
    return c;
}

} // namespace

unsigned TruePeakInterpolator::factorFor(unsigned long sampleRate)
{
    return sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
}

double TruePeakInterpolator::gainFor(unsigned long sampleRate)
{
    const unsigned factor = factorFor(sampleRate);
    if (factor == 1)
        return 1.0; // no interpolation: the true peak is the sample peak
    std::vector<double> sums(factor, 0.0);
    for (unsigned j = 0; j < Taps; ++j) {
        const double c = tap(j, factor);
        if (std::fabs(c) > Dropped)
            sums[j % factor] += std::fabs(c);
    }
    // Each output is rounded to a float (2^-24), which may round it up.
    constexpr double Rounding = 1.0 + 1e-6;
    return *std::max_element(sums.begin(), sums.end()) * Rounding;
}

bool TruePeakInterpolator::hasAvx()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
#else
    return false;
#endif
}

TruePeakInterpolator::TruePeakInterpolator(unsigned channels, unsigned long sampleRate, Kernel kernel)
    : m_channels(channels), m_factor(factorFor(sampleRate)), m_avx(kernel == Kernel::Fastest && hasAvx())
{
    if (m_factor == 1)
        return;
    // Phase f takes taps f, f + factor, ...: tap j meets the sample j / factor frames back.
    // One phase keeps a single tap of exactly 1 (the sinc's centre): its output is the
    // input itself, delayed, and costs nothing. Every other phase has a tap at each delay
    // 0 .. m_taps - 1.
    std::vector<std::vector<double>> phases(m_factor);
    for (unsigned j = 0; j < Taps; ++j) {
        const double c = tap(j, m_factor);
        if (std::fabs(c) > Dropped) {
            std::vector<double> &phase = phases[j % m_factor];
            phase.resize(j / m_factor, 0.0); // a dropped tap in the middle sums as a zero would
            phase.push_back(c);
        }
    }
    std::vector<std::vector<double>> computed;
    for (std::vector<double> &phase : phases) {
        const auto nonZero = std::count_if(phase.begin(), phase.end(), [](double c) { return c != 0.0; });
        if (nonZero == 1 && phase.back() == 1.0) {
            m_identity = phase.size() - 1;
            continue;
        }
        m_taps = std::max(m_taps, int(phase.size()));
        computed.push_back(std::move(phase));
    }
    for (std::vector<double> &phase : computed) {
        phase.resize(std::size_t(m_taps), 0.0);
        m_coefficients.insert(m_coefficients.end(), phase.begin(), phase.end());
    }
    m_history = std::max(std::size_t(m_taps - 1), m_identity);
    m_planar.assign(std::size_t(channels) * (m_history + ChunkFrames), 0.0);
}

void TruePeakInterpolator::reset()
{
    std::fill(m_planar.begin(), m_planar.end(), 0.0);
}

// Each channel's chunk after its history, as libebur128 holds them: floats made doubles.
void TruePeakInterpolator::load(const float *frames, std::size_t frameCount)
{
    const std::size_t stride = m_history + ChunkFrames;
    for (unsigned c = 0; c < m_channels; ++c) {
        double *to = m_planar.data() + c * stride + m_history;
        const float *from = frames + c;
        for (std::size_t i = 0; i < frameCount; ++i)
            to[i] = double(from[i * m_channels]);
    }
}

void TruePeakInterpolator::keepHistory(std::size_t frameCount)
{
    const std::size_t stride = m_history + ChunkFrames;
    for (unsigned c = 0; c < m_channels; ++c) {
        double *channel = m_planar.data() + c * stride;
        std::copy(channel + frameCount, channel + frameCount + m_history, channel);
    }
}

void TruePeakInterpolator::process(const float *frames, std::size_t frameCount, float *peaks)
{
    std::fill(peaks, peaks + m_channels, 0.0f);
    if (m_factor == 1) {
        for (std::size_t i = 0; i < frameCount * m_channels; ++i)
            peaks[i % m_channels] = std::max(peaks[i % m_channels], std::fabs(frames[i]));
        return;
    }
    const int phases = int(m_coefficients.size()) / m_taps;
    const std::size_t stride = m_history + ChunkFrames;
    for (std::size_t done = 0; done < frameCount; done += ChunkFrames) {
        const std::size_t count = std::min(ChunkFrames, frameCount - done);
        load(frames + done * m_channels, count);
        for (unsigned c = 0; c < m_channels; ++c) {
            const double *x = m_planar.data() + c * stride + m_history;
            float interpolated;
            {
                // libebur128 interpolates, and rounds each output to a float, with
                // denormal results flushed to zero.
                const FlushToZero flush;
                double highest = m_avx
                    ? truepeakkernels::highestAvx(x, count, m_coefficients.data(), phases, m_taps)
                    : truepeakkernels::highestBaseline(x, count, m_coefficients.data(), phases, m_taps);
                // The phase that is the input itself, delayed.
                for (const double *s = x - m_identity; s < x + count - m_identity; ++s)
                    highest = std::max(highest, std::fabs(*s));
                interpolated = float(highest);
            }
            // The samples' own peak, which libebur128 adds, denormals and all.
            double sampled = 0.0;
            for (const double *s = x; s < x + count; ++s)
                sampled = std::max(sampled, std::fabs(*s));
            peaks[c] = std::max({peaks[c], interpolated, float(sampled)});
        }
        keepHistory(count);
    }
}

void TruePeakInterpolator::skip(const float *frames, std::size_t frameCount)
{
    if (m_factor == 1)
        return;
    // Only the last frames matter to what comes next.
    const std::size_t kept = std::min(frameCount, m_history);
    load(frames + (frameCount - kept) * m_channels, kept);
    keepHistory(kept);
}
