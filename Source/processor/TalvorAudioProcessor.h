#pragma once

#include "BlockPipeline.h"
#include "CycleClock.h"
#include "EngineRack.h"
#include "FractureCycle.h"
#include "HostParameterWriter.h"
#include "StateLock.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveMerge.h"
#include "archive/RemnantArchive.h"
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
    void releaseResources() override {}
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
    int preserveRemnant();
    void scarMorphSource();
    void loadRemnant (int index);
    void setRemnantFavourite (int index, bool favourite);
    void renameRemnant (int index, const juce::String& name);
    void setRemnantCollection (int index, const juce::String& collection);
    void deleteRemnant (int index);
    void mergeRemnants (const std::vector<int>& indices);
    void severRemnant (int index);

    // The shared archive file (ArchiveSharing.cpp). Other instances, in this process or others,
    // write the same file; none of these ever overwrites what they wrote. Each runs on the calling
    // thread (the message thread, or a host thread for construction and state restores), never on
    // the audio thread, and may wait up to a second for another instance's save.
    //
    // saveArchive: takes the lock shared by every instance (see ArchiveFileLock), re-reads the file,
    // merges it into the archive in memory (mergeArchiveChanges: what others added, deleted or
    // edited since this instance last read or wrote the file comes in; local edits win field by
    // field), writes the result with its backup and releases the lock. When the lock cannot be had
    // within a second, it merges and writes without it rather than freeze the editor; it then looks
    // again just before the rename and, when another writer replaced the file meanwhile, merges
    // that file too (up to three rounds).
    void saveArchive();
    // loadArchive: construction and the fall-back of a state restore. Merges the archive file into
    // the archive in memory the same way (at construction: takes it whole); a damaged file's backup
    // only adds; the legacy XML goes through mergeIncomingRemnants.
    void loadArchive();
    // Folds remnants from elsewhere (a host project's state, the legacy XML file) into the archive
    // (foldIncomingRemnants: unknown identities are appended, known ones only take a stronger fate,
    // a lower maxMix, hiddenByMerge and missing provenance; nothing is removed), then saves as above.
    // The current remnant stays current. True when the archive in memory changed; the editor is
    // then notified through the drain.
    bool mergeIncomingRemnants (const std::vector<Remnant>& incoming);
    // Picks up what other instances wrote since this one last read or wrote the file, without
    // writing. The drain runs it about once a second; it is cheap when the file has not changed
    // (one stat). True when the archive in memory changed; the editor is then notified.
    bool syncArchiveFromFile();
    const ArchiveFiles& getArchiveFiles() const noexcept { return archiveFiles; }

    // A copy of the archive as it stands (message thread).
    std::vector<Remnant> getArchiveSnapshot() const;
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

    RemnantArchive archive;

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

    ArchiveFiles archiveFiles;
    static ArchiveFiles defaultArchiveFiles();

    void resetMixLimitsLocked();
    void loadRemnantLocked (int index);
    // Runs a list edit under the lock and saves when it changed something (message thread).
    void editArchive (const std::function<bool (RemnantArchive&)>& edit);
    void deleteRemnantLocked (int index);
    void forgetCurrentRemnantLocked();

    // Sharing the archive file with other instances (ArchiveSharing.cpp). archiveSyncLock keeps this
    // instance's reads, merges and writes of the file in sequence across the message thread and host
    // threads; the audio thread never takes it. It guards archiveBase and archiveStamp, and is taken
    // before stateLock, never while holding it.
    juce::CriticalSection archiveSyncLock;
    std::vector<Remnant> archiveBase; // the file's remnants as this instance last read or wrote them
    FileStamp archiveStamp;           // the file as this instance last read or wrote it
    int archivePollCountdown = 0;     // message thread: drain ticks until the next look at the file

    // The save: re-read, merge, fold in `incoming` (when given), write. True when `incoming`
    // changed the archive.
    bool saveMergedArchive (int* trackedIndex, const std::vector<Remnant>* incoming);
    void pollArchiveFile(); // the drain's look at the file, every hundredth tick
    // Puts a merge of the archive in place, moving or forgetting the current remnant (and
    // *trackedIndex) with it. The merge is computed outside the state lock from a copy, and again
    // when the list changed meanwhile. True when the archive changed.
    bool mergeIntoArchive (const std::function<ArchiveMergeResult (const std::vector<Remnant>&)>& merge,
                           int* trackedIndex = nullptr);
    void runDueTimers();
    HostParameterWriter hostWriter;
    std::atomic<bool> stateChangedPending { false };
    bool smoothedMixResetRequested = false; // set under the lock by archive loads, taken by the next block

    BlockView blockView; // audio thread

    std::unique_ptr<NotificationTimer> notificationTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorAudioProcessor)
};
} // namespace talvor
