#include "TalvorInstance.h"

#include "HostStateCodec.h"
#include "RemnantExchange.h"

namespace talvor
{
// What the cycle asks of the rest of the instance, with the state lock held unless noted.
class TalvorInstance::CycleLink final : public FractureCycle::Host
{
public:
    explicit CycleLink (TalvorInstance& i) noexcept : instance (i) {}

    const Remnant* remnantAt (int index) const noexcept override { return instance.archive.remnantAtLocked (index); }
    bool mutesPersist() const noexcept override { return instance.controls.mutePersistence(); }
    void setEngineMutes (const std::array<bool, numEngines>& muted) noexcept override { instance.controls.setMutesLocked (muted); }
    std::array<bool, numEngines> engineMutes() const noexcept override { return instance.controls.mutes(); }
    EngineOrder engineOrder() const noexcept override { return instance.controls.order(); }
    void setEngineOrder (const EngineOrder& order) noexcept override { instance.controls.setOrderLocked (order); }
    void setMixCeiling (float ceiling, bool mixToCeiling) noexcept override
    {
        instance.controls.setMixCeilingLocked (ceiling, mixToCeiling);
    }
    void settingsChanged() noexcept override { instance.settingsDirty.store (true); }
    void stateChanged() noexcept override { instance.notify.postStateChanged(); }
    bool fractureWaitsForGrid() const noexcept override
    {
        // A host that stopped calling plays no grid, whatever its last block said.
        return instance.parameters.readFractureTiming() != FractureTiming::immediate && instance.gridRunning.load()
               && instance.blocksArriving();
    }

    // Message thread, lock not held.
    Kept preserveRemnant() override { return instance.archive.preserve(); }
    void scarMorphSource() override { instance.archive.scarMorphSource(); }

    int findRemnant (int hint, const juce::String& key) const override { return instance.archive.findLocked (hint, key); }

private:
    TalvorInstance& instance;
};

//==================================================================================================
TalvorInstance::TalvorInstance (juce::AudioProcessor* shellToUse, std::unique_ptr<ArchiveStorage> storage)
    : shell (shellToUse),
      cycleLink (std::make_unique<CycleLink> (*this)),
      cycle (*cycleLink, stateLock, clock, random),
      controls (stateLock, parameters, notify),
      live (stateLock, cycle, controls, parameters, notify),
      archive (std::move (storage), stateLock, cycle, controls, parameters, notify)
{
    random.setSeedRandomly();
    // A fixed seed makes fractures and verdicts reproducible (renders, tests).
    if (const auto seedText = juce::SystemStats::getEnvironmentVariable ("TALVOR_SEED", {}).trim();
        seedText.isNotEmpty() && seedText.containsOnly ("-0123456789"))
        setRandomSeed (seedText.getLargeIntValue());

    // Before the archive loads: loading sets the mix, which the host parameter follows.
    if (shell != nullptr)
        parameters.createIn (*shell);

    archive.load();

    notify.startDraining ([this] { drainNotifications(); });
}

TalvorInstance::~TalvorInstance()
{
    notify.stopDraining();
    // Pending changes are written before the parts a merge reaches (the cycle) are gone.
    archive.close();
}

void TalvorInstance::setEditorCallbacks (std::function<void()> stateChanged, std::function<void (bool)> keeperDecided)
{
    notify.onStateChanged = std::move (stateChanged);
    notify.onKeeperDecision = std::move (keeperDecided);
}

//==================================================================================================
void TalvorInstance::triggerFracture()
{
    {
        const ScopedStateLock sl (stateLock);
        cycle.requestFractureLocked();
    }
    parameters.flush();
}

void TalvorInstance::setEngineLock (int engine, bool locked)
{
    bool changed = false;
    {
        const ScopedStateLock sl (stateLock);
        changed = cycle.setEngineLockLocked (engine, locked);
    }
    if (changed)
        notify.stateChangedNow();
}

void TalvorInstance::setFractureTiming (int choice)
{
    const auto timing = fractureTimingFromIndex (juce::jlimit (0, numFractureTimings - 1, choice));
    parameters.request (fractureTimingParamIndex, HostParameters::fractureTimingValue (timing), true);
    parameters.flush();
    notify.stateChangedNow();
}

void TalvorInstance::triggerOffer()
{
    const ScopedStateLock sl (stateLock);
    cycle.offerLocked();
}

void TalvorInstance::setMorphMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        cycle.setMorphModeLocked (on); // refused while the keeper decides
    }
    parameters.flush();
    notify.stateChangedNow();
}

