// The processor's side of the archive operations: recall and the edits that save. The list edits
// themselves live in RemnantArchive; loading and saving the shared file in ArchiveSharing.cpp.

#include "TalvorAudioProcessor.h"

namespace talvor
{
//==================================================================================================
int TalvorAudioProcessor::preserveRemnant()
{
    int index;
    {
        const ScopedStateLock sl (stateLock);
        const int current = cycle.remnantIndex();
        const Remnant* source = archive.isValidIndex (current) ? &archive[current] : nullptr;
        index = archive.append (RemnantArchive::makePreserved (cycle.settings(), engineMuted, engineOrder,
                                                                cycle.morphFragmentActive(), source,
                                                                juce::Time::getCurrentTime()));
    }
    // Remnants deleted elsewhere may leave before it while the save merges.
    saveMergedArchive (&index, nullptr);
    return index;
}

void TalvorAudioProcessor::scarMorphSource()
{
    {
        const ScopedStateLock sl (stateLock);
        if (! cycle.morphFragmentActive() || ! archive.scar (cycle.remnantIndex()))
            return;
    }
    saveArchive();
}

void TalvorAudioProcessor::loadRemnant (int index)
{
    {
        const ScopedStateLock sl (stateLock);
        loadRemnantLocked (index);
    }
    flushHostWrites();
}

void TalvorAudioProcessor::loadRemnantLocked (int index)
{
    // What the keeper is judging stays on offer.
    if (cycle.isDeciding() || ! archive.isValidIndex (index))
        return;
    const auto& remnant = archive[index];
    if (remnant.invalid || remnant.hiddenByMerge)
        return;

    const int current = cycle.remnantIndex();
    const bool previousLowered = archive.isValidIndex (current) && archive[current].maxMix < 100.0f;
    const float c = juce::jlimit (0.0f, 100.0f, remnant.maxMix);
    const bool ceilingRises = c > globalMixCeiling + 0.001f;

    const auto mutes = remnant.muted;
    for (int i = 0; i < numEngines; ++i)
        setEngineMuteLocked (i, mutes[(size_t) i]);
    engineOrder = normaliseEngineOrder (remnant.engineOrder);

    globalMixCeiling = c;
    if (previousLowered && ceilingRises)
        globalMix = c;
    else
        globalMix = globalMix < 0.0f ? 0.0f : std::min (globalMix, c);
    lastGlobalMixValue = globalMix;
    setGlobalMixParameterLocked (false);

    cycle.playRemnantLocked (index, remnant);
    postStateChanged();
}

void TalvorAudioProcessor::editArchive (const std::function<bool (RemnantArchive&)>& edit)
{
    bool changed;
    {
        const ScopedStateLock sl (stateLock);
        changed = edit (archive);
    }
    if (changed)
        saveArchive();
}

void TalvorAudioProcessor::setRemnantFavourite (int index, bool favourite)
{
    editArchive ([&] (RemnantArchive& a) { return a.setFavourite (index, favourite); });
}

void TalvorAudioProcessor::renameRemnant (int index, const juce::String& name)
{
    editArchive ([&] (RemnantArchive& a) { return a.rename (index, name); });
}

void TalvorAudioProcessor::setRemnantCollection (int index, const juce::String& collection)
{
    editArchive ([&] (RemnantArchive& a) { return a.setCollection (index, collection); });
}

void TalvorAudioProcessor::deleteRemnant (int index)
{
    {
        const ScopedStateLock sl (stateLock);
        if (! archive.isValidIndex (index))
            return;
        deleteRemnantLocked (index);
    }
    saveArchive();
}

void TalvorAudioProcessor::deleteRemnantLocked (int index)
{
    archive.remove (index);

    if (index == cycle.remnantIndex())
        forgetCurrentRemnantLocked();
    else if (index < cycle.remnantIndex())
        cycle.setRemnantIndexLocked (cycle.remnantIndex() - 1);
}

void TalvorAudioProcessor::forgetCurrentRemnantLocked()
{
    cycle.forgetRemnantLocked();
    globalMixCeiling = 100.0f;
    globalMix = juce::jlimit (0.0f, 100.0f, globalMix);
}

void TalvorAudioProcessor::mergeRemnants (const std::vector<int>& indices)
{
    {
        const ScopedStateLock sl (stateLock);
        if (cycle.isDeciding())
            return;
        const int merged = archive.merge (indices, juce::Time::getCurrentTime());
        if (merged < 0)
            return;
        loadRemnantLocked (merged);
    }
    flushHostWrites();
    saveArchive();
}

void TalvorAudioProcessor::severRemnant (int index)
{
    {
        const ScopedStateLock sl (stateLock);
        if (! archive.revealMergeSources (index))
            return;
        deleteRemnantLocked (index);
    }
    saveArchive();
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
    return archive.all();
}
} // namespace talvor
