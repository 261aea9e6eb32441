#pragma once

namespace levmarksim {

// Quasi-peak detector of one channel with the integration of a DIN peak meter: a 10 ms
// tone burst reads 1 dB below the steady tone, a 5 ms burst about 2 dB below.
//
// The rectified signal goes into a peak hold, and the hold through a first-order
// integrator (time constant 4.55 ms, so that 1 - e^(-10/4.55) is -1 dB). The hold has to
// let go at some rate, or no frame could ever read lower than the loudest before it; it
// falls at 40 dB/s, three times the display's own fall-back, so the return the user sees
// is the display's and the simulator adds none. The state runs on from one block to
// the next, so a burst that straddles two frames integrates as one.
class PeakDetector
{
public:
    static constexpr double kIntegrationSeconds = 0.00455;
    static constexpr double kHoldFallDbPerSecond = 40.0;

    explicit PeakDetector(double sampleRate);

    // Feeds `frames` samples, taken every `stride` floats from `samples`; returns the
    // highest integrated level over them, linear, 1.0 being digital full scale.
    double process(const float *samples, long long frames, int stride);

    void reset();

private:
    double m_attack;
    double m_holdFall;
    double m_hold = 0.0;
    double m_level = 0.0;
};

// Linear level to meter dB: 1.0 (0 dBFS) reads fullScaleDb. Silence gives -infinity,
// which a frame carries as the floor.
double linearToMeterDb(double linear, double fullScaleDb);

} // namespace levmarksim
