#pragma once

#include "RemnantArchive.h"

#include <juce_data_structures/juce_data_structures.h>

namespace talvor
{
// Folds the remnants a host project carries (its `Archive` tree) into the local archive. A remnant
// whose identityKey is new is appended; one that matches a local remnant only strengthens it: the
// lower maxMix, the stronger fate, an origin or merge-source list where the local one has none,
// and hidden if either is. Nothing is removed and no local name, value or mark is replaced.
// Returns whether the archive changed.
bool foldProjectRemnants (RemnantArchive& archive, const juce::ValueTree& projectArchive);
} // namespace talvor
