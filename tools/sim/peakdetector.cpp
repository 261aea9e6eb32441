#include "peakdetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace levmarksim {

PeakDetector::PeakDetector(double sampleRate)
    : m_attack(1.0 - std::exp(-1.0 / (sampleRate * kIntegrationSeconds)))
    , m_holdFall(std::pow(10.0, -kHoldFallDbPerSecond / 20.0 / sampleRate))
{
}

double PeakDetector::process(const float *samples, long long frames, int stride)
{
    double peak = m_level;
    for (long long i = 0; i < frames; ++i) {
        // A damaged float file can hold NaN or infinity; such a sample counts as silence
        // rather than stopping the meter for good.
        const double sample = samples[i * stride];
        const double rectified = std::isfinite(sample) ? std::fabs(sample) : 0.0;
        m_hold = std::max(rectified, m_hold * m_holdFall);
        m_level += (m_hold - m_level) * m_attack;
        peak = std::max(peak, m_level);
    }
    return peak;
}

void PeakDetector::reset()
{
    m_hold = 0.0;
    m_level = 0.0;
}

double linearToMeterDb(double linear, double fullScaleDb)
{
    if (!(linear > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(linear) + fullScaleDb;
}

} // namespace levmarksim
