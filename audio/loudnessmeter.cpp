#include "loudnessmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int LoudnessModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA;
constexpr unsigned long SliceMilliseconds = 100;
// Frames cleaned of damage at a time, so a damaged block needs no buffer of its own size.
constexpr std::size_t CleanFrames = 4096;

// BS.1770: loudness is -0.691 dB plus the weighted mean square in dB.
double energyOf(double lufs)
{
    return lufs == -HUGE_VAL || std::isnan(lufs) ? 0.0 : std::pow(10.0, (lufs + 0.691) / 10.0);
}

// ITU-R BS.1770-4's absolute gate. A block below it is as good as silence, and denormal
// input read -994 LUFS where it would be shown.
constexpr double AbsoluteGateLufs = -70.0;

double lufsOf(double energy)
{
    const double lufs = energy > 0.0 ? -0.691 + 10.0 * std::log10(energy) : -HUGE_VAL;
    return lufs >= AbsoluteGateLufs ? lufs : -HUGE_VAL;
}

double dBOf(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

bool isDamaged(float sample)
{
    return !(std::fabs(sample) <= LoudnessMeter::DamagedAbove);
}

// The highest |sample|'s bits, as whole numbers the compiler can take four at a time:
// without the sign a float's bits order as its magnitude does, and NaN and infinity lie
// above every finite float's. One pass tells both damage and the sample peak.
std::int32_t topBits(const float *samples, std::size_t count)
{
    std::int32_t top = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        top = std::max(top, std::int32_t(bits & 0x7FFFFFFF));
    }
    return top;
}

bool isDamagedBits(std::int32_t bits)
{
    std::int32_t limit;
    std::memcpy(&limit, &LoudnessMeter::DamagedAbove, sizeof limit);
    return bits > limit;
}

// The sample peak of undamaged samples' top bits.
double peakOfBits(std::int32_t bits)
{
    float peak;
    std::memcpy(&peak, &bits, sizeof peak);
    return peak;
}

int libraryChannel(LoudnessMeter::Channel role)
{
    switch (role) {
    case LoudnessMeter::Channel::Unused: return EBUR128_UNUSED;
    case LoudnessMeter::Channel::Left: return EBUR128_LEFT;
    case LoudnessMeter::Channel::Right: return EBUR128_RIGHT;
    case LoudnessMeter::Channel::Centre: return EBUR128_CENTER;
    case LoudnessMeter::Channel::LeftSurround: return EBUR128_LEFT_SURROUND;
    case LoudnessMeter::Channel::RightSurround: return EBUR128_RIGHT_SURROUND;
    case LoudnessMeter::Channel::DualMono: return EBUR128_DUAL_MONO;
    }
    return EBUR128_UNUSED;
}

std::vector<LoudnessMeter::Channel> defaultRoles(unsigned channels)
{
    using C = LoudnessMeter::Channel;
    std::vector<C> roles;
    if (channels < 6)
        roles = {C::Left, C::Right, C::Centre, C::LeftSurround, C::RightSurround};
    else
        roles = {C::Left, C::Right, C::Centre, C::Unused, C::LeftSurround, C::RightSurround};
    roles.resize(channels, C::Left);
    return roles;
}

} // namespace

double TruePeak::interpolatorGain(unsigned long sampleRate)
{
    // The filter libebur128 builds in interp_create(), coefficient for coefficient,
    // leaving out those it leaves out.
    constexpr unsigned Taps = 49;
    constexpr double Dropped = 0.000001;
    const unsigned factor = sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
    if (factor == 1)
        return 1.0; // no interpolator: the true peak is the sample peak
    std::array<double, 4> sums{};
    for (unsigned j = 0; j < Taps; ++j) {
        const double m = double(j) - double(Taps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs(m) > Dropped)
            c = std::sin(m * M_PI / factor) / (m * M_PI / factor);
        c *= 0.5 * (1 - std::cos(2 * M_PI * j / (Taps - 1)));
        if (std::fabs(c) > Dropped)
            sums[j % factor] += std::fabs(c);
    }
    // Its sum is a double rounded to a float (2^-24), and ours may differ in the last bit.
    constexpr double Rounding = 1.0 + 1e-6;
    return *std::max_element(sums.begin(), sums.end()) * Rounding;
}

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned long sampleRate, History history, Measures measures)
    : m_channels(channels)
    , m_rate(sampleRate)
    , m_history(history)
    , m_measures(measures)
    , m_lastTruePeak(-HUGE_VAL)
{
    if (channels < 1 || channels > MaxChannels || sampleRate < LowestRate || sampleRate > HighestRate)
        return;
    m_roles = defaultRoles(channels);
    m_framesPerSlice = std::size_t(sampleRate * SliceMilliseconds / 1000);
    m_gain = TruePeak::interpolatorGain(sampleRate);
    if (createStates())
        m_clean.resize(CleanFrames * channels);
}

