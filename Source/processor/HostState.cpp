// The host project's copy of the processor: mutes, solo, order, modes, mix, keeper bias, live
// mappings and the whole archive, written as one `TalvorState` tree in the ValueTree stream form.

#include "TalvorAudioProcessor.h"

#include "archive/ArchiveFile.h"
#include "archive/ValueTreeStreamReader.h"

namespace talvor
{
namespace
{
const juce::Identifier stateType ("TalvorState");
const juce::Identifier archiveType ("Archive");
constexpr const char* muteKeys[] { "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted" };

juce::Identifier liveNoteKey (int n) { return juce::Identifier ("liveMidiNote" + juce::String (n)); }
juce::Identifier liveCcKey (int n) { return juce::Identifier ("liveMidiCc" + juce::String (n)); }

bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    return tree.hasProperty (key) ? propertyFlag (tree.getProperty (key)) : fallback;
}

// Numbers are converted with a range first: a hostile state must not reach an undefined cast.
int readInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int low, int high)
{
    if (! tree.hasProperty (key))
        return fallback;
    const double v = propertyNumber (tree.getProperty (key));
    return std::isfinite (v) ? (int) juce::jlimit ((double) low, (double) high, v) : fallback;
}

// The remnants a project carries, read as an archive file's are (the first maxRemnants of them,
// with the migration of an archive-wide ceiling).
std::vector<Remnant> projectRemnants (const juce::ValueTree& projectArchive)
{
    if (auto loaded = remnantsFromArchiveTree (projectArchive))
        return std::move (loaded->remnants);

    return {};
}
} // namespace

void TalvorAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The host saves its project now: the archive file should hold what the project holds.
    flushArchive();

    // Copy under the lock, build and serialise outside it.
    struct Snapshot
    {
        std::array<bool, numEngines> mutes;
        std::int32_t solo;
        bool persistence, delta, live;
        float mix;
        std::int32_t bias;
        EngineOrder order;
        std::array<std::int32_t, 12> notes;
        std::array<std::int32_t, 3> ccs;
    } snap;
    std::vector<Remnant> remnants;
    {
        const ScopedStateLock sl (stateLock);
        // While a solo is active the mutes worth keeping are the ones from before it.
        snap.mutes = soloIndex >= 0 && mutesSaved ? savedMutes : engineMuted;
        snap.solo = soloIndex;
        snap.persistence = mutePersistence;
        snap.delta = deltaMode;
        snap.live = livePerformanceMode;
        snap.mix = globalMix;
        snap.bias = cycle.keeperBiasValue();
        snap.order = normaliseEngineOrder (engineOrder);
        snap.notes = liveMidiNotes;
        snap.ccs = liveMidiCcs;
        remnants = archive.all();
    }

    juce::ValueTree state (stateType);
    for (int i = 0; i < numEngines; ++i)
        state.setProperty (muteKeys[i], snap.mutes[(size_t) i], nullptr);
    state.setProperty ("engineSoloIndex", (int) snap.solo, nullptr);
    state.setProperty ("mutePersistence", snap.persistence, nullptr);
    state.setProperty ("deltaMode", snap.delta, nullptr);
    state.setProperty ("globalMix", (double) snap.mix, nullptr);
    state.setProperty ("globalMixCeiling", 100.0, nullptr);
    state.setProperty ("keeperBias", (int) snap.bias, nullptr);
    state.setProperty ("engineOrder", formatEngineOrder (snap.order), nullptr);
    state.setProperty ("livePerformanceMode", snap.live, nullptr);
    for (int n = 0; n < 12; ++n)
        state.setProperty (liveNoteKey (n), (int) snap.notes[(size_t) n], nullptr);
    for (int n = 0; n < 3; ++n)
        state.setProperty (liveCcKey (n), (int) snap.ccs[(size_t) n], nullptr);
    state.appendChild (createArchiveTree (remnants), nullptr);

    destination.reset();
    juce::MemoryOutputStream out (destination, false);
    state.writeToStream (out);
}

void TalvorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The archive's bounded reader: a garbage or hostile blob is simply not a state.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto state = parseValueTreeBytes (data, (size_t) sizeInBytes);
    if (! state.isValid())
        return;

    const auto incoming = projectRemnants (state.getChildWithName (archiveType));
    {
        const ScopedStateLock sl (stateLock);

        for (int i = 0; i < numEngines; ++i)
            engineMuted[(size_t) i] = readFlag (state, muteKeys[i], engineMuted[(size_t) i]);
        const int keptSolo = readInt (state, "engineSoloIndex", -1, -1, numEngines);
        soloIndex = -1;
        mutesSaved = false;

        mutePersistence = readFlag (state, "mutePersistence", mutePersistence);
        deltaMode = readFlag (state, "deltaMode", deltaMode);
        globalMixCeiling = 100.0f;
        if (state.hasProperty ("globalMix"))
            globalMix = clampPercent (propertyNumber (state.getProperty ("globalMix")));
        // Taken as stored; the keeper limits its own odds. The range only keeps the cast defined.
        cycle.setKeeperBiasLocked (readInt (state, "keeperBias", cycle.keeperBiasValue(), -1000000, 1000000));
        engineOrder = parseEngineOrder (state.getProperty ("engineOrder", "0,1,2,3").toString());
        livePerformanceMode = readFlag (state, "livePerformanceMode", livePerformanceMode);
        for (int n = 0; n < 12; ++n)
            liveMidiNotes[(size_t) n] = readInt (state, liveNoteKey (n), liveMidiNotes[(size_t) n], 0, 127);
        for (int n = 0; n < 3; ++n)
            liveMidiCcs[(size_t) n] = readInt (state, liveCcKey (n), liveMidiCcs[(size_t) n], 0, 127);

        liveModulationDirty = true;
        smoothedMixResetRequested = true; // the audio thread owns smoothedMix
        lastMutePersistenceOn = mutePersistence;
        lastGlobalMixValue = globalMix;
        if (mutePersistenceParam != nullptr)
            requestParameterWrite (mutePersistenceParamIndex, mutePersistence ? 1.0f : 0.0f, false);
        setGlobalMixParameterLocked (false);
        for (int i = 0; i < numEngines; ++i)
        {
            lastBypassOn[(size_t) i] = engineMuted[(size_t) i];
            requestParameterWrite (bypassParamIndex (i), engineMuted[(size_t) i] ? 1.0f : 0.0f, false);
            lastSoloOn[(size_t) i] = false;
            requestParameterWrite (soloParamIndex (i), 0.0f, false);
        }
        applySolo (keptSolo < numEngines ? keptSolo : -1, true);
    }
    flushHostWrites();

    // The project's remnants become this machine's too: folded in (new identities appended, twins
    // only strengthened) and saved through the shared archive's merge. A project without remnants
    // reloads the archive files instead.
    if (! incoming.empty())
        mergeIncomingRemnants (incoming);
    else
        loadArchive();
    postStateChanged();
}
} // namespace talvor
