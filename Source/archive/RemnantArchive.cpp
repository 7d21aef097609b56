/*
 * Keeps the ordered remnant list together with a change counter that every successful edit bumps,
 * so revision() tells a caller working from a copy whether the list moved on. Edits that can grow
 * the stored size (append, insert, rename) first ask fitsWith. It checks the remnant count and a
 * byte bound of the serialised archive. The whole list's bound is cached against the counter and
 * adjusted per edit, so repeated edits do not re-measure every remnant. merge builds an averaged
 * remnant from 2 to 4 sources and hides them; remove and the reveal methods undo that hiding by
 * matching the stored source keys.
 */
#include "RemnantArchive.h"

#include "ArchiveFile.h"
#include "common/EngineOrder.h"

#include <algorithm>

namespace talvor
{
juce::String expectedKeyOf (const Remnant& remnant)
{
    // For a remnant stamped with date D and time T, the result is "D|T#" followed by its version-2
    // seal in hex.
    return stableKey (remnant) + "#" + computeKeeperSeal (remnant, 2);
}

bool isExpectedRemnant (const Remnant& remnant, const juce::String& expectedKey)
{
    // An empty key skips the check, so any remnant matches.
    if (expectedKey.isEmpty())
        return true;

    const auto key = stableKey (remnant);
    // Either form is accepted, so a caller holding only the stableKey still matches; the seal is
    // computed only when the plain key differs.
    return expectedKey == key || expectedKey == key + "#" + computeKeeperSeal (remnant, 2);
}

bool RemnantArchive::isExpectedAt (int index, const juce::String& expectedKey) const
{
    return isValidIndex (index) && isExpectedRemnant (remnants[(size_t) index], expectedKey);
}

bool RemnantArchive::fitsWith (const Remnant* added, const Remnant* replaced, const Remnant* replacement,
                               size_t* newBound) const
{
    // An append is refused at maxRemnants before any size is measured; a replacement only changes
    // the byte bound.
    if (added != nullptr && size() >= maxRemnants)
        return false;

    // The cached bound is valid only for the revision it was measured at. Any edit that bumped
    // changes without keepBound forces a full measure here. The initial all-ones revision never
    // matches, so the first call always measures.
    if (sizeBoundRevision != changes)
    {
        sizeBound = serialisedArchiveSizeBound (remnants);
        sizeBoundRevision = changes;
    }

    // The list's count grows by a byte at most with an added remnant.
    auto bytes = sizeBound + (added != nullptr ? serialisedRemnantSizeBound (*added) + 1 : 0);

    // A rename swaps the old remnant's bound for the new one's, so only the difference the name
    // makes is added to the total.
    if (replaced != nullptr)
        bytes = bytes - serialisedRemnantSizeBound (*replaced) + serialisedRemnantSizeBound (*replacement);

    if (newBound != nullptr)
        *newBound = bytes;

    return bytes <= maxSerialisedArchiveBytes;
}

void RemnantArchive::replaceAll (std::vector<Remnant> newRemnants)
{
    remnants = std::move (newRemnants);
    ++changes;
}

std::vector<Remnant> RemnantArchive::exchange (std::vector<Remnant> newRemnants)
{
    std::swap (remnants, newRemnants);
    ++changes;
    return newRemnants;
}

int RemnantArchive::append (Remnant remnant)
{
    size_t bound = 0;
    // The bound computed here already includes the new remnant, so keepBound can store it without
    // measuring again.
    if (! fitsWith (&remnant, nullptr, nullptr, &bound))
    {
        juce::Logger::writeToLog ("Talvor: the archive is full; a remnant was not kept");
        return -1;
    }

    remnants.push_back (std::move (remnant));
    ++changes;
    // Runs after ++changes, so the cached bound is tagged with the new revision and the next check
    // can reuse it.
    keepBound (bound);
    return size() - 1;
}

int RemnantArchive::insert (int index, Remnant remnant)
{
    size_t bound = 0;
    if (! fitsWith (&remnant, nullptr, nullptr, &bound))
        return -1;

    // Clamped after the size check: -5 inserts at 0, and anything past the end appends.
    index = juce::jlimit (0, size(), index);
    remnants.insert (remnants.begin() + index, std::move (remnant));
    ++changes;
    keepBound (bound);
    return index;
}

bool RemnantArchive::setHiddenByMerge (int index, bool hidden)
{
    // Setting the flag the remnant already has reports no change and leaves the revision alone.
    if (! isValidIndex (index) || remnants[(size_t) index].hiddenByMerge == hidden)
        return false;
    remnants[(size_t) index].hiddenByMerge = hidden;
    ++changes;
    return true;
}

void RemnantArchive::remove (int index)
{
    if (! isValidIndex (index))
        return;

    // Sources are revealed before the erase, while index still names this remnant, so its own key
    // list is not counted as holding them elsewhere.
    if (const auto& r = remnants[(size_t) index]; r.origin == origins::merged && ! r.mergedSourceKeys.isEmpty())
        revealSources (juce::StringArray (r.mergedSourceKeys), index, true);

    remnants.erase (remnants.begin() + index);
    ++changes;
}

bool RemnantArchive::setFavourite (int index, bool favourite)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].favourite = favourite;
    ++changes;
    return true;
}

