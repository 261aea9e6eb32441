#pragma once

#include "kweighting.h"
#include "loudnessblocks.h"
#include "truepeakinterpolator.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

// Loudness after EBU R 128 on interleaved frames: BS.1770 K-weighting, gating and true peak,
// read as libebur128 reads them (the tests hold both side by side), at a fraction of its cost.
struct LoudnessReading
{
    double momentary, shortTerm, integrated; // LUFS; -inf / NaN-free: use -HUGE_VAL when none
    double range;                            // LU; -HUGE_VAL before anything was measured
    double maxMomentary, maxShortTerm;       // LUFS, since the last reset
    double maxTruePeak;                      // dBTP, over all channels, since the last reset
};

namespace TruePeak {

// The most the true-peak interpolator can raise a signal at this rate (49 taps,
// Hann-windowed sinc, 4x below 96 kHz, 2x below 192 kHz, none above), with room for its
// float rounding. A block whose sample peak times this stays under a level has no true
// peak at or above it.
inline double interpolatorGain(unsigned long sampleRate)
{
    return TruePeakInterpolator::gainFor(sampleRate);
}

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
    // Everything is measured on 100 ms slices: a gating block is the last four, the
    // short-term loudness the last thirty, and a block of the loudness range is taken
    // every ten from the thirtieth on (libebur128's 3 s blocks, 1 s apart).
    static constexpr int SlicesPerMomentary = 4;
    static constexpr int SlicesPerShortTerm = 30;
    static constexpr int SlicesPerRangeBlock = 10;

    // Quiet frames the interpolator must have been fed in a row before a quiet block is
    // left out: at least its history (11 frames at 4x, 23 at 2x), so that no output that
    // still holds a louder sample is skipped.
    static constexpr std::size_t KeptFrames = 32;

    void start();
    void feedLoudness(const float *frames, std::size_t frameCount);
    double feedTruePeak(const float *frames, std::size_t frameCount, double samplePeak);
    void endSlice();

    unsigned m_channels;
    unsigned long m_rate;
    History m_history;
    Measures m_measures;
    bool m_valid = false;
    std::vector<Channel> m_roles;
    std::vector<double> m_weights; // BS.1770's channel weights, 0 for a channel left out
    std::unique_ptr<KWeightingFilter> m_filter; // none for TruePeakOnly
    std::unique_ptr<TruePeakInterpolator> m_truePeak;
    std::unique_ptr<LoudnessBlocks> m_blocks;      // 400 ms gating blocks
    std::unique_ptr<LoudnessBlocks> m_rangeBlocks; // 3 s blocks
    std::vector<double> m_channelSums;            // this slice's squares per channel
    std::vector<float> m_channelPeaks;
    std::size_t m_framesPerSlice = 0;
    std::size_t m_framesInSlice = 0;
    long long m_slices = 0;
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
};
