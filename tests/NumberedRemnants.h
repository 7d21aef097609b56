#pragma once

// A large archive for benchmarks and windows that show one: numbered remnants with settings
// that vary from row to row, a minute apart.

#include "archive/RemnantRecord.h"

#include <vector>

namespace talvor
{
inline std::vector<Remnant> numberedRemnants (int count)
{
    std::vector<Remnant> list;
    for (int i = 0; i < count; ++i)
    {
        Remnant r;
        r.settings.erosionDrive = (float) (i % 100);
        r.settings.erosionMix = 50.0f;
        r.settings.mirrorMix = (float) ((i * 7) % 100);
        computeLevels (r.settings);
        r.settings.valid = true;
        r.name = "Remnant " + juce::String (i);
        stampDateAndTime (r, juce::Time (2026, 1, 1 + i / 1440, (i / 60) % 24, i % 60, 0, 0, true));
        list.push_back (r);
    }
    return list;
}
} // namespace talvor
