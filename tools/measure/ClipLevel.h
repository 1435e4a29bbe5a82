#pragma once

// Integer converters top out a hair below 1.0, floating-point ones may go
// past it; either way a sample this close to full scale was clipped. Both
// a recording given to `extract` and a take `capture` makes are held to it.
constexpr float clipLevel = 0.999f;
