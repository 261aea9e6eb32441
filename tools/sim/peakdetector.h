#pragma once

namespace levmarksim {

// Quasi-peak detector of one channel with the integration of a DIN peak meter: a 10 ms
// tone burst reads 1 dB below the steady tone, 5 ms about 2.7 dB, 3 ms about 4.7 dB.
//
// It works as the analogue meter does: the rectified signal charges the integrator
// (attack time constant 1.83 ms) only while it is above it, and otherwise the integrator
// discharges. The discharge is there only so that a frame can read lower than the
// loudest one before it: at 30 dB/s it is more than twice as fast as the display's own
// fall-back (13.3 dB/s), so the return the user sees is the display's and the simulator
// adds none. Between the crests of a tone the integrator sags a little, so the gain is
// calibrated, as a meter is, for a steady 1 kHz tone to read its peak. The state runs on
// from one block to the next, so a burst that straddles two frames integrates as one.
class PeakDetector
{
public:
    static constexpr double kAttackSeconds = 0.00183;
    static constexpr double kDischargeDbPerSecond = 30.0;

    explicit PeakDetector(double sampleRate);

    // Feeds `frames` samples, taken every `stride` floats from `samples`; returns the
    // highest level over them (the level at the start included), linear, 1.0 being
    // digital full scale.
    double process(const float *samples, long long frames, int stride);

    void reset();

private:
    double run(const float *samples, long long frames, int stride);

    double m_attack;
    double m_discharge;
    double m_gain = 1.0;
    double m_level = 0.0;
};

// Linear level to meter dB: 1.0 (0 dBFS) reads fullScaleDb. Silence gives -infinity,
// which a frame carries as the floor.
double linearToMeterDb(double linear, double fullScaleDb);

} // namespace levmarksim
