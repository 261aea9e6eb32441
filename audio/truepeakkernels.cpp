#include "truepeakkernels.h"
#include "truepeakkernelloops.h"

namespace truepeakkernels {

double highestBaseline(const double *x, std::size_t count, const double *coefficients, int phases, int taps)
{
    typedef double Doubles2 __attribute__((vector_size(16)));
    return highestAny<Doubles2, 2>(x, count, coefficients, phases, taps);
}

} // namespace truepeakkernels
