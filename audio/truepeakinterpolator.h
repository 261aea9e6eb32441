#pragma once

#include <cstddef>
#include <vector>

// The true peak of ITU-R BS.1770 (Annex 2): each channel oversampled by a 49-tap
// Hann-windowed sinc, 4x below 96 kHz and 2x below 192 kHz (the samples themselves from
// 192 kHz), and the highest |value| taken. The taps, their rounding and the order of every
// sum are libebur128's, so both give the same peaks to the bit; the arithmetic runs on
// several output samples at once, with AVX where the machine has it.
class TruePeakInterpolator
{
public:
    // Baseline: SSE2 only, which every x86-64 has (tests run both).
    enum class Kernel { Fastest, Baseline };

    TruePeakInterpolator(unsigned channels, unsigned long sampleRate, Kernel kernel = Kernel::Fastest);

    static unsigned factorFor(unsigned long sampleRate);
    // The most the filter can raise a signal at this rate: the largest sum of |taps| over
    // the phases, with room for the float rounding of its output. A block whose sample
    // peak times this stays under a level has no true peak at or above it.
    static double gainFor(unsigned long sampleRate);
    // Whether the AVX kernel runs on this machine.
    static bool hasAvx();

    unsigned channels() const { return m_channels; }

    // Each channel's highest |value| among the outputs of these frames into peaks[c]
    // (linear; with the samples' own peak, as libebur128's prev_true_peak gives it). The
    // frames must be free of NaN and infinity.
    void process(const float *frames, std::size_t frameCount, float *peaks);
    // The frames go into the history, their outputs are not computed.
    void skip(const float *frames, std::size_t frameCount);
    void reset();

private:
    // Frames converted to double per channel at a time, after the history.
    static constexpr std::size_t ChunkFrames = 1024;

    void load(const float *frames, std::size_t frameCount);
    void keepHistory(std::size_t frameCount);

    unsigned m_channels;
    unsigned m_factor;
    bool m_avx;
    std::size_t m_history = 0;  // frames kept before each chunk: the longest delay
    std::size_t m_identity = 0; // the delay of the phase that is the input itself
    int m_taps = 0;             // per computed phase; each uses delays 0 .. m_taps - 1
    std::vector<double> m_coefficients; // per computed phase, m_taps each
    std::vector<double> m_planar;       // per channel: history, then the chunk
};