void TalvorInstance::stepFractureHistory (bool forward)
{
    {
        const ScopedStateLock sl (stateLock);
        cycle.stepHistoryLocked (forward);
    }
    parameters.flush();
    notify.stateChangedNow();
}

void TalvorInstance::exportRemnants (const juce::StringArray& keys, const juce::File& file)
{
    postNotice (exportRemnantsToFile (archive, keys, file));
}

void TalvorInstance::importRemnantFile (const juce::File& file)
{
    postNotice (importRemnantsFromFile (archive, file));
}

void TalvorInstance::importRemnantBytes (const juce::MemoryBlock& bytes)
{
    postNotice (importRemnantsFromBytes (archive, bytes.getData(), bytes.getSize()));
}

void TalvorInstance::postNotice (const juce::String& text)
{
    {
        const std::lock_guard<std::mutex> guard (noticeLock);
        notice = { notice.id + 1, text };
    }
    notify.stateChangedNow();
}

TalvorSession::Notice TalvorInstance::getNotice() const
{
    const std::lock_guard<std::mutex> guard (noticeLock);
    return notice;
}

void TalvorInstance::playSettings (const EngineSettings& settings)
{
    {
        const ScopedStateLock sl (stateLock);
        if (cycle.isDeciding())
            return;
        cycle.playSettingsLocked (settings);
    }
    notify.stateChangedNow();
}

void TalvorInstance::setEngineOrder (const int* values, int count)
{
    bool changedOrder = false;
    bool storeInRemnant = false;
    {
        const ScopedStateLock sl (stateLock);
        EngineOrder requested = defaultEngineOrder;
        for (int i = 0; i < std::min (std::max (count, 0), numEngines); ++i)
            requested[(size_t) i] = values[i];

        changedOrder = controls.setOrderLocked (requested);
        // A recalled remnant keeps its order in the archive.
        storeInRemnant = archive.storeOrderLocked (controls.order());

        if (changedOrder)
            settingsDirty.store (true);
    }

    if (storeInRemnant)
        archive.save();

    if (changedOrder)
        notify.stateChangedNow();
}

void TalvorInstance::setRandomSeed (juce::int64 seed)
{
    {
        const ScopedStateLock sl (stateLock);
        random.setSeed (seed);
    }
    // Scatter's grains draw from a stream of their own, derived from the same seed so a seeded
    // render repeats exactly. The engine belongs to the audio thread, which takes the seed over.
    scatterSeed.store ((juce::int64) ((juce::uint64) seed * 6364136223846793005ull + 1442695040888963407ull));
    scatterSeedPending.store (true, std::memory_order_release);
}

//==================================================================================================
void TalvorInstance::keeperDecide()
{
    reportVerdict (cycle.keeperDecide());
}

void TalvorInstance::endCooldown()
{
    cycle.endCooldown();
    notify.stateChangedNow();
}

void TalvorInstance::runDueTimers()
{
    const auto due = cycle.runDueTimers();
    reportVerdict (due.verdict);
    if (due.cooldownEnded)
        notify.stateChangedNow();
}

void TalvorInstance::reportVerdict (FractureCycle::Verdict verdict)
{
    if (verdict == FractureCycle::Verdict::none)
        return;

    parameters.flush();

    // A result the archive could not take stays on offer: there is no verdict to show.
    if (verdict != FractureCycle::Verdict::notKept)
        notify.keeperDecided (verdict == FractureCycle::Verdict::preserved);
    notify.stateChangedNow();
}

void TalvorInstance::drainNotifications()
{
    jassert (juce::MessageManager::getInstanceWithoutCreating() == nullptr
             || juce::MessageManager::getInstance()->isThisTheMessageThread());

    parameters.flush();
    runDueTimers();

    cycle.releaseRetiredNames();

    // A host that stopped calling (or bypasses) will not bring an armed fracture's grid point.
    if (! blocksArriving() && lastProcessMs.load() > 0)
    {
        const ScopedStateLock sl (stateLock);
        cycle.dropPendingFractureLocked();
    }

    if (notify.takeCeilingSync())
    {
        float mix;
        {
            const ScopedStateLock sl (stateLock);
            mix = controls.mix();
        }
        if (parameters.globalMix != nullptr)
            parameters.globalMix->setValueNotifyingHost (parameters.globalMix->convertTo0to1 (mix));
    }

    // Other instances' changes to the archive file (a merge flags a state change for below), and
    // the retry of a save that could not write.
    archive.tick();

    notify.deliver();
}

