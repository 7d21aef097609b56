#pragma once

#include "BlockPipeline.h"
#include "CycleClock.h"
#include "EngineRack.h"
#include "FractureCycle.h"
#include "HostParameterWriter.h"
#include "common/StateLock.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveMerge.h"
#include "archive/RemnantArchive.h"
#include "archive/SharedArchive.h"
#include "common/EngineOrder.h"
#include "common/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace talvor
{
// Indices of the host parameters, in the order the host sees them.
enum ParameterIndex : int
{
    fractureParamIndex = 0,
    offerParamIndex = 1,
    firstEngineParamIndex = 2, // bypass of engine i at 2 + 2i, its solo at 3 + 2i
    mutePersistenceParamIndex = 10,
    globalMixParamIndex = 11,
    numHostParameters = 12
};

// The plug-in's audio processor: identity, buses, the twelve host parameters and the control
// state they drive. It owns the four engines (EngineRack), the audio thread's output stage
// (BlockPipeline) and the fracture-keeper cycle (FractureCycle), and forwards the cycle's public
// operations to it.
//
// Threads: the host's audio thread runs processBlock; the message thread runs the operations
// below, the editor and the drain of notifications. The shared control state (cycle, settings,
// mutes, solo, order, mix, modes) is guarded by stateLock: message-thread operations take it,
// the audio thread only tries it and otherwise keeps the view of its previous block, so it never
// waits. The audio thread talks back through atomic flags that a message-thread timer drains
// (drainNotifications), never by posting messages itself.
class TalvorAudioProcessor : public juce::AudioProcessor
{
public:
    TalvorAudioProcessor();
    // Keeps its archive in the given files instead of the user's application-data folder.
    explicit TalvorAudioProcessor (const ArchiveFiles& files);
    // Keeps its archive through the given file operations (tests make them fail).
    explicit TalvorAudioProcessor (std::unique_ptr<ArchiveStorage> storage);
    ~TalvorAudioProcessor() override;

    //==============================================================================================
    const juce::String getName() const override { return "Talvor"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    // The longest the engines can ring out after the input stops, so hosts do not cut it.
    double getTailLengthSeconds() const override { return tailSeconds.load(); }
    bool supportsDoublePrecisionProcessing() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Saves what the archive still holds unsaved (bounded wait).
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================================
    // Editor slots, set and cleared on the message thread by the editor.
    std::function<void()> onStateChanged;
    std::function<void (bool preserved)> onKeeperDecision;

    //==============================================================================================
    // Fracture cycle. triggerFracture/triggerOffer run on either thread.
    void triggerFracture();
    void triggerOffer();
    void pulseFractureParameter();
    void pulseOfferParameter();
    void setMorphMode (bool on);

    // Mix, modes, mutes, solos, order (message thread).
    void setGlobalMix (float value);
    void setDeltaMode (bool on);
    void setMutePersistence (bool on);
    void setEngineMute (int engine, bool muted);
    bool isEngineMuted (int engine) const;
    void setEngineSolo (int engine, bool on);
    void setEngineOrder (const int* values, int count);
    void resetEngineOrder();

    // Plays a settings block in the liminal state, as a recall does: the next block hands it to
    // the engines. Ignored while the keeper decides. Message thread.
    void playSettings (const EngineSettings& settings);

    // Live performance input (message thread). While the mode is off, MIDI is ignored. Mappings
    // replace the first entries given (12 notes, 3 controllers), each clamped to 0..127.
    void setLivePerformanceMode (bool on);
    void setLiveMidiMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs);
    bool isLivePerformanceMode() const;
    float getLivePressure() const;
    std::array<std::int32_t, 12> getLiveMidiNotes() const;
    std::array<std::int32_t, 3> getLiveMidiCcs() const;

    // Archive operations (message thread). Each change of a stored remnant saves the archive.
    // Positions move when other instances' changes are merged in; each index-taking operation
    // therefore takes the identity the caller expects at the index (empty: no check, otherwise the
    // remnant's stableKey or expectedKeyOf (remnant)) and does nothing when another remnant is there.
    // The new remnant's position (until a merge moves it), or -1 when the archive is full.
    int preserveRemnant();
    void scarMorphSource();
    void loadRemnant (int index, const juce::String& expectedKey = {});
    void setRemnantFavourite (int index, bool favourite, const juce::String& expectedKey = {});
    void toggleRemnantFavourite (int index, const juce::String& expectedKey = {});
    void renameRemnant (int index, const juce::String& name, const juce::String& expectedKey = {});
    void setRemnantCollection (int index, const juce::String& collection, const juce::String& expectedKey = {});
    void deleteRemnant (int index, const juce::String& expectedKey = {});
    // expectedKeys[k] belongs to indices[k]; pairs without a key (a shorter list, empty keys) are
    // not checked.
    void mergeRemnants (const std::vector<int>& indices, const std::vector<juce::String>& expectedKeys = {});
    void severRemnant (int index, const juce::String& expectedKey = {});

    // The shared archive file (archive/SharedArchive). Other instances, in this process or others,
    // write the same file; none of these ever overwrites what they wrote. saveArchive only asks
    // the process's archive writer for a save and returns; the writer merges and writes on its own
    // thread, coalescing edits that come in quick succession, and retries a save that could not
    // write. The others run on the calling thread (the message thread, or a host thread for
    // construction and state restores), never on the audio thread, and may wait up to a second
    // for another instance's save.
    void saveArchive();
    // Saves pending changes now, waiting at most about timeoutMs for a save already running. True
    // when nothing is left unsaved. Run on closing, releaseResources and getStateInformation.
    bool flushArchive (int timeoutMs = 2000);
    // Saves failing since when, and why (the editor shows it).
    SharedArchive::SaveFailure getArchiveSaveFailure() const;
    // Construction and the fall-back of a state restore: merges the archive file (or its backup,
    // or the legacy XML) into the archive in memory and resets the mix limits.
    void loadArchive();
    // Folds remnants from elsewhere (a host project's state) into the archive (unknown identities
    // are appended while they fit, known ones only take a stronger fate, a lower maxMix,
    // hiddenByMerge and missing provenance; nothing is removed), then saves. The current remnant
    // stays current. True when the archive in memory changed.
    bool mergeIncomingRemnants (const std::vector<Remnant>& incoming);
    // Picks up what other instances wrote since this one last read or wrote the file, without
    // writing. The drain runs it about once a second. True when the archive in memory changed; the
    // editor is then notified.
    bool syncArchiveFromFile();
    const ArchiveFiles& getArchiveFiles() const noexcept { return sharedArchive.getFiles(); }
    bool isArchiveDirty() const noexcept { return sharedArchive.isDirty(); }

    // The archive list and the current remnant's index, from one moment (message thread).
    ArchiveView getArchiveView() const;
    // The same, leaving the list out (cheap) while its revision is still `knownRevision`.
    ArchiveView getArchiveViewIfChanged (std::uint64_t knownRevision) const;

    // A copy of the archive as it stands (message thread).
    std::vector<Remnant> getArchiveSnapshot() const;
    // How many copies of the list the two calls above have handed out: the window must not copy
    // an archive of thousands on every tick (tests, diagnostics).
    int getArchiveCopyCount() const noexcept { return archiveCopies.load (std::memory_order_relaxed); }
    int getCurrentRemnantIndex() const;
    bool isFromArchive() const;
    juce::String getRemnantName() const;
    bool getMorphMode() const;
    bool isMorphFragmentActive() const;
    int getKeeperBias() const;
    bool isInCooldown() const noexcept { return cycle.isInCooldown(); }

    // The keeper's verdict and the end of the cooldown; normally run by the drain when due.
    void keeperDecide();
    void endCooldown();

    // Reproducible chance: seeds the generator used by fractures and the keeper, and Scatter's
    // grain draws (taken over by the next block). The environment variable TALVOR_SEED (an
    // integer) does the same at construction.
    void setRandomSeed (juce::int64 seed);

    // Benchmarks drive Scatter to its 64-grain worst case through this; audio stopped or on the
    // audio thread only.
    ScatterEngine& getScatterEngine() noexcept { return engines.scatter; }
    // Replaces the time source (tests move a clock of their own forward). Not owned.
    void setClock (const CycleClock* newClock) noexcept { clock.setSource (newClock); }

    bool isHostBypassed() const noexcept;
    bool updateStalledFlag();

    // Runs on the message thread (a timer calls it every few milliseconds): delivers what the
    // audio thread flagged (state changed, parameter sync, ceiling sync), performs queued host
    // parameter writes and, about once a second, syncArchiveFromFile. Tests without a running
    // message loop call it directly.
    void drainNotifications();

    //==============================================================================================
    // Read access for the editor and tests (message thread; each takes the state lock briefly).
    CycleState getCycleState() const;
    EngineSettings getCurrentSettings() const;
    float getGlobalMix() const;
    float getGlobalMixCeiling() const;
    bool getDeltaMode() const;
    bool getMutePersistence() const;
    int getSoloIndex() const;
    EngineOrder getEngineOrder() const;

    juce::AudioParameterBool* getFractureParam() const noexcept { return fractureParam; }
    juce::AudioParameterBool* getOfferParam() const noexcept { return offerParam; }
    juce::AudioParameterBool* getBypassParam (int engine) const noexcept;
    juce::AudioParameterBool* getSoloParam (int engine) const noexcept;
    juce::AudioParameterBool* getMutePersistenceParam() const noexcept { return mutePersistenceParam; }
    juce::AudioParameterFloat* getGlobalMixParam() const noexcept { return globalMixParam; }

    int getTransitionLength() const noexcept { return pipeline.getTransitionLength(); }

private:
    class NotificationTimer;
    class CycleLink;

    static BusesProperties makeBuses();

    // Audio thread, with the state lock held.
    void readHostParameters();
    void handOverSettings();
    // Audio thread: the block's host tempo and sidechain.
    void passHostTempo() noexcept;
    const juce::AudioBuffer<float>* findSidechain (juce::AudioBuffer<float>& buffer,
                                                    juce::AudioBuffer<float>& view) const noexcept;

    // State-lock held. The *Locked operations queue their host writes; callers flush afterwards.
    void applySolo (int engine, bool notifyHost);
    void setEngineMuteLocked (int engine, bool muted);
    void setGlobalMixParameterLocked (bool withGesture);
    void setGlobalMixLocked (float value);
    void setMixCeilingLocked (float ceiling, bool mixToCeiling);

    static constexpr int bypassParamIndex (int engine) noexcept { return firstEngineParamIndex + 2 * engine; }
    static constexpr int soloParamIndex (int engine) noexcept { return firstEngineParamIndex + 2 * engine + 1; }

    // Live MIDI, audio thread. Without the state lock the block's short events wait in
    // pendingLiveEvents (audio-thread owned) for the next block that has it.
    struct LiveEvent { std::uint8_t status, data1, data2; };
    struct LiveStepFlags { bool notify = false, modulate = false; };
    void readLiveMidi (const juce::MidiBuffer& midi, bool haveState) noexcept;
    void handleLiveEventLocked (LiveEvent event, LiveStepFlags& flags) noexcept;
    void applyLiveModulationLocked() noexcept;
    void requestParameterWrite (int index, float normalisedValue, bool withGesture) noexcept;
    float readParameter (int index) const noexcept; // normalised, queued write first

    void postStateChanged() noexcept { stateChangedPending.store (true, std::memory_order_release); }
    void flushHostWrites();

    //==============================================================================================
    mutable StateLock stateLock;
    juce::Random random; // the fracture's draws and the keeper
    SwitchableCycleClock clock;
    std::unique_ptr<FractureCycle::Host> cycleLink; // what the cycle asks of the processor
    static std::unique_ptr<FractureCycle::Host> makeCycleLink (TalvorAudioProcessor& processor);
    FractureCycle cycle;

    // The archive list lives in sharedArchive, guarded by stateLock; `archive` names it.
    SharedArchive sharedArchive;
    RemnantArchive& archive;
    mutable std::atomic<int> archiveCopies { 0 };

    EngineRack engines;

    std::array<bool, numEngines> engineMuted {};
    EngineOrder engineOrder = defaultEngineOrder;
    std::array<bool, numEngines> savedMutes {};
    bool mutesSaved = false;
    std::int32_t soloIndex = -1;

    bool mutePersistence = true;
    bool deltaMode = false;
    bool livePerformanceMode = false;
    bool liveDeltaHeld = false;
    bool deltaBeforeLiveHold = false;
    std::int32_t liveSoloEngine = -1;

    std::array<std::int32_t, 12> liveMidiNotes { 36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51 };
    std::array<std::int32_t, 3> liveMidiCcs { 1, 74, 71 };
    float livePressure = 0.0f;
    float liveVeilAmount = 0.0f;
    float liveMirrorAmount = 0.0f;
    bool liveModulationDirty = false;
    std::atomic<juce::int64> scatterSeed { 0 };
    std::atomic<bool> scatterSeedPending { false };
    std::array<LiveEvent, 256> pendingLiveEvents {};
    int pendingLiveEventCount = 0;
    int missedPressureDecays = 0;

    float globalMix = 100.0f;
    float globalMixCeiling = 100.0f;

    juce::AudioParameterBool* fractureParam = nullptr;
    juce::AudioParameterBool* offerParam = nullptr;
    std::array<juce::AudioParameterBool*, numEngines> bypassParams {};
    std::array<juce::AudioParameterBool*, numEngines> soloParams {};
    juce::AudioParameterBool* mutePersistenceParam = nullptr;
    juce::AudioParameterFloat* globalMixParam = nullptr;

    bool lastFractureOn = false;
    bool lastOfferOn = false;
    bool lastMutePersistenceOn = true;
    float lastGlobalMixValue = 100.0f;
    std::array<bool, numEngines> lastBypassOn {};
    std::array<bool, numEngines> lastSoloOn {};

    // Our own pulses of "fracture" and "offer" come back from hosts that echo edits; rising
    // edges before these times (clock milliseconds) are taken as such echoes. Under the lock.
    std::int64_t fractureEchoUntilMs = 0;
    std::int64_t offerEchoUntilMs = 0;
    void pulseParameter (int index, bool& lastOn, std::int64_t& echoUntilMs);

    // Shared with the message thread without the lock.
    std::atomic<bool> hostBypassed { false };
    std::atomic<bool> processingStalled { false };
    std::atomic<std::int64_t> lastProcessMs { 0 };
    std::atomic<bool> stateSyncPending { false };
    std::atomic<bool> ceilingSyncPending { false };
    std::atomic<bool> settingsDirty { false };
    std::atomic<double> tailSeconds { EngineRack::tailSeconds (44100.0) };

    // Output stage: audio thread (and prepareToPlay, with audio stopped).
    BlockPipeline pipeline;

    //==============================================================================================
    std::int64_t nowMs() const noexcept { return clock.nowMs(); }

    static ArchiveFiles defaultArchiveFiles();

    FractureCycle::Host::Kept preserveRemnantKept();
    void resetMixLimitsLocked();
    void loadRemnantLocked (int index, const juce::String& expectedKey = {});
    void deleteRemnantLocked (int index);
    void forgetCurrentRemnantLocked();
    // sharedArchive replaced the list (a merge): the current remnant moves with it, or is forgotten
    // when deleted elsewhere. State lock held.
    void archiveListMovedLocked (const std::vector<int>& newPositions);
    void runDueTimers();
    HostParameterWriter hostWriter;
    std::atomic<bool> stateChangedPending { false };
    bool smoothedMixResetRequested = false; // set under the lock by archive loads, taken by the next block

    BlockView blockView; // audio thread

    std::unique_ptr<NotificationTimer> notificationTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorAudioProcessor)
};
} // namespace talvor
