#pragma once

// The loops of the true-peak kernels, built once per vector width: each file that includes
// this compiles it for its own instruction set, and nothing here leaves that file.
// Each lane of a vector runs the very sums the scalar loop would, in the same order and
// without fused multiply-adds, so every width gives libebur128's values to the bit.

#include <cstddef>

namespace {

template <typename V>
[[gnu::always_inline]] inline V loaded(const double *from)
{
    V v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline V magnitude(V v)
{
    const V negated = -v;
    return v > negated ? v : negated;
}

// One output at a time, from output `from` on: the vector loops' tail, and any filter
// they are not built for.
[[gnu::always_inline]] inline double highestOneByOne(const double *x, std::size_t from, std::size_t count,
                                                     const double *c, int phases, int taps, double highest)
{
    for (std::size_t n = from; n < count; ++n)
        for (int p = 0; p < phases; ++p) {
            const double *newest = x + n;
            double sum = 0.0;
            for (int t = 0; t < taps; ++t)
                sum += newest[-t] * c[p * taps + t];
            const double m = sum < 0.0 ? -sum : sum;
            highest = m > highest ? m : highest;
        }
    return highest;
}

// Groups of W outputs side by side, every phase at once: Phases x Groups sums in flight
// hide the additions' latency.
template <typename V, int W, int Phases, int Taps, int Groups>
[[gnu::always_inline]] inline double highestOf(const double *x, std::size_t count, const double *c)
{
    V top = {};
    std::size_t n = 0;
    for (; n + std::size_t(W * Groups) <= count; n += std::size_t(W * Groups)) {
        V sums[Phases][Groups] = {};
#pragma GCC unroll 24
        for (int t = 0; t < Taps; ++t) {
            V in[Groups];
            for (int g = 0; g < Groups; ++g)
                in[g] = loaded<V>(x + n + std::size_t(g * W) - t);
            for (int p = 0; p < Phases; ++p)
                for (int g = 0; g < Groups; ++g)
                    sums[p][g] += in[g] * c[p * Taps + t];
        }
        for (int p = 0; p < Phases; ++p)
            for (int g = 0; g < Groups; ++g) {
                const V m = magnitude(sums[p][g]);
                top = m > top ? m : top;
            }
    }
    double highest = 0.0;
    for (int i = 0; i < W; ++i)
        highest = top[i] > highest ? top[i] : highest;
    return highestOneByOne(x, n, count, c, Phases, Taps, highest);
}

template <typename V, int W>
[[gnu::always_inline]] inline double highestAny(const double *x, std::size_t count, const double *c, int phases,
                                                int taps)
{
    // The two filters there are: three phases of 12 taps (4x), one of 24 (2x).
    if (phases == 3 && taps == 12)
        return highestOf<V, W, 3, 12, 2>(x, count, c);
    if (phases == 1 && taps == 24)
        return highestOf<V, W, 1, 24, 6>(x, count, c);
    return highestOneByOne(x, 0, count, c, phases, taps, 0.0);
}

} // namespace