//==================================================================================================
CycleState TalvorInstance::getCycleState() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.state();
}

EngineSettings TalvorInstance::getCurrentSettings() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.settings();
}

bool TalvorInstance::isFromArchive() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.isFromArchive();
}

juce::String TalvorInstance::getRemnantName() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.remnantName();
}

bool TalvorInstance::getMorphMode() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.morphMode();
}

bool TalvorInstance::isMorphFragmentActive() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.morphFragmentActive();
}

int TalvorInstance::getKeeperBias() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.keeperBiasValue();
}

std::array<bool, numEngines> TalvorInstance::getEngineLocks() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.engineLocks();
}

TalvorSession::HistoryState TalvorInstance::getHistoryState() const
{
    const ScopedStateLock sl (stateLock);
    const auto& history = cycle.history();
    return { history.size(), history.position(), cycle.canStepHistoryLocked (false), cycle.canStepHistoryLocked (true) };
}

bool TalvorInstance::isFracturePending() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.fracturePending();
}

int TalvorInstance::getCurrentRemnantIndex() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.remnantIndex();
}

//==================================================================================================
void TalvorInstance::getState (juce::MemoryBlock& destination)
{
    archive.flush();

    // Copied under the lock, built and serialised outside it.
    ProjectState state;
    {
        const ScopedStateLock sl (stateLock);
        state.controls = controls.storedLocked();
        state.keeperBias = cycle.keeperBiasValue();
        state.live = live.modeLocked();
        state.liveNotes = live.notesLocked();
        state.liveControllers = live.controllersLocked();
        state.locks = cycle.engineLocks();
        state.lockedSettings = cycle.lockedSettings();
        state.remnants = archive.listLocked().all();

        const auto& history = cycle.history();
        for (int i = 0; i < history.size(); ++i)
        {
            const Remnant* source = archive.remnantAtLocked (history[i].morphSource);
            state.history.entries.push_back (history[i]);
            state.history.sourceKeys.push_back (source != nullptr ? expectedKeyOf (*source) : juce::String());
        }
    }
    writeProjectState (state, destination);
}

void TalvorInstance::setState (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    const auto stored = StoredProjectState::parse (data, (size_t) sizeInBytes);
    if (! stored)
        return;

    {
        const ScopedStateLock sl (stateLock);
        // What the blob lacks stays as it is (the mutes as they sound, even under a solo).
        ProjectState state;
        state.controls = controls.storedLocked();
        state.controls.mutes = controls.mutes();
        state.keeperBias = cycle.keeperBiasValue();
        state.live = live.modeLocked();
        state.liveNotes = live.notesLocked();
        state.liveControllers = live.controllersLocked();
        state.locks = cycle.engineLocks();
        state.lockedSettings = cycle.lockedSettings();
        stored->applyTo (state);

        controls.restoreLocked (state.controls);
        cycle.setKeeperBiasLocked (state.keeperBias);
        cycle.restoreLocksLocked (state.locks, state.lockedSettings);
        live.restoreLocked (state.live, state.liveNotes, state.liveControllers);
    }
    parameters.flush();

    // The project's remnants become this machine's too: folded in (new identities appended, twins
    // only strengthened) and saved through the shared archive's merge. A project without remnants
    // reloads the archive files instead.
    if (! stored->remnants.empty())
        archive.mergeIncoming (stored->remnants);
    else
        archive.load();

    // After the merge, so a morph finds its source among the project's remnants.
    if (stored->history.has_value())
    {
        auto entries = stored->history->entries;
        const ScopedStateLock sl (stateLock);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& key = stored->history->sourceKeys[i];
            entries[i].morphSource = key.isEmpty() ? -1 : archive.findLocked (-1, key);
        }
        cycle.restoreHistoryLocked (entries, -1);
    }
    notify.postStateChanged();
}

