#pragma once

#include "truepeakinterpolator.h"

#include <cstddef>

// The digital meters of IEC 60268-18: they rise at once to the peak and fall back at a
// steady rate in dB. IEC 60268-18 (2.3): the return time is 1.7 s +/- 0.3 s for 20 dB
// below the reference indication, at an approximately constant speed.
struct DigitalPeakReturn
{
    static constexpr double ReturndB = 20.0;
    static constexpr double ReturnSeconds = 1.7;
    static constexpr double ReturnToleranceSeconds = 0.3;
};

// The sample peak on dBFS: the largest |sample|.
class SamplePeakMeter
{
public:
    explicit SamplePeakMeter(double sampleRate); // 44100..192000
    void process(const float *samples, std::size_t count, std::size_t stride);
    float takePeak();
    float reading() const;
    void reset();

private:
    double m_release;
    double m_level = 0.0;
    double m_peak = 0.0;
};

// The true peak on dBTP: the peak of the signal 4x oversampled as ITU-R BS.1770 (Annex 2)
// defines it, by the loudness meter's interpolator (49 taps: 4x below 96 kHz, 2x below
// 192 kHz, the samples themselves from 192 kHz), in slices of 32 samples: the fall
// starts at the end of the slice a peak is in, at most 0.01 dB late at 44.1 kHz.
class TruePeakMeter
{
public:
    static constexpr std::size_t SliceSamples = 32;

    explicit TruePeakMeter(double sampleRate); // 44100..192000

    void process(const float *samples, std::size_t count, std::size_t stride);
    float takePeak();
    float reading() const;
    void reset();

private:
    TruePeakInterpolator m_interpolator;
    double m_release;      // per sample
    double m_sliceRelease; // per whole slice
    double m_level = 0.0;
    double m_peak = 0.0;
    float m_slice[SliceSamples];
};
