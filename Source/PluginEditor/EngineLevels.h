#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
// The engine level vocabulary shared by the state document and the native view.
inline constexpr int numLevels = 8;

// 0 at or below 0, then TRACE below 10, LOW below 30, MEDIUM below 50, HIGH below 70, EXTREME
// below 90, VOID below 100, SINGULARITY at 100 and above. NaN counts as 0.
inline int levelIndexFor (float value) noexcept
{
    if (! (value > 0.0f)) return 0;
    if (value < 10.0f) return 1;
    if (value < 30.0f) return 2;
    if (value < 50.0f) return 3;
    if (value < 70.0f) return 4;
    if (value < 90.0f) return 5;
    if (value < 100.0f) return 6;
    return 7;
}

inline const char* levelName (int index) noexcept
{
    static constexpr const char* names[numLevels] { "NULL", "TRACE", "LOW", "MEDIUM", "HIGH", "EXTREME", "VOID", "SINGULARITY" };
    return names[juce::jlimit (0, numLevels - 1, index)];
}

} // namespace talvor