//==================================================================================================
void TalvorInstance::runBlockControls (const juce::MidiBuffer& midi, const BlockTimeline& timeline, int numSamples,
                                       EngineRack& engines, BlockPipeline& pipeline, BlockView& view,
                                       BlockSplit& split) noexcept
{
    split.offset = 0;
    // Before anything can ask for a fracture: whether this block's requests wait for the grid.
    gridRunning.store (timeline.canFollowGrid());
    lastProcessMs.store (nowMs());

    const bool haveState = stateLock.tryLock();

    live.readMidi (midi, haveState);

    if (scatterSeedPending.exchange (false, std::memory_order_acq_rel))
        engines.scatter.setRandomSeed (scatterSeed.load());

    const bool wasBypassed = hostBypassed.exchange (false);
    const bool wasStalled = processingStalled.exchange (false);
    if (wasBypassed || wasStalled)
        notify.postStateChanged();

    // Without the lock the block runs with the previous block's view; parameter edges and new
    // settings are picked up by the next block.
    if (! haveState)
    {
        samplesWithoutControls = std::min (samplesWithoutControls + numSamples, 1 << 24);
        return;
    }
    const int missed = std::exchange (samplesWithoutControls, 0);

    const auto reading = controls.readHostLocked (nowMs());
    if (reading.fracture)
        cycle.requestFractureLocked();
    if (reading.offer)
        cycle.offerLocked();
    controls.applyHostReadingLocked (reading);

    // An armed fracture starts on its grid point: at this block's start, inside it, or later.
    // Back to Immediate it starts at once; a transport that stopped drops it.
    int splitAt = 0;
    if (cycle.fracturePending())
    {
        // From a live note's own sample; or, when blocks went by without the lock, from the first
        // of them, so a grid point that passed meanwhile starts the fracture now (late by those
        // blocks) instead of a whole grid step later.
        const auto timing = parameters.readFractureTiming();
        const int notBefore = juce::jlimit (0, numSamples, cycle.pendingNotBefore());
        const int from = notBefore > 0 ? notBefore : -missed;
        auto due = samplesToNextGridPoint (timeline.advancedBy (from), timing);
        if (due >= 0)
            due = std::max<std::int64_t> (0, due + from);
        if (timing == FractureTiming::immediate || due == 0)
            cycle.firePendingFractureLocked();
        else if (due < 0)
            cycle.dropPendingFractureLocked();
        else if (due < numSamples)
            splitAt = (int) due;
    }

    if (settingsDirty.exchange (false))
    {
        engines.applySettings (cycle.settings());
        pipeline.startTransition();
        live.settingsHandedOverLocked();
    }

    if (controls.takeSmoothedMixResetLocked())
        pipeline.resetSmoothedMix (controls.mix());

    live.applyModulationLocked (engines);

    view.active = cycle.isSounding();
    controls.fillViewLocked (view);

    // The fracture happens now, so the cycle and the window move on; its sound starts at the
    // split, where startSplit hands these settings to the engines.
    if (splitAt > 0 && cycle.firePendingFractureLocked() && settingsDirty.exchange (false))
    {
        split.offset = splitAt;
        split.settings = cycle.settings();
        split.modulated = live.modulatedLocked (split.settings);
        split.modulated.apply = split.modulated.apply && live.modeLocked(); // as a hand-over does
        split.view.active = cycle.isSounding();
        controls.fillViewLocked (split.view);
    }

    cycle.blockEndedLocked();
    stateLock.unlock();
}

void TalvorInstance::startSplit (const BlockSplit& split, EngineRack& engines, BlockPipeline& pipeline) noexcept
{
    engines.applySettings (split.settings);
    engines.applyModulated (split.modulated);
    pipeline.startTransition();
}

void TalvorInstance::blockBypassed() noexcept
{
    lastProcessMs.store (nowMs());
    const bool wasStalled = processingStalled.exchange (false);
    const bool wasBypassed = hostBypassed.exchange (true);

    if (! wasBypassed || wasStalled)
        notify.postStateChanged();
}

float TalvorInstance::prepareToPlay()
{
    const ScopedStateLock sl (stateLock);
    cycle.dropPendingFractureLocked();
    // Times and coefficients the engines derive from the rate follow the new one at the next
    // block, for the result that is playing.
    if (cycle.settings().valid)
        settingsDirty.store (true);
    return controls.mix();
}

bool TalvorInstance::blocksArriving() const noexcept
{
    const auto last = lastProcessMs.load();
    return ! hostBypassed.load() && last > 0 && nowMs() - last <= stallMs;
}

bool TalvorInstance::updateStalledFlag()
{
    bool stalled = false;

    if (! hostBypassed.load())
    {
        const auto last = lastProcessMs.load();
        const auto now = nowMs();
        stalled = (shell != nullptr && shell->isSuspended()) || (last > 0 && now - last > stallMs);
    }

    return processingStalled.exchange (stalled) != stalled;
}
} // namespace talvor
