#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The K-weighting of ITU-R BS.1770: a high shelf and a high pass in one fourth-order
// filter, its coefficients derived for any rate as libebur128 derives them.
struct KWeighting
{
    std::array<double, 5> b; // numerator
    std::array<double, 5> a; // denominator, a[0] = 1
};

KWeighting kWeightingFor(unsigned long sampleRate);

// K-weights interleaved frames and sums each channel's squared output: two channels at a
// time in one SSE2 register, in doubles, denormals flushed as libebur128 flushes them.
class KWeightingFilter
{
public:
    KWeightingFilter(unsigned channels, unsigned long sampleRate);

    unsigned channels() const { return m_channels; }
    // Adds each channel's sum of squared K-weighted samples to sums[c].
    void process(const float *frames, std::size_t frameCount, double *sums);
    void reset();

private:
    struct alignas(16) PairState
    {
        double v[4][2]; // v[k][lane]: the filter's state k + 1 samples back
    };

    unsigned m_channels;
    KWeighting m_k;
    std::vector<PairState> m_pairs;
};