bool RemnantArchive::rename (int index, const juce::String& name)
{
    if (! isValidIndex (index))
        return false;

    // A copy carries the new name through fitsWith, so a refused rename leaves the archive
    // untouched.
    auto renamed = remnants[(size_t) index];
    renamed.name = name;

    size_t bound = 0;
    if (! fitsWith (nullptr, &remnants[(size_t) index], &renamed, &bound))
        return false;

    remnants[(size_t) index].name = name;
    ++changes;
    keepBound (bound);
    return true;
}

bool RemnantArchive::setCollection (int index, const juce::String& text)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].collection = normaliseCollection (text);
    ++changes;
    return true;
}

bool RemnantArchive::setEngineOrder (int index, const EngineOrder& order)
{
    if (! isValidIndex (index))
        return false;
    const auto normalised = normaliseEngineOrder (order);
    // The same order again (a page resending it) is no change and no save.
    if (remnants[(size_t) index].engineOrder == normalised)
        return false;
    remnants[(size_t) index].engineOrder = normalised;
    ++changes;
    return true;
}

bool RemnantArchive::scar (int index)
{
    if (! isValidIndex (index))
        return false;
    auto& r = remnants[(size_t) index];
    // Example: maxMix 15 becomes 5 and the fate scarred; 5 becomes 0 and extinct. Scarring a
    // remnant already at 0 keeps it at 0 but still counts as a change.
    r.maxMix = juce::jlimit (0.0f, 100.0f, r.maxMix - 10.0f);
    r.fate = strongerFate (r.fate, r.maxMix <= 0.0f ? fates::extinct : fates::scarred);
    ++changes;
    return true;
}

std::vector<int> RemnantArchive::usableMergeSources (const std::vector<int>& indices) const
{
    std::vector<int> usable;
    for (const int i : indices)
    {
        // Out-of-range and repeated indices are dropped silently: [3, 3, 9] with 9 out of range
        // yields [3], which is too few to merge.
        if (! isValidIndex (i) || std::find (usable.begin(), usable.end(), i) != usable.end())
            continue;
        const auto& r = remnants[(size_t) i];
        if (! r.hiddenByMerge && ! r.invalid)
            usable.push_back (i);
    }
    return usable;
}

int RemnantArchive::merge (const std::vector<int>& indices, const juce::Time& now)
{
    const auto sources = usableMergeSources (indices);
    const int n = (int) sources.size();
    // The limit applies after filtering, so five indices with one of them hidden still make a
    // merge of four.
    if (n < 2 || n > 4)
        return -1;

    Remnant m;
    m.origin = origins::merged;
    m.collection = "DEFAULT";
    m.maxMix = 100.0f;
    stampDateAndTime (m, now);

    // The 19 parameters from erosion drive to mirror reverse, and mirror mix, are averaged;
    // mirror motion and character stay 0.
    constexpr int firstParameter = 4, lastAveraged = 22, mirrorMixIndex = 25;
    // For each engine, the number of sources that have it muted.
    int muteCounts[numEngines] {};
    float* mv = m.settings.values();

    for (size_t k = 0; k < sources.size(); ++k)
    {
        const auto& s = remnants[(size_t) sources[k]];
        m.mergedSourceKeys.add (identityKey (s));
        m.maxMix = std::min (m.maxMix, s.maxMix);
        m.fate = strongerFate (m.fate, s.fate);

        const float* sv = s.settings.values();
        // Each source adds its share, so each averaged slot grows by the sources' mean: values 20
        // and 60 from two sources add 40.
        for (int v = firstParameter; v <= lastAveraged; ++v)
            mv[v] += sv[v] / (float) n;
        mv[mirrorMixIndex] += sv[mirrorMixIndex] / (float) n;

        for (int e = 0; e < numEngines; ++e)
            if (s.muted[(size_t) e])
                ++muteCounts[e];

        // The engine order comes from the first usable source, in the order the caller gave.
        if (k == 0)
            m.engineOrder = s.engineOrder;
    }

    // An engine stays muted only on a strict majority: 2 of 2, 2 of 3 or 3 of 4 sources.
    for (int e = 0; e < numEngines; ++e)
        m.muted[(size_t) e] = muteCounts[e] > n / 2;

    clampValues (m.settings);
    // The averaged parameters are clamped first, and then the four levels are recomputed from them
    // instead of being averaged.
    computeLevels (m.settings);
    m.settings.valid = true;

    const int position = append (std::move (m)); // counts the hiding of the sources too

    // Sources are hidden only when the append succeeded; their indices still hold, because append
    // only adds at the end.
    if (position >= 0)
        for (const int source : sources)
            remnants[(size_t) source].hiddenByMerge = true;

    return position;
}