LoudnessMeter::~LoudnessMeter()
{
    if (m_loudness)
        ebur128_destroy(&m_loudness);
    if (m_truePeak)
        ebur128_destroy(&m_truePeak);
}

// The loudness needs every block; the true peak only those that could matter, so it has
// a state of its own.
bool LoudnessMeter::createStates()
{
    if (m_loudness)
        ebur128_destroy(&m_loudness);
    if (m_truePeak)
        ebur128_destroy(&m_truePeak);
    if (m_measures == Measures::Everything)
        m_loudness = ebur128_init(m_channels, m_rate,
                                  LoudnessModes | (m_history == History::Bounded ? EBUR128_MODE_HISTOGRAM : 0));
    m_truePeak = ebur128_init(m_channels, m_rate, EBUR128_MODE_TRUE_PEAK);
    if (!isValid()) {
        if (m_loudness)
            ebur128_destroy(&m_loudness);
        if (m_truePeak)
            ebur128_destroy(&m_truePeak);
        return false;
    }
    // libebur128 takes the true peak of every channel whatever its role; with none, the
    // true-peak state is spared the K-weighting.
    for (unsigned c = 0; c < m_channels; ++c) {
        ebur128_set_channel(m_truePeak, c, EBUR128_UNUSED);
        if (m_loudness)
            ebur128_set_channel(m_loudness, c, libraryChannel(m_roles[c]));
    }
    m_framesInSlice = 0;
    m_maxTruePeak = 0.0;
    m_quietFed = 0;
    m_behind = false;
    m_kept.assign(KeptFrames * m_channels, 0.0f);
    return true;
}

bool LoudnessMeter::isValid() const
{
    return m_truePeak && (m_loudness || m_measures == Measures::TruePeakOnly);
}

bool LoudnessMeter::setChannel(unsigned index, Channel role)
{
    if (!isValid() || index >= m_channels)
        return false;
    m_roles[index] = role;
    return !m_loudness || ebur128_set_channel(m_loudness, index, libraryChannel(role)) == EBUR128_SUCCESS;
}

void LoudnessMeter::setTruePeakThreshold(double dBTP)
{
    const double threshold = std::isnan(dBTP) ? HUGE_VAL : std::pow(10.0, dBTP / 20.0);
    // What was quiet under a higher threshold may not be under this one: the interpolator
    // must be fed quiet frames again before a block is left out.
    if (threshold < m_threshold)
        m_quietFed = 0;
    m_threshold = threshold;
}

void LoudnessMeter::addInterleaved(const float *frames, std::size_t frameCount)
{
    if (!isValid() || !frames)
        return;
    double lastPeak = 0.0;
    const std::int32_t top = topBits(frames, frameCount * m_channels);
    if (!isDamagedBits(top)) {
        feedLoudness(frames, frameCount);
        lastPeak = feedTruePeak(frames, frameCount, peakOfBits(top));
    } else {
        for (std::size_t done = 0; done < frameCount; done += CleanFrames) {
            const std::size_t count = std::min(CleanFrames, frameCount - done);
            const float *from = frames + done * m_channels;
            for (std::size_t i = 0; i < count * m_channels; ++i)
                m_clean[i] = isDamaged(from[i]) ? 0.0f : from[i];
            feedLoudness(m_clean.data(), count);
            const double samplePeak = peakOfBits(topBits(m_clean.data(), count * m_channels));
            lastPeak = std::max(lastPeak, feedTruePeak(m_clean.data(), count, samplePeak));
        }
    }
    m_lastTruePeak = dBOf(lastPeak);
}

void LoudnessMeter::feedLoudness(const float *frames, std::size_t frameCount)
{
    if (!m_loudness)
        return;
    // Cut at the slice boundaries, so each slice is measured when it is complete.
    while (frameCount > 0) {
        const std::size_t take = std::min(frameCount, m_framesPerSlice - m_framesInSlice);
        ebur128_add_frames_float(m_loudness, frames, take);
        frames += take * m_channels;
        frameCount -= take;
        m_framesInSlice += take;
        if (m_framesInSlice == m_framesPerSlice)
            endSlice();
    }
}

