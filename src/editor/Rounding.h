#pragma once

#include <cmath>

namespace vesk
{
/** Nearest integer, an exact half going to the even neighbour: the editor's one rounding rule. */
inline int roundHalfEven (double v) noexcept
{
    return static_cast<int> (std::nearbyint (v)); // the default rounding mode ties to even
}
} // namespace vesk
