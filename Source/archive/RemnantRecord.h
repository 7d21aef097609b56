#pragma once

#include "common/EngineSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace talvor
{
// The eight collections, in display order. "UNBOUND" is an older name of "DEFAULT".
extern const char* const remnantCollections[8];

namespace origins
{
constexpr const char* morphed = "MORPHED";
constexpr const char* merged = "MERGED";
} // namespace origins

namespace fates
{
constexpr const char* scarred = "SCARRED";
constexpr const char* extinct = "EXTINCT";
} // namespace fates

// One kept result of a fracture. A plain value: copied and moved freely.
struct Remnant
{
    EngineSettings settings;          // the 26 values and `valid`

    juce::String name, date, time;
    juce::String collection { "DEFAULT" };
    juce::String origin, fate;
    juce::String morphSourceKey, morphSourceName;
    bool hiddenByMerge = false;
    juce::StringArray mergedSourceKeys;
    float maxMix = 100.0f;
    bool favourite = false;
    std::array<bool, numEngines> muted {}; // erosionMuted, scatterMuted, veilMuted, mirrorMuted
    EngineOrder engineOrder { 0, 1, 2, 3 };
    bool invalid = false;             // set on reading when the seal matches neither version; never stored

    // The seal text and the four stored levels read with an invalid remnant. Both are written back
    // as they were while the remnant is invalid, so a reload checks the seal against exactly what
    // the first reading checked: a fresh seal, or levels recomputed from the parameters, would make
    // a damaged remnant read back valid.
    juce::String sealAsRead;
    std::array<float, numEngines> levelsAsRead {};
};

// A merged remnant has two to four sources; reading keeps no more keys than that.
constexpr int maxMergeSources = 4;

// "EXTINCT" over "SCARRED" over intact.
juce::String strongerFate (const juce::String& a, const juce::String& b);

// Trims, upper-cases, maps "UNBOUND" and anything that is not one of the eight to "DEFAULT".
juce::String normaliseCollection (const juce::String& text);

// Limits a percentage to 0..100; NaN becomes 0, so no later narrowing or comparison meets it.
float clampPercent (double value) noexcept;

// A property as a number or a flag, the way var converts it, except that text (every property of
// a tree made from XML) is read here: var's text conversions overflow an int on long digit runs.
// Text that is no number reads as 0; a flag is "true", "yes" or an integer other than 0.
double propertyNumber (const juce::var& value);
bool propertyFlag (const juce::var& value);

void clampValues (EngineSettings& settings) noexcept;
void computeLevels (EngineSettings& settings) noexcept;

juce::String formatEngineOrder (const EngineOrder& order);
EngineOrder parseEngineOrder (const juce::String& text);

// Seal version 2 is current, 1 is older. Lowercase hexadecimal without leading zeros.
juce::String computeKeeperSeal (const Remnant& remnant, int version);

juce::String stableKey (const Remnant& remnant);
juce::String identityKey (const Remnant& remnant);

// The local clock's date ("7 Mar 2026") and time ("9:05:03pm") texts of one reading.
void stampDateAndTime (Remnant& remnant, const juce::Time& now);

juce::ValueTree createRemnantTree (const Remnant& remnant);
Remnant readRemnantTree (const juce::ValueTree& tree);
} // namespace talvor
