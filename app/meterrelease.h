#pragma once

#include <optional>

// One fall-back tick of a meter: rise to the target at once, fall by at most
// releaseStep. Empty when the meter is to be left alone this tick.
std::optional<double> nextMeterLevel(double current, double target, double releaseStep);
