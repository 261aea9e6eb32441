// Built with -mavx: called only where the machine has it (TruePeakInterpolator::hasAvx).
#include "truepeakkernels.h"
#include "truepeakkernelloops.h"

namespace truepeakkernels {

double highestAvx(const double *x, std::size_t count, const double *coefficients, int phases, int taps)
{
    typedef double Doubles4 __attribute__((vector_size(32)));
    return highestAny<Doubles4, 4>(x, count, coefficients, phases, taps);
}

} // namespace truepeakkernels
