#pragma once

#include "RemnantRecord.h"

#include <cstdint>
#include <vector>

namespace talvor
{
// Callers that address a remnant by position pass what they expect to find there, since other
// instances' changes merged in the background move positions. A remnant is the expected one when
// the key is empty (no check), its stableKey (what the page knows; a rename keeps it), or
// expectedKeyOf (remnant): the stableKey with the seal, which also tells apart remnants born in
// the same second. Both survive a rename.
juce::String expectedKeyOf (const Remnant& remnant);
bool isExpectedRemnant (const Remnant& remnant, const juce::String& expectedKey);

// The ordered list of remnants and the edits that concern only the list. What an edit does to
// the current remnant is the instance's business. Not thread-safe by itself: the
// instance guards it with its state lock and changes it on the message thread only.
class RemnantArchive
{
public:
    int size() const noexcept { return (int) remnants.size(); }
    bool isValidIndex (int index) const noexcept { return index >= 0 && index < size(); }
    // In range and the expected remnant (see isExpectedRemnant).
    bool isExpectedAt (int index, const juce::String& expectedKey) const;
    const Remnant& operator[] (int index) const { return remnants[(size_t) index]; }
    const std::vector<Remnant>& all() const noexcept { return remnants; }

    void replaceAll (std::vector<Remnant> newRemnants);
    // Puts the given list in place and hands back the previous one, to be freed outside the lock.
    std::vector<Remnant> exchange (std::vector<Remnant> newRemnants);

    // Counts the changes to the list, so that a merge computed from a copy can tell whether the
    // list moved on meanwhile.
    std::uint64_t revision() const noexcept { return changes; }
    // -1 (nothing changed) when the archive is full (maxRemnants, maxSerialisedArchiveBytes).
    int append (Remnant remnant);
    // Puts a remnant back at `index` (clamped to the list); its position, or -1 when the archive
    // is full (nothing changed).
    int insert (int index, Remnant remnant);
    bool setHiddenByMerge (int index, bool hidden);
    // Deleting a merged remnant reveals each of its sources that no other merged remnant still
    // holds: nothing else could ever show them again.
    void remove (int index);

    // Each returns false when the index is out of range (nothing changed, nothing to save). A
    // rename that would pass the archive's size limit is refused the same way.
    bool setFavourite (int index, bool favourite);
    bool rename (int index, const juce::String& name);
    bool setCollection (int index, const juce::String& text);

    bool setEngineOrder (int index, const EngineOrder& order);

    // Lowers maxMix by 10 and marks the remnant "SCARRED", or "EXTINCT" at 0; a fate never weakens.
    bool scar (int index);

    // The indices usable for a merge, in the given order: in range, first occurrence, neither
    // hidden nor invalid.
    std::vector<int> usableMergeSources (const std::vector<int>& indices) const;

    // Builds the merged remnant of 2 to 4 usable sources and hides them. Returns the new
    // remnant's position, or -1 when the sources do not make a merge or the archive is full
    // (nothing changed).
    int merge (const std::vector<int>& indices, const juce::Time& now);

    // Reveals the sources of a merged remnant. False when the remnant is not a merge with keys.
    // A source renamed (in another instance) after the merge no longer has the key's name; it is
    // found by the rest of the key (seal, date and time) among the hidden remnants.
    bool revealMergeSources (int index);

    // Reveals each hidden remnant that no merged remnant lists (by its identity, or by its identity
    // without the name, as a source renamed since the merge is still listed): its merged remnant
    // is gone, and nothing else could ever show it again. True when one was revealed.
    bool revealOrphanedSources();

    // A new remnant from a fracture result; a morph takes provenance, ceiling and fate from its
    // source (which may be null when the source is gone).
    static Remnant makePreserved (const EngineSettings& settings, const std::array<bool, numEngines>& muted,
                                  const EngineOrder& order, bool morph, const Remnant* morphSource,
                                  const juce::Time& now);

private:
    // Reveals the source of each key; with skipHeldElsewhere, not those another merged remnant
    // (other than the one at mergedIndex) still lists.
    void revealSources (const juce::StringArray& keys, int mergedIndex, bool skipHeldElsewhere);
    // newBound (optional) receives the archive's size bound after the change.
    bool fitsWith (const Remnant* added, const Remnant* replaced, const Remnant* replacement,
                   size_t* newBound = nullptr) const;
    // The size bound of the whole list is kept from one append or rename to the next, so that a
    // name typed key by key does not measure every remnant at every key.
    void keepBound (size_t bound) noexcept { sizeBound = bound; sizeBoundRevision = changes; }

    std::vector<Remnant> remnants;
    std::uint64_t changes = 0;
    mutable size_t sizeBound = 0;
    mutable std::uint64_t sizeBoundRevision = ~std::uint64_t {};
};
} // namespace talvor
