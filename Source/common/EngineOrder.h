#pragma once

#include "EngineSettings.h"

#include <cstddef>

namespace talvor
{
// Keeps each value in 0..3 the first time it appears, in order, then appends the missing
// indices ascending, so the result is always a permutation of 0..3. [2, 2, 9, 0] -> [2, 0, 1, 3].
EngineOrder normaliseEngineOrder (const int* values, std::size_t count) noexcept;

inline EngineOrder normaliseEngineOrder (const EngineOrder& order) noexcept
{
    return normaliseEngineOrder (order.data(), order.size());
}

constexpr EngineOrder defaultEngineOrder { 0, 1, 2, 3 };
} // namespace talvor
