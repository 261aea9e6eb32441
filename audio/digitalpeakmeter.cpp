#include "digitalpeakmeter.h"

#include "sampledamage.h"


#include <algorithm>
#include <cmath>

namespace {

constexpr double DefaultRate = 48000.0;
constexpr double LowestRate = 8000.0;
constexpr double HighestRate = 768000.0;
// Below -200 dBFS the meter is silent, so long silence never takes it into denormals.
constexpr double SilentBelow = 1e-10;

double rateOf(double sampleRate)
{
    return std::isfinite(sampleRate) ? std::clamp(sampleRate, LowestRate, HighestRate) : DefaultRate;
}

double releasePerSample(double rate)
{
    return std::pow(10.0, -DigitalPeakReturn::ReturndB / (20.0 * DigitalPeakReturn::ReturnSeconds * rate));
}

} // namespace

SamplePeakMeter::SamplePeakMeter(double sampleRate) : m_release(releasePerSample(rateOf(sampleRate))) {}

void SamplePeakMeter::process(const float *samples, std::size_t count, std::size_t stride)
{
    const std::uint32_t damage = sampledamage::damageBits();
    double level = m_level;
    double peak = m_peak;
    for (std::size_t i = 0; i < count; ++i) {
        level = std::max(double(sampledamage::rectified(samples[i * stride], damage)), level * m_release);
        peak = std::max(peak, level);
    }
    m_level = level < SilentBelow ? 0.0 : level;
    m_peak = peak;
}

float SamplePeakMeter::takePeak()
{
    const float taken = float(m_peak);
    m_peak = m_level;
    return taken;
}

float SamplePeakMeter::reading() const
{
    return float(m_level);
}

void SamplePeakMeter::reset()
{
    m_level = 0.0;
    m_peak = 0.0;
}

TruePeakMeter::TruePeakMeter(double sampleRate)
    : m_interpolator(1, (unsigned long)std::lround(rateOf(sampleRate))),
      m_release(releasePerSample(double(std::lround(rateOf(sampleRate))))),
      m_sliceRelease(std::pow(m_release, double(SliceSamples)))
{
}

void TruePeakMeter::process(const float *samples, std::size_t count, std::size_t stride)
{
    const std::uint32_t damage = sampledamage::damageBits();
    double level = m_level;
    double peak = m_peak;
    for (std::size_t at = 0; at < count; at += SliceSamples) {
        const std::size_t take = std::min(SliceSamples, count - at);
        // A NaN would stay in the interpolator's history for good: damage goes in as 0.
        for (std::size_t i = 0; i < take; ++i)
            m_slice[i] = sampledamage::cleaned(samples[(at + i) * stride], damage);
        float interpolated = 0.0f;
        m_interpolator.process(m_slice, take, &interpolated);
        double slicePeak = interpolated;
        if (!(slicePeak >= 0.0 && slicePeak < double(sampledamage::DamagedAbove)))
            slicePeak = 0.0;
        const double fallen = level * (take == SliceSamples ? m_sliceRelease : std::pow(m_release, double(take)));
        level = std::max(slicePeak, fallen);
        peak = std::max(peak, level);
    }
    m_level = level < SilentBelow ? 0.0 : level;
    m_peak = peak;
}

float TruePeakMeter::takePeak()
{
    const float taken = float(m_peak);
    m_peak = m_level;
    return taken;
}

float TruePeakMeter::reading() const
{
    return float(m_level);
}

void TruePeakMeter::reset()
{
    m_interpolator.reset();
    m_level = 0.0;
    m_peak = 0.0;
}