// Once the interpolator holds only quiet samples (KeptFrames fed in a row), quiet blocks
// are left out, and the next block fed gets the stream's last frames before it, so its
// true peak is the one every block fed would give. The only invented join is between
// quiet samples: it stays under a level never above the maximum, and changes nothing.
// Returns the block's true peak, or for a block left out its sample peak (linear).
double LoudnessMeter::feedTruePeak(const float *frames, std::size_t frameCount, double samplePeak)
{
    // No interpolation of a quiet block reaches the threshold or the maximum so far. A
    // true-peak-only meter answers only whether the threshold was reached: its maximum is
    // read by nobody.
    const double level = m_measures == Measures::TruePeakOnly && std::isfinite(m_threshold)
        ? m_threshold
        : std::min(m_threshold, m_maxTruePeak);
    const bool quiet = samplePeak * m_gain < level;
    double peak = samplePeak;
    if (quiet && m_quietFed >= KeptFrames) {
        m_behind = true;
    } else {
        if (m_behind)
            ebur128_add_frames_float(m_truePeak, m_kept.data(), KeptFrames);
        m_behind = false;
        ebur128_add_frames_float(m_truePeak, frames, frameCount);
        peak = 0.0;
        for (unsigned c = 0; c < m_channels; ++c) {
            double channelPeak = 0.0;
            if (ebur128_prev_true_peak(m_truePeak, c, &channelPeak) == EBUR128_SUCCESS)
                peak = std::max(peak, channelPeak);
        }
        m_maxTruePeak = std::max(m_maxTruePeak, peak);
        m_quietFed = quiet ? std::min(KeptFrames, m_quietFed + frameCount) : 0;
    }
    keep(frames, frameCount);
    return peak;
}

void LoudnessMeter::keep(const float *frames, std::size_t frameCount)
{
    const std::size_t take = std::min(frameCount, KeptFrames);
    const std::size_t stay = KeptFrames - take;
    std::copy(m_kept.begin() + std::ptrdiff_t((KeptFrames - stay) * m_channels), m_kept.end(), m_kept.begin());
    std::copy(frames + (frameCount - take) * m_channels, frames + frameCount * m_channels,
              m_kept.begin() + std::ptrdiff_t(stay * m_channels));
}

void LoudnessMeter::endSlice()
{
    m_framesInSlice = 0;
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_window(m_loudness, SliceMilliseconds, &lufs) != EBUR128_SUCCESS)
        lufs = -HUGE_VAL;
    m_newest = (m_newest + 1) % SlicesPerShortTerm;
    m_sliceEnergy[size_t(m_newest)] = energyOf(lufs);

    // Summed afresh each time (34 additions per 100 ms): a running sum would drift.
    double momentary = 0.0;
    double shortTerm = 0.0;
    for (int age = 0; age < SlicesPerShortTerm; ++age) {
        const double energy = m_sliceEnergy[size_t((m_newest - age + SlicesPerShortTerm) % SlicesPerShortTerm)];
        shortTerm += energy;
        if (age < SlicesPerMomentary)
            momentary += energy;
    }
    m_momentaryEnergy = momentary / SlicesPerMomentary;
    m_shortTermEnergy = shortTerm / SlicesPerShortTerm;
    m_maxMomentaryEnergy = std::max(m_maxMomentaryEnergy, m_momentaryEnergy);
    m_maxShortTermEnergy = std::max(m_maxShortTermEnergy, m_shortTermEnergy);
}

LoudnessReading LoudnessMeter::reading() const
{
    LoudnessReading result{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, 0.0, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    if (!isValid())
        return result;
    result.momentary = lufsOf(m_momentaryEnergy);
    result.shortTerm = lufsOf(m_shortTermEnergy);
    result.maxMomentary = lufsOf(m_maxMomentaryEnergy);
    result.maxShortTerm = lufsOf(m_maxShortTermEnergy);

    double integrated = -HUGE_VAL;
    if (m_loudness && ebur128_loudness_global(m_loudness, &integrated) == EBUR128_SUCCESS
        && !std::isnan(integrated))
        result.integrated = integrated;
    double range = 0.0;
    if (m_loudness && ebur128_loudness_range(m_loudness, &range) == EBUR128_SUCCESS && std::isfinite(range))
        result.range = range;
    // No range before anything was measured, like the other figures.
    if (!std::isfinite(result.integrated))
        result.range = -HUGE_VAL;
    double truePeak = 0.0;
    for (unsigned c = 0; c < m_channels; ++c) {
        double peak = 0.0;
        if (ebur128_true_peak(m_truePeak, c, &peak) == EBUR128_SUCCESS)
            truePeak = std::max(truePeak, peak);
    }
    result.maxTruePeak = dBOf(truePeak);
    return result;
}

void LoudnessMeter::reset()
{
    if (!isValid())
        return;
    // Everything starts again as in a new meter: windows that still held programme from
    // before the reset would carry it into the new maxima.
    createStates();
    m_sliceEnergy.fill(0.0);
    m_momentaryEnergy = m_shortTermEnergy = 0.0;
    m_maxMomentaryEnergy = m_maxShortTermEnergy = 0.0;
    m_lastTruePeak = -HUGE_VAL;
}
