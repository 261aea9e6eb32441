#include "loudnessblocks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int Bins = 1000;

// The bins' lower edges (Bins + 1 of them, the last the top of the highest) and the
// energy each bin stands for, its middle, both in energy.
struct BinTable
{
    std::array<double, Bins + 1> edges;
    std::array<double, Bins> middles;

    BinTable()
    {
        for (int i = 0; i <= Bins; ++i)
            edges[size_t(i)] = std::pow(10.0, (double(i) / 10.0 - 70.0 + 0.691) / 10.0);
        for (int i = 0; i < Bins; ++i)
            middles[size_t(i)] = std::pow(10.0, (double(i) / 10.0 - 69.95 + 0.691) / 10.0);
    }
};

const BinTable &bins()
{
    static const BinTable table;
    return table;
}

std::size_t binOf(double energy)
{
    const auto &edges = bins().edges;
    std::size_t low = 0;
    std::size_t high = Bins;
    do {
        const std::size_t middle = (low + high) / 2;
        if (energy >= edges[middle])
            low = middle;
        else
            high = middle;
    } while (high - low != 1);
    return low;
}

// The first bin whose blocks pass a relative gate at this energy.
std::size_t firstBinFrom(double gate)
{
    if (gate < bins().edges[0])
        return 0;
    std::size_t index = binOf(gate);
    if (gate > bins().middles[index])
        ++index;
    return index;
}

constexpr double RelativeGate = 0.1;       // -10 LU, for the integrated loudness
constexpr double RangeRelativeGate = 0.01; // -20 LU, for the loudness range
constexpr double LowPercentile = 0.10;
constexpr double HighPercentile = 0.95;

} // namespace

LoudnessBlocks::LoudnessBlocks(Keep keep) : m_keep(keep)
{
    if (keep == Keep::Bounded)
        m_bins.assign(Bins, 0);
}

double LoudnessBlocks::loudnessOf(double energy)
{
    return 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

double LoudnessBlocks::absoluteGate()
{
    return bins().edges[0];
}

void LoudnessBlocks::add(double energy)
{
    if (!(energy >= absoluteGate()))
        return;
    if (m_keep == Keep::Whole)
        m_energies.push_back(energy);
    else
        ++m_bins[binOf(energy)];
}

void LoudnessBlocks::clear()
{
    m_energies.clear();
    std::fill(m_bins.begin(), m_bins.end(), 0);
}

double LoudnessBlocks::integrated() const
{
    const auto &middles = bins().middles;
    double sum = 0.0;
    std::size_t count = 0;
    if (m_keep == Keep::Whole) {
        for (double energy : m_energies)
            sum += energy;
        count = m_energies.size();
    } else {
        for (int i = 0; i < Bins; ++i) {
            sum += double(m_bins[size_t(i)]) * middles[size_t(i)];
            count += m_bins[size_t(i)];
        }
    }
    if (count == 0)
        return -HUGE_VAL;
    const double gate = sum / double(count) * RelativeGate;

    sum = 0.0;
    count = 0;
    if (m_keep == Keep::Whole) {
        for (double energy : m_energies)
            if (energy >= gate) {
                sum += energy;
                ++count;
            }
    } else {
        for (std::size_t i = firstBinFrom(gate); i < Bins; ++i) {
            sum += double(m_bins[i]) * middles[i];
            count += m_bins[i];
        }
    }
    if (count == 0)
        return -HUGE_VAL;
    return loudnessOf(sum / double(count));
}

double LoudnessBlocks::range() const
{
    const auto &middles = bins().middles;
    double low = 0.0;
    double high = 0.0;
    if (m_keep == Keep::Whole) {
        if (m_energies.empty())
            return 0.0;
        std::vector<double> sorted = m_energies;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0.0;
        for (double energy : sorted)
            sum += energy;
        const double gate = RangeRelativeGate * (sum / double(sorted.size()));
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), gate);
        const std::size_t count = std::size_t(sorted.end() - first);
        if (count == 0)
            return 0.0;
        high = first[std::ptrdiff_t(double(count - 1) * HighPercentile + 0.5)];
        low = first[std::ptrdiff_t(double(count - 1) * LowPercentile + 0.5)];
    } else {
        std::size_t count = 0;
        double sum = 0.0;
        for (int i = 0; i < Bins; ++i) {
            count += m_bins[size_t(i)];
            sum += double(m_bins[size_t(i)]) * middles[size_t(i)];
        }
        if (count == 0)
            return 0.0;
        const std::size_t from = firstBinFrom(RangeRelativeGate * (sum / double(count)));
        count = 0;
        for (std::size_t i = from; i < Bins; ++i)
            count += m_bins[i];
        if (count == 0)
            return 0.0;
        const std::size_t lowRank = std::size_t(double(count - 1) * LowPercentile + 0.5);
        const std::size_t highRank = std::size_t(double(count - 1) * HighPercentile + 0.5);
        std::size_t seen = 0;
        std::size_t i = from;
        while (seen <= lowRank)
            seen += m_bins[i++];
        low = middles[i - 1];
        while (seen <= highRank)
            seen += m_bins[i++];
        high = middles[i - 1];
    }
    return loudnessOf(high) - loudnessOf(low);
}
