/*
 * Merges a host project's stored remnants into the local archive by identityKey. Remnants whose
 * key is not yet in the archive are appended. Known ones go through fold, which only moves fields
 * toward the stronger value. Keys are collected once up front and extended as remnants are
 * appended, so duplicates within the project tree fold into the first copy.
 */
#include "ProjectRemnants.h"

#include <algorithm>

namespace talvor
{
namespace
{
// Reports whether any field moved; the caller replaces the archive entry only then, so an
// unchanged remnant costs no revision.
bool fold (Remnant& local, const Remnant& incoming)
{
    bool changed = false;
    if (incoming.maxMix < local.maxMix)
    {
        local.maxMix = incoming.maxMix;
        changed = true;
    }
    const auto fate = strongerFate (local.fate, incoming.fate);
    if (fate != local.fate)
    {
        local.fate = fate;
        changed = true;
    }
    if (local.origin.isEmpty() && incoming.origin.isNotEmpty())
    {
        local.origin = incoming.origin;
        changed = true;
    }
    if (incoming.hiddenByMerge && ! local.hiddenByMerge)
    {
        local.hiddenByMerge = true;
        changed = true;
    }
    if (local.mergedSourceKeys.isEmpty() && ! incoming.mergedSourceKeys.isEmpty())
    {
        local.mergedSourceKeys = incoming.mergedSourceKeys;
        changed = true;
    }
    return changed;
}
} // namespace

bool foldProjectRemnants (RemnantArchive& archive, const juce::ValueTree& projectArchive)
{
    juce::StringArray keys;
    for (const auto& remnant : archive.all())
        keys.addIfNotAlreadyThere (identityKey (remnant));

    // Archives written before maxMix was stored per remnant kept one ceiling for all of them.
    const bool legacyCeiling = projectArchive.hasProperty ("globalMixCeiling");
    // With a legacy ceiling of 60, scarred and extinct remnants that store no maxMix of their own
    // get 60; without the property the ceiling is unused.
    const float ceiling = legacyCeiling ? clampPercent (propertyNumber (projectArchive.getProperty ("globalMixCeiling"))) : 100.0f;

    bool changed = false;
    for (const auto& child : projectArchive)
    {
        auto incoming = readRemnantTree (child);
        if (legacyCeiling && ! child.hasProperty ("maxMix") && (incoming.fate == fates::scarred || incoming.fate == fates::extinct))
            incoming.maxMix = ceiling;

        const auto key = identityKey (incoming);
        if (! keys.contains (key))
        {
            archive.append (std::move (incoming));
            keys.add (key);
            changed = true;
            continue;
        }

        const auto& all = archive.all();
        // The key list holds no positions, so the local remnant is looked up again, and the first
        // remnant with a matching identityKey is the one folded.
        const auto match = std::find_if (all.begin(), all.end(), [&] (const Remnant& r) { return identityKey (r) == key; });
        Remnant local = *match;
        if (fold (local, incoming))
        {
            archive.replace ((int) (match - all.begin()), std::move (local));
            changed = true;
        }
    }
    return changed;
}
} // namespace talvor
