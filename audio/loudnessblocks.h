#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The blocks a programme's loudness is gated on, as ITU-R BS.1770 (integrated loudness:
// 400 ms blocks, absolute gate -70 LUFS, relative gate -10 LU) and EBU Tech 3342 (loudness
// range: 3 s blocks, relative gate -20 LU, the 10th to the 95th percentile) define them.
// The arithmetic, rounding and percentiles are libebur128's, so both read the same.
class LoudnessBlocks
{
public:
    // Whole keeps every block's energy, as a file measurement can afford, to the last
    // digit. Bounded counts them in 1000 bins of 0.1 LU from -70 to +30 LUFS: a live meter
    // runs for weeks in the same memory, each reading within 0.05 LU.
    enum class Keep { Whole, Bounded };

    explicit LoudnessBlocks(Keep keep);

    // A block's mean square, K-weighted and summed over the channels by their weights.
    // Blocks under the absolute gate are not kept.
    void add(double energy);
    void clear();

    // LUFS; -HUGE_VAL with no block above the gates.
    double integrated() const;
    // LU; 0 with no block above the gates.
    double range() const;

    static double loudnessOf(double energy); // LUFS, -0.691 dB plus the energy in dB
    static double absoluteGate();            // the energy of -70 LUFS

private:
    Keep m_keep;
    std::vector<double> m_energies;
    std::vector<unsigned long> m_bins;
};