bool RemnantArchive::revealMergeSources (int index)
{
    if (! isValidIndex (index))
        return false;
    const auto& merged = remnants[(size_t) index];
    if (merged.origin != origins::merged || merged.mergedSourceKeys.isEmpty())
        return false;

    // Unlike remove, this also reveals sources that another merge lists; changes is bumped even
    // when no flag moved.
    revealSources (juce::StringArray (merged.mergedSourceKeys), index, false);
    ++changes;
    return true;
}

void RemnantArchive::revealSources (const juce::StringArray& keys, int mergedIndex, bool skipHeldElsewhere)
{
    // True when any merged remnant other than the one at mergedIndex lists the key exactly.
    const auto heldElsewhere = [&] (const juce::String& key)
    {
        for (size_t i = 0; i < remnants.size(); ++i)
            if ((int) i != mergedIndex && remnants[i].origin == origins::merged && remnants[i].mergedSourceKeys.contains (key))
                return true;
        return false;
    };

    // Identities are computed once; revealing changes only hiddenByMerge, which identityKey does
    // not include, so they stay current.
    std::vector<juce::String> identities;
    identities.reserve (remnants.size());
    for (const auto& r : remnants)
        identities.push_back (identityKey (r));

    for (const auto& key : keys)
    {
        if (skipHeldElsewhere && heldElsewhere (key))
            continue;

        bool found = false;

        for (size_t i = 0; i < remnants.size(); ++i)
        {
            // Every remnant with the exact identity is revealed, not just the first, since copies
            // can share one.
            if ((int) i != mergedIndex && identities[i] == key)
            {
                remnants[i].hiddenByMerge = false;
                found = true;
            }
        }

        if (found)
            continue;

        // Renamed since the merge: the key still starts with the source's seal, date and time.
        for (size_t i = 0; i < remnants.size(); ++i)
        {
            auto& r = remnants[i];
            const auto& identity = identities[i];

            // Fallback for a renamed source: its identity minus its current name is
            // "seal|date|time|", which the stored key still starts with. At most one hidden
            // remnant is revealed per key this way.
            if ((int) i != mergedIndex && r.hiddenByMerge
                && key.startsWith (identity.dropLastCharacters (r.name.length())))
            {
                r.hiddenByMerge = false;
                break;
            }
        }
    }
}

bool RemnantArchive::revealOrphanedSources()
{
    // Keys from every remnant are gathered, including hidden merges, so the sources of a hidden
    // merge stay hidden.
    std::vector<juce::String> listed;
    for (const auto& r : remnants)
        for (const auto& key : r.mergedSourceKeys)
            listed.push_back (key);

    bool revealed = false;

    for (auto& r : remnants)
    {
        if (! r.hiddenByMerge)
            continue;

        // The same prefix match as in revealSources, so a key stored before a rename still holds
        // the renamed source.
        const auto withoutName = identityKey (r).dropLastCharacters (r.name.length());
        const bool held = std::any_of (listed.begin(), listed.end(),
                                       [&] (const juce::String& key) { return key.startsWith (withoutName); });
        if (! held)
        {
            r.hiddenByMerge = false;
            revealed = true;
        }
    }

    // Only an actual reveal counts as a change.
    if (revealed)
        ++changes;

    return revealed;
}

Remnant RemnantArchive::makePreserved (const EngineSettings& settings, const std::array<bool, numEngines>& muted,
                                       const EngineOrder& order, bool morph, const Remnant* morphSource,
                                       const juce::Time& now)
{
    Remnant r;
    r.settings = settings;

    // Without morph, origin, ceiling and fate stay as a fresh Remnant has them.
    if (morph)
    {
        r.origin = origins::morphed;
        if (morphSource != nullptr)
        {
            r.maxMix = morphSource->maxMix;
            r.morphSourceKey = stableKey (*morphSource);
            r.morphSourceName = morphSource->name;
            // Only a scarred or extinct fate is inherited; any other fate of the source leaves the
            // default.
            if (morphSource->fate == fates::scarred || morphSource->fate == fates::extinct)
                r.fate = morphSource->fate;
        }
    }

    r.muted = muted;
    r.engineOrder = order;
    stampDateAndTime (r, now);
    return r;
}
} // namespace talvor
