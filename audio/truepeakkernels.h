#pragma once

#include <cstddef>

// The inner loops of the true-peak interpolator: for every output n in [0, count) and
// phase p, the sum over t in [0, taps) of x[n - t] * c[p][t], summed from t = 0 as
// libebur128 sums it; returns the highest |sum| (x[-taps + 1] .. x[-1] is the history).
namespace truepeakkernels {

double highestBaseline(const double *x, std::size_t count, const double *coefficients, int phases, int taps);
double highestAvx(const double *x, std::size_t count, const double *coefficients, int phases, int taps);

} // namespace truepeakkernels
