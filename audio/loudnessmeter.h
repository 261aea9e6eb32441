#pragma once

#include <ebur128.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

// Loudness after EBU R 128 on interleaved frames, measured by libebur128 (BS.1770 K-weighting,
// gating, true peak).
struct LoudnessReading
{
    double momentary, shortTerm, integrated; // LUFS; -inf / NaN-free: use -HUGE_VAL when none
    double range;                            // LU; -HUGE_VAL before anything was measured
    double maxMomentary, maxShortTerm;       // LUFS, since the last reset
    double maxTruePeak;                      // dBTP, over all channels, since the last reset
};

namespace TruePeak {

// The most libebur128's true-peak interpolator can raise a signal at this rate: its
// largest sum of |coefficients| over the phases (49 taps, Hann-windowed sinc, 4x below
// 96 kHz, 2x below 192 kHz, none above), with room for its float rounding. A block whose
// sample peak times this stays under a level has no true peak at or above it.
double interpolatorGain(unsigned long sampleRate);

} // namespace TruePeak

class LoudnessMeter
{
public:
    // Where a channel sits, for its weight in the sum (BS.1770): surrounds count 1.41 times.
    enum class Channel { Unused, Left, Right, Centre, LeftSurround, RightSurround, DualMono };

    static constexpr unsigned MaxChannels = 64;
    static constexpr unsigned long LowestRate = 8000;
    static constexpr unsigned long HighestRate = 384000;
    // A sample beyond +60 dBFS, NaN or infinity is damage and counts as silence: one would
    // otherwise poison the filters and the integrated loudness for good.
    static constexpr float DamagedAbove = 1000.0f;

    // What the integrated loudness and its range are gated on. Bounded keeps histograms of
    // 0.1 LU steps: a live meter runs for weeks in the same memory, each reading within
    // 0.05 LU. Whole keeps every block, as a file measurement can afford, to the last digit.
    enum class History { Bounded, Whole };

    // What is measured. A pair whose loudness nobody reads needs only its true peak, for
    // the overload lamp: no gating blocks or slices.
    enum class Measures { Everything, TruePeakOnly };

    // isValid() false on failure
    LoudnessMeter(unsigned channels, unsigned long sampleRate, History history = History::Bounded,
                  Measures measures = Measures::Everything);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    bool isValid() const;
    unsigned channels() const { return m_channels; }
    void addInterleaved(const float *frames, std::size_t frameCount);
    LoudnessReading reading() const; // cheap enough to call 10x a second
    // The highest true peak over all channels of the last addInterleaved, dBTP; -HUGE_VAL
    // for none. Where the true peak was not computed (see setTruePeakThreshold), the
    // sample peak: below the threshold and below the maximum, as the true peak is.
    double lastTruePeak() const { return m_lastTruePeak; }
    void reset(); // integrated, range and the maxima start again (all of it, as a new meter)

    // The overload threshold the true peak is watched for, dBTP; +HUGE_VAL (the default)
    // for none. The oversampling is nearly all of the meter's cost, and it runs only on
    // blocks that could reach the threshold or the maximum since the reset; the maximum
    // and every block's "at or above the threshold" stay exactly as with every block.
    // A TruePeakOnly meter with a threshold answers only "at or above": its maximum then
    // counts only the blocks that could reach the threshold.
    void setTruePeakThreshold(double dBTP);

    // Channel weighting per BS.1770. Defaults: left, right, centre, left surround, right
    // surround; six or more channels are 5.1 as files carry it (L R C LFE Ls Rs), the LFE
    // left out and any further channel counted like a front one.
    bool setChannel(unsigned index, Channel role);

private:
    // Momentary and short-term loudness and their maxima come from 100 ms slices:
    // libebur128 keeps no maxima, and asking it for 3 s of short-term ten times a second
    // would cost more than the whole measurement.
    static constexpr int SlicesPerMomentary = 4;
    static constexpr int SlicesPerShortTerm = 30;

    // The frames kept of the stream's end, to give the interpolator its history back when
    // it is fed again: at least its delay (13 frames at 4x, 25 at 2x).
    static constexpr std::size_t KeptFrames = 32;

    bool createStates();
    void feedLoudness(const float *frames, std::size_t frameCount);
    double feedTruePeak(const float *frames, std::size_t frameCount, double samplePeak);
    void keep(const float *frames, std::size_t frameCount);
    void endSlice();

    unsigned m_channels;
    unsigned long m_rate;
    History m_history;
    Measures m_measures;
    ebur128_state *m_loudness = nullptr; // everything but the true peak; none for TruePeakOnly
    ebur128_state *m_truePeak = nullptr;
    std::vector<Channel> m_roles;
    std::size_t m_framesPerSlice = 0;
    std::size_t m_framesInSlice = 0;
    std::array<double, SlicesPerShortTerm> m_sliceEnergy{}; // newest at m_newest
    int m_newest = SlicesPerShortTerm - 1;
    double m_momentaryEnergy = 0.0;
    double m_shortTermEnergy = 0.0;
    double m_maxMomentaryEnergy = 0.0;
    double m_maxShortTermEnergy = 0.0;
    double m_lastTruePeak;
    std::vector<float> m_clean;

    // Linear, 1 = full scale.
    double m_gain = 1.0;
    double m_threshold = HUGE_VAL;
    double m_maxTruePeak = 0.0;
    std::size_t m_quietFed = 0; // frames, up to KeptFrames
    bool m_behind = false;      // blocks were left out since the interpolator was last fed
    std::vector<float> m_kept;  // the stream's last KeptFrames frames, oldest first
};
