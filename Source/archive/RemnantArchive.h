#pragma once

#include "RemnantRecord.h"

#include <cstdint>
#include <vector>

namespace talvor
{
// The ordered list of remnants and the edits that concern only the list. What an edit does to
// the processor's current remnant is the processor's business. Not thread-safe by itself: the
// processor guards it with its state lock and changes it on the message thread only.
class RemnantArchive
{
public:
    int size() const noexcept { return (int) remnants.size(); }
    bool isValidIndex (int index) const noexcept { return index >= 0 && index < size(); }
    const Remnant& operator[] (int index) const { return remnants[(size_t) index]; }
    const std::vector<Remnant>& all() const noexcept { return remnants; }

    void replaceAll (std::vector<Remnant> newRemnants);
    // Puts the given list in place and hands back the previous one, to be freed outside the lock.
    std::vector<Remnant> exchange (std::vector<Remnant> newRemnants);

    // Counts the changes to the list, so that a merge computed from a copy can tell whether the
    // list moved on meanwhile.
    std::uint64_t revision() const noexcept { return changes; }
    int append (Remnant remnant);
    void remove (int index);

    // Each returns false when the index is out of range (nothing changed, nothing to save).
    bool setFavourite (int index, bool favourite);
    bool rename (int index, const juce::String& name);
    bool setCollection (int index, const juce::String& text);

    bool setEngineOrder (int index, const EngineOrder& order);

    // Lowers maxMix by 10 and marks the remnant "SCARRED", or "EXTINCT" at 0.
    bool scar (int index);

    // The indices usable for a merge, in the given order: in range, first occurrence, neither
    // hidden nor invalid.
    std::vector<int> usableMergeSources (const std::vector<int>& indices) const;

    // Builds the merged remnant of 2 to 4 usable sources and hides them. Returns the new
    // remnant's position, or -1 when the sources do not make a merge (nothing changed).
    int merge (const std::vector<int>& indices, const juce::Time& now);

    // Reveals the sources of a merged remnant. False when the remnant is not a merge with keys.
    bool revealMergeSources (int index);

    // A new remnant from a fracture result; a morph takes provenance, ceiling and fate from its
    // source (which may be null when the source is gone).
    static Remnant makePreserved (const EngineSettings& settings, const std::array<bool, numEngines>& muted,
                                  const EngineOrder& order, bool morph, const Remnant* morphSource,
                                  const juce::Time& now);

private:
    std::vector<Remnant> remnants;
    std::uint64_t changes = 0;
};
} // namespace talvor
