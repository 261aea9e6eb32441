#include "loudnessmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Frames cleaned of damage at a time, so a damaged block needs no buffer of its own size.
constexpr std::size_t CleanFrames = 4096;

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

// BS.1770's weights: the surrounds count 1.41 times, a dual-mono channel twice.
double weightOf(LoudnessMeter::Channel role)
{
    switch (role) {
    case LoudnessMeter::Channel::Unused: return 0.0;
    case LoudnessMeter::Channel::Left:
    case LoudnessMeter::Channel::Right:
    case LoudnessMeter::Channel::Centre: return 1.0;
    case LoudnessMeter::Channel::LeftSurround:
    case LoudnessMeter::Channel::RightSurround: return 1.41;
    case LoudnessMeter::Channel::DualMono: return 2.0;
    }
    return 0.0;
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
    for (Channel role : m_roles)
        m_weights.push_back(weightOf(role));
    // 100 ms rounded as libebur128 rounds it, so that blocks end where its blocks end.
    m_framesPerSlice = std::size_t((sampleRate + 5) / 10);
    m_gain = TruePeak::interpolatorGain(sampleRate);
    m_channelSums.assign(channels, 0.0);
    m_channelPeaks.assign(channels, 0.0f);
    m_clean.resize(CleanFrames * channels);
    m_valid = true;
    start();
}

LoudnessMeter::~LoudnessMeter() = default;

// Everything as in a new meter.
void LoudnessMeter::start()
{
    m_truePeak = std::make_unique<TruePeakInterpolator>(m_channels, m_rate);
    if (m_measures == Measures::Everything) {
        const auto keep = m_history == History::Bounded ? LoudnessBlocks::Keep::Bounded : LoudnessBlocks::Keep::Whole;
        m_filter = std::make_unique<KWeightingFilter>(m_channels, m_rate);
        m_blocks = std::make_unique<LoudnessBlocks>(keep);
        m_rangeBlocks = std::make_unique<LoudnessBlocks>(keep);
    }
    std::fill(m_channelSums.begin(), m_channelSums.end(), 0.0);
    m_framesInSlice = 0;
    m_slices = 0;
    m_maxTruePeak = 0.0;
    m_quietFed = 0;
}

bool LoudnessMeter::isValid() const
{
    return m_valid;
}

bool LoudnessMeter::setChannel(unsigned index, Channel role)
{
    if (!isValid() || index >= m_channels)
        return false;
    // BS.1770 counts a mono programme twice when it is heard on two loudspeakers; a
    // channel of several cannot be.
    if (role == Channel::DualMono && m_channels != 1)
        return false;
    m_roles[index] = role;
    m_weights[index] = weightOf(role);
    return true;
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
    if (!m_filter)
        return;
    // Cut at the slice boundaries, so each slice is measured when it is complete.
    while (frameCount > 0) {
        const std::size_t take = std::min(frameCount, m_framesPerSlice - m_framesInSlice);
        m_filter->process(frames, take, m_channelSums.data());
        frames += take * m_channels;
        frameCount -= take;
        m_framesInSlice += take;
        if (m_framesInSlice == m_framesPerSlice)
            endSlice();
    }
}

// Once the interpolator holds only quiet samples (KeptFrames fed in a row), quiet blocks
// are left out: they only go into its history, so the next block fed gives the true peak
// every block fed would give.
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
    if (quiet && m_quietFed >= KeptFrames) {
        m_truePeak->skip(frames, frameCount);
        return samplePeak;
    }
    m_truePeak->process(frames, frameCount, m_channelPeaks.data());
    double peak = 0.0;
    for (float channelPeak : m_channelPeaks)
        peak = std::max(peak, double(channelPeak));
    m_maxTruePeak = std::max(m_maxTruePeak, peak);
    m_quietFed = quiet ? std::min(KeptFrames, m_quietFed + frameCount) : 0;
    return peak;
}

void LoudnessMeter::endSlice()
{
    double sliceEnergy = 0.0;
    for (unsigned c = 0; c < m_channels; ++c) {
        sliceEnergy += m_weights[c] * m_channelSums[c];
        m_channelSums[c] = 0.0;
    }
    sliceEnergy /= double(m_framesPerSlice);
    m_framesInSlice = 0;
    ++m_slices;
    m_newest = (m_newest + 1) % SlicesPerShortTerm;
    m_sliceEnergy[size_t(m_newest)] = sliceEnergy;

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
    if (m_slices >= SlicesPerMomentary)
        m_blocks->add(m_momentaryEnergy);
    if (m_slices >= SlicesPerShortTerm && (m_slices - SlicesPerShortTerm) % SlicesPerRangeBlock == 0)
        m_rangeBlocks->add(m_shortTermEnergy);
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

    if (m_blocks) {
        result.integrated = m_blocks->integrated();
        // No range before anything was measured, like the other figures.
        if (std::isfinite(result.integrated))
            result.range = m_rangeBlocks->range();
        else
            result.range = -HUGE_VAL;
    } else {
        result.range = -HUGE_VAL;
    }
    result.maxTruePeak = dBOf(m_maxTruePeak);
    return result;
}

void LoudnessMeter::reset()
{
    if (!isValid())
        return;
    // Everything starts again as in a new meter: windows that still held programme from
    // before the reset would carry it into the new maxima.
    start();
    m_sliceEnergy.fill(0.0);
    m_momentaryEnergy = m_shortTermEnergy = 0.0;
    m_maxMomentaryEnergy = m_maxShortTermEnergy = 0.0;
    m_lastTruePeak = -HUGE_VAL;
}
