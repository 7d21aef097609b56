#pragma once

#include "archive/RemnantRecord.h"

#include <vector>

namespace talvor::test
{
// The names of a list of remnants, in order: what most archive assertions compare.
inline juce::StringArray namesOf (const std::vector<Remnant>& remnants)
{
    juce::StringArray names;
    for (const auto& r : remnants)
        names.add (r.name);
    return names;
}
} // namespace talvor::test
