#pragma once

#include "ArchiveOperations.h"
#include "BlockPipeline.h"
#include "ControlState.h"
#include "CycleClock.h"
#include "EngineRack.h"
#include "FractureCycle.h"
#include "FractureTiming.h"
#include "HostParameters.h"
#include "LivePerformance.h"
#include "Notifications.h"
#include "TalvorSession.h"
#include "common/StateLock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace talvor
{
// One Talvor instance without its JUCE shell: the fracture cycle, the controls, live input, the
// archive operations and the notifications, wired to each other and sharing one state lock. The
// window sees it as a TalvorSession; the processor runs its block controls on the audio thread
// and hands it the host's project state. Tests construct it without a processor.
//
// Threads: the message thread runs the operations and the drain (a 10 ms timer); a host thread
// may restore or save project state; the audio thread runs runBlockControls and
// blockBypassed only. The shared state is guarded by the state lock (common/StateLock): the
// audio thread only tries it and otherwise keeps the view of its previous block, so it never
// waits; it talks back through Notifications' atomic flags.
class TalvorInstance final : public TalvorSession
{
public:
    // shell: the processor the host parameters are created in (null: none, as in tests).
    TalvorInstance (juce::AudioProcessor* shell, std::unique_ptr<ArchiveStorage> storage);
    ~TalvorInstance() override;

    //==============================================================================================
    // TalvorSession.
    void setEditorCallbacks (std::function<void()> stateChanged, std::function<void (bool)> keeperDecided) override;

    // Now, or armed for the next grid point when Fracture Timing asks for one and the host plays.
    void triggerFracture() override;
    void triggerOffer() override;
    void pulseFractureParameter() override { controls.pulseParameter (fractureParamIndex, nowMs()); }
    void pulseOfferParameter() override { controls.pulseParameter (offerParamIndex, nowMs()); }
    void setMorphMode (bool on) override;
    void setEngineLock (int engine, bool locked) override;
    void setFractureTiming (int choice) override;

    void setGlobalMix (float value) override { controls.setGlobalMix (value); }
    void setDeltaMode (bool on) override { controls.setDeltaMode (on); }
    void setMutePersistence (bool on) override { controls.setMutePersistence (on); }
    void setEngineMute (int engine, bool muted) override { controls.setEngineMute (engine, muted); }
    void setEngineSolo (int engine, bool on) override { controls.setEngineSolo (engine, on); }
    void setEngineOrder (const int* values, int count) override;
    void resetEngineOrder() override { setEngineOrder (defaultEngineOrder.data(), numEngines); }

    void setLivePerformanceMode (bool on) override { live.setMode (on); }
    void setLiveMidiMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs) override { live.setMappings (notes, ccs); }

    void loadRemnant (int index, const juce::String& key = {}) override { archive.loadRemnant (index, key); }
    void setRemnantFavourite (int index, bool on, const juce::String& key = {}) override { archive.setFavourite (index, on, key); }
    void toggleRemnantFavourite (int index, const juce::String& key = {}) override { archive.toggleFavourite (index, key); }
    void renameRemnant (int index, const juce::String& name, const juce::String& key = {}) override { archive.rename (index, name, key); }
    void setRemnantCollection (int index, const juce::String& collection, const juce::String& key = {}) override
    {
        archive.setCollection (index, collection, key);
    }
    void deleteRemnant (int index, const juce::String& key = {}) override { archive.remove (index, key); }
    void mergeRemnants (const std::vector<int>& indices, const std::vector<juce::String>& keys = {}) override
    {
        archive.merge (indices, keys);
    }
    void severRemnant (int index, const juce::String& key = {}) override { archive.sever (index, key); }
    void stepFractureHistory (bool forward) override;
    void undoDeleteRemnant() override { archive.undoDelete(); }
    void exportRemnants (const juce::StringArray& keys, const juce::File& file) override;
    void importRemnantFile (const juce::File& file) override;
    void importRemnantBytes (const juce::MemoryBlock& bytes) override;
    void postNotice (const juce::String& text) override;
    Notice getNotice() const override;

    CycleState getCycleState() const override;
    EngineSettings getCurrentSettings() const override;
    bool isFromArchive() const override;
    juce::String getRemnantName() const override;
    bool getMorphMode() const override;
    bool isMorphFragmentActive() const override;
    int getKeeperBias() const override;
    std::array<bool, numEngines> getEngineLocks() const override;
    bool isFracturePending() const override;
    int getFractureTiming() const override { return (int) parameters.readFractureTiming(); }
    HistoryState getHistoryState() const override;
    UndoState getUndoState() const override { return { archive.undoCount(), archive.nextUndoName() }; }

    float getGlobalMix() const override { return controls.getGlobalMix(); }
    float getGlobalMixCeiling() const override { return controls.getGlobalMixCeiling(); }
    bool getDeltaMode() const override { return controls.getDeltaMode(); }
    bool getMutePersistence() const override { return controls.getMutePersistence(); }
    int getSoloIndex() const override { return controls.getSoloIndex(); }
    EngineOrder getEngineOrder() const override { return controls.getEngineOrder(); }
    bool isEngineMuted (int engine) const override { return controls.isEngineMuted (engine); }

    bool isLivePerformanceMode() const override { return live.isOn(); }
    float getLivePressure() const override { return live.getPressure(); }
    LivePerformance::Notes getLiveMidiNotes() const override { return live.getNotes(); }
    std::array<std::int32_t, 3> getLiveMidiCcs() const override { return live.getControllers(); }

    ArchiveView getArchiveViewIfChanged (std::uint64_t knownRevision) const override { return archive.viewIfChanged (knownRevision); }
    SharedArchive::SaveFailure getArchiveSaveFailure() const override { return archive.saveFailure(); }

    bool isHostBypassed() const override { return hostBypassed.load() || processingStalled.load(); }
    bool updateStalledFlag() override;

    //==============================================================================================
    // Beyond the window (message thread): the parts, the keeper's timers, reproducible chance.
    ControlState& getControls() noexcept { return controls; }
    LivePerformance& getLive() noexcept { return live; }
    ArchiveOperations& getArchive() noexcept { return archive; }
    const ArchiveOperations& getArchive() const noexcept { return archive; }
    Notifications& getNotifications() noexcept { return notify; }
    HostParameters& getHostParameters() noexcept { return parameters; }

    // Plays a settings block in the liminal state, as a recall does. Ignored while the keeper decides.
    void playSettings (const EngineSettings& settings);
    // The keeper's verdict and the end of the cooldown; normally run by the drain when due.
    void keeperDecide();
    void endCooldown();
    bool isInCooldown() const noexcept { return cycle.isInCooldown(); }
    int getCurrentRemnantIndex() const;

    // Seeds the fracture's and the keeper's draws, and Scatter's grains (taken over by the next
    // block). The environment variable TALVOR_SEED (an integer) does the same at construction.
    void setRandomSeed (juce::int64 seed);
    // Tests hold it to make a block run without it, as a busy message thread would.
    StateLock& getStateLock() noexcept { return stateLock; }
    // Replaces the time source (tests move a clock of their own forward). Not owned.
    void setClock (const CycleClock* newClock) noexcept { clock.setSource (newClock); }

    // Delivers what the audio thread flagged, performs queued host parameter writes, runs the
    // keeper's due timers and, about once a second, picks up other instances' archive changes.
    // A 10 ms timer runs it; tests without a message loop call it directly.
    void drainNotifications();

    // The host project's state (any thread the host uses for it, never the audio thread). Saving
    // first flushes the archive, so the file holds what the project holds; restoring folds the
    // project's remnants into the archive (or reloads the archive files when it has none).
    void getState (juce::MemoryBlock& destination);
    void setState (const void* data, int sizeInBytes);

    //==============================================================================================
    // Audio thread. The block's control work, with the state lock if it can be had: live MIDI,
    // the host parameters and their presses, an armed fracture whose grid point has come, new
    // settings for the engines, the smoothed mix, live modulation, then the block's view. Without
    // the lock the view stays the previous block's. An armed fracture whose grid point falls
    // inside the block is described in `split`, for the block to start at that sample
    // (startSplit); the engines keep this block's settings until then.
    void runBlockControls (const juce::MidiBuffer& midi, const BlockTimeline& timeline, int numSamples,
                           EngineRack& engines, BlockPipeline& pipeline, BlockView& view, BlockSplit& split) noexcept;
    // Audio thread, at the split's sample.
    static void startSplit (const BlockSplit& split, EngineRack& engines, BlockPipeline& pipeline) noexcept;
    // A block the host bypassed.
    void blockBypassed() noexcept;
    // Playback (re)starts: the mix to start from; the playing settings reach the engines again.
    // An armed fracture is dropped.
    float prepareToPlay();

private:
    class CycleLink;
    void runDueTimers();
    void reportVerdict (FractureCycle::Verdict verdict);
    std::int64_t nowMs() const noexcept { return clock.nowMs(); }
    // The host calls processBlock, unbypassed, and did within stallMs.
    bool blocksArriving() const noexcept;
    static constexpr std::int64_t stallMs = 180;

    juce::AudioProcessor* shell;
    mutable StateLock stateLock;
    juce::Random random; // the fracture's draws and the keeper
    SwitchableCycleClock clock;
    Notifications notify;
    HostParameters parameters;

    std::unique_ptr<CycleLink> cycleLink; // what the cycle asks of the rest
    FractureCycle cycle;
    ControlState controls;
    LivePerformance live;
    ArchiveOperations archive;

    mutable std::mutex noticeLock;
    Notice notice;

    std::atomic<bool> settingsDirty { false }; // the next block hands the settings to the engines
    // The last block's transport could follow a grid (playing, with a tempo and a beat).
    std::atomic<bool> gridRunning { false };
    // Audio thread: samples of the blocks since the last one that had the state lock.
    int samplesWithoutControls = 0;
    std::atomic<juce::int64> scatterSeed { 0 };
    std::atomic<bool> scatterSeedPending { false };

    // Whether the host is calling: shared with the message thread without the lock.
    std::atomic<bool> hostBypassed { false };
    std::atomic<bool> processingStalled { false };
    std::atomic<std::int64_t> lastProcessMs { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorInstance)
};
} // namespace talvor
