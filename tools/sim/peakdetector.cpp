#include "peakdetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace levmarksim {

PeakDetector::PeakDetector(double sampleRate)
    : m_attack(1.0 - std::exp(-1.0 / (sampleRate * kAttackSeconds)))
    , m_discharge(std::pow(10.0, -kDischargeDbPerSecond / 20.0 / sampleRate))
{
    // A third of a second of full-scale tone settles the integrator; 1 kHz unless the
    // sample rate is too low to carry it.
    const double frequency = std::min(1000.0, sampleRate / 8.0);
    std::vector<float> tone(size_t(std::max(1.0, sampleRate / 3.0)));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(std::sin(2.0 * M_PI * frequency * double(i) / sampleRate + 0.3));
    const double reading = run(tone.data(), (long long)tone.size(), 1);
    if (reading > 0.0)
        m_gain = 1.0 / reading;
    reset();
}

double PeakDetector::run(const float *samples, long long frames, int stride)
{
    double peak = m_level;
    for (long long i = 0; i < frames; ++i) {
        // A damaged float file can hold NaN or infinity; such a sample counts as silence
        // rather than stopping the meter for good.
        const double sample = samples[i * stride];
        const double rectified = std::isfinite(sample) ? std::fabs(sample) : 0.0;
        if (rectified > m_level)
            m_level += (rectified - m_level) * m_attack;
        else
            m_level *= m_discharge;
        peak = std::max(peak, m_level);
    }
    return peak;
}

double PeakDetector::process(const float *samples, long long frames, int stride)
{
    return run(samples, frames, stride) * m_gain;
}

void PeakDetector::reset()
{
    m_level = 0.0;
}

double linearToMeterDb(double linear, double fullScaleDb)
{
    if (!(linear > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(linear) + fullScaleDb;
}

} // namespace levmarksim
