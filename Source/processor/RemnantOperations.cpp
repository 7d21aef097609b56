// The processor's side of the archive operations: recall and the edits that save. The list edits
// themselves live in RemnantArchive; the shared file, its merges and saves in SharedArchive.

#include "TalvorAudioProcessor.h"

namespace talvor
{
//==================================================================================================
int TalvorAudioProcessor::preserveRemnant()
{
    // Callers that need only the position get the appended index, which is negative when the
    // append gave none.
    return preserveRemnantKept().index;
}

FractureCycle::Host::Kept TalvorAudioProcessor::preserveRemnantKept()
{
    FractureCycle::Host::Kept kept;
    // The lambda returns true only when append produced an index, and the key is read in the same
    // edit so it describes the entry just appended.
    sharedArchive.edit ([&] (RemnantArchive& list)
                        {
                            const int current = cycle.remnantIndex();
                            // The playing remnant becomes the source; an index that no longer fits
                            // the list gives none.
                            const Remnant* source = list.isValidIndex (current) ? &list[current] : nullptr;
                            kept.index = list.append (RemnantArchive::makePreserved (cycle.settings(), engineMuted, engineOrder,
                                                                                     cycle.morphFragmentActive(), source,
                                                                                     juce::Time::getCurrentTime()));
                            if (kept.index >= 0)
                                kept.key = expectedKeyOf (list[kept.index]);
                            return kept.index >= 0;
                        });
    return kept;
}

void TalvorAudioProcessor::scarMorphSource()
{
    // The && stops before scar when no morph fragment plays, so nothing is scarred and the edit
    // reports no change.
    sharedArchive.edit ([&] (RemnantArchive& list) { return cycle.morphFragmentActive() && list.scar (cycle.remnantIndex()); });
}

void TalvorAudioProcessor::loadRemnant (int index, const juce::String& expectedKey)
{
    {
        const ScopedStateLock sl (stateLock);
        loadRemnantLocked (index, expectedKey);
    }
    // Host writes are flushed after the lock is released.
    flushHostWrites();
}

void TalvorAudioProcessor::loadRemnantLocked (int index, const juce::String& expectedKey)
{
    // What the keeper is judging stays on offer.
    if (cycle.isDeciding() || ! archive.isExpectedAt (index, expectedKey))
        return;
    const auto& remnant = archive[index];
    if (remnant.invalid || remnant.hiddenByMerge)
        return;

    const int current = cycle.remnantIndex();
    // True when the remnant being replaced had capped the mix below 100.
    const bool previousLowered = archive.isValidIndex (current) && archive[current].maxMix < 100.0f;
    const float c = juce::jlimit (0.0f, 100.0f, remnant.maxMix);
    // The 0.001 margin keeps an equal ceiling from counting as a rise.
    const bool ceilingRises = c > globalMixCeiling + 0.001f;

    const auto mutes = remnant.muted;
    for (int i = 0; i < numEngines; ++i)
        setEngineMuteLocked (i, mutes[(size_t) i]);
    engineOrder = normaliseEngineOrder (remnant.engineOrder);

    globalMixCeiling = c;
    // Example: the previous remnant capped at 60 with the mix at 60, the new one caps at 80, so
    // the mix rises to 80. Without a lowered predecessor a ceiling of 70 only pulls a mix of 90
    // down to 70, leaves 50 as it is, and lifts a negative mix to 0.
    if (previousLowered && ceilingRises)
        globalMix = c;
    else
        globalMix = globalMix < 0.0f ? 0.0f : std::min (globalMix, c);
    // The last seen value and the host parameter follow the new mix.
    lastGlobalMixValue = globalMix;
    setGlobalMixParameterLocked (false);

    cycle.playRemnantLocked (index, remnant);
    postStateChanged();
}

void TalvorAudioProcessor::setRemnantFavourite (int index, bool favourite, const juce::String& expectedKey)
{
    sharedArchive.setFavourite (index, favourite, expectedKey);
}

void TalvorAudioProcessor::toggleRemnantFavourite (int index, const juce::String& expectedKey)
{
    sharedArchive.toggleFavourite (index, expectedKey);
}

void TalvorAudioProcessor::renameRemnant (int index, const juce::String& name, const juce::String& expectedKey)
{
    sharedArchive.rename (index, name, expectedKey);
}

void TalvorAudioProcessor::setRemnantCollection (int index, const juce::String& collection, const juce::String& expectedKey)
{
    sharedArchive.setCollection (index, collection, expectedKey);
}

void TalvorAudioProcessor::deleteRemnant (int index, const juce::String& expectedKey)
{
    sharedArchive.edit ([&] (RemnantArchive& list)
                        {
                            // A stale index or key leaves the list untouched and the edit reports
                            // no change.
                            if (! list.isExpectedAt (index, expectedKey))
                                return false;
                            deleteRemnantLocked (index);
                            return true;
                        });
}

void TalvorAudioProcessor::deleteRemnantLocked (int index)
{
    archive.remove (index);

    // Indices above the removed one shift down: deleting 2 while 5 plays moves the cycle to 4, and
    // deleting the playing remnant forgets it.
    if (index == cycle.remnantIndex())
        forgetCurrentRemnantLocked();
    else if (index < cycle.remnantIndex())
        cycle.setRemnantIndexLocked (cycle.remnantIndex() - 1);
}

void TalvorAudioProcessor::forgetCurrentRemnantLocked()
{
    cycle.forgetRemnantLocked();
    // With no remnant playing nothing caps the mix, so the ceiling returns to 100 and the mix is
    // only clamped to 0..100.
    globalMixCeiling = 100.0f;
    globalMix = juce::jlimit (0.0f, 100.0f, globalMix);
}

void TalvorAudioProcessor::mergeRemnants (const std::vector<int>& indices, const std::vector<juce::String>& expectedKeys)
{
    {
        const ScopedStateLock sl (stateLock);
        if (cycle.isDeciding())
            return;

        // Every index checked must still carry its key, or nothing is merged.
        for (size_t k = 0; k < std::min (indices.size(), expectedKeys.size()); ++k)
            if (! archive.isExpectedAt (indices[k], expectedKeys[k]))
                return;

        const int merged = archive.merge (indices, juce::Time::getCurrentTime());
        if (merged < 0)
            return;
        // The merged result is loaded under the same lock that made it.
        loadRemnantLocked (merged);
    }
    flushHostWrites();
    // The save comes after the host writes are flushed and the lock is released.
    saveArchive();
}

void TalvorAudioProcessor::severRemnant (int index, const juce::String& expectedKey)
{
    sharedArchive.edit ([&] (RemnantArchive& list)
                        {
                            // Severing needs the merge sources revealed first; only then is the
                            // merged entry itself removed.
                            if (! list.isExpectedAt (index, expectedKey) || ! list.revealMergeSources (index))
                                return false;
                            deleteRemnantLocked (index);
                            return true;
                        });
}

//==================================================================================================
void TalvorAudioProcessor::resetMixLimitsLocked()
{
    globalMixCeiling = 100.0f;
    globalMix = juce::jlimit (0.0f, 100.0f, globalMix);
    smoothedMixResetRequested = true; // the audio thread owns smoothedMix
    lastGlobalMixValue = globalMix;
    setGlobalMixParameterLocked (false);
}

std::vector<Remnant> TalvorAudioProcessor::getArchiveSnapshot() const
{
    const ScopedStateLock sl (stateLock);
    // A plain tally of snapshots taken, so relaxed ordering is enough.
    archiveCopies.fetch_add (1, std::memory_order_relaxed);
    return archive.all();
}
} // namespace talvor
