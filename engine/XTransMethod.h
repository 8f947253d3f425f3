#pragma once
#include <cstdint>

// The job's X-Trans method value: 1 is "v3 Smoother"; every other value is "v3 More Detailed"
// (the interface stores 0). The demosaic and the clean-up stage both choose with this, so a
// method value always gets the clean-up made for its demosaic.
constexpr bool IsXTransSmoother(int32_t method) { return method == 1; }
