#pragma once

#include "CycleClock.h"
#include "FractureHistory.h"
#include "common/StateLock.h"
#include "archive/RemnantRecord.h"
#include "common/EngineSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace talvor
{
// The fracture-keeper cycle: its states, the fracture's random draw, the offer, the keeper's
// verdict with its odds, the cooldown and morph mode, and what it plays (the settings block,
// whether it is a stored remnant, which one).
//
// It owns its state; what it needs from the rest of the instance (the archive, mutes, the mix
// ceiling, adding and scarring remnants, notifications) comes through Host. The clock and the
// random generator are given to it, so tests drive it without an AudioProcessor.
//
// Threads: the *Locked operations and the accessors run with the shared state lock held, on
// either thread, and never allocate (a fracture or an offer from the audio thread). keeperDecide,
// runDueTimers and releaseRetiredNames run on the message thread and take the lock themselves.
class FractureCycle
{
public:
    class Host
    {
    public:
        virtual ~Host() = default;

        // With the state lock held.
        virtual const Remnant* remnantAt (int index) const noexcept = 0; // null when not a position
        virtual bool mutesPersist() const noexcept = 0;
        virtual void setEngineMutes (const std::array<bool, numEngines>& muted) noexcept = 0;
        virtual std::array<bool, numEngines> engineMutes() const noexcept = 0;
        virtual EngineOrder engineOrder() const noexcept = 0;
        virtual void setEngineOrder (const EngineOrder& order) noexcept = 0;
        // Sets the mix ceiling (clamped to 0..100) and then the mix: to the ceiling, or clamped
        // below it; the host parameter follows without a gesture.
        virtual void setMixCeiling (float ceiling, bool mixToCeiling) noexcept = 0;
        virtual void settingsChanged() noexcept = 0; // the next block takes the settings
        virtual void stateChanged() noexcept = 0;    // tell the editor, through the drain
        // A fracture requested now waits for the next grid point of the host's timeline.
        virtual bool fractureWaitsForGrid() const noexcept { return false; }

        // Message thread, without the lock: the archive operations of the verdict. The kept
        // remnant's position when it was added and its key (expectedKeyOf), or an empty key when
        // the archive could not take it.
        struct Kept
        {
            int index = -1;
            juce::String key;
        };
        virtual Kept preserveRemnant() = 0;
        virtual void scarMorphSource() = 0;
        // With the state lock held: where the remnant with this key is now (merges move positions
        // between the append and the verdict), trying `hint` first; -1 when it is gone.
        virtual int findRemnant (int hint, const juce::String& key) const = 0;
    };

    // notKept: the keeper preserved a result the archive could not take (it is full). The result
    // stays on offer and the keeper's odds do not move.
    enum class Verdict { none, preserved, lost, notKept };

    static constexpr std::int64_t keeperDelayMs = 2600;
    static constexpr std::int64_t cooldownMs = 2300;

    FractureCycle (Host& hostToUse, StateLock& stateLock, const CycleClock& clockToUse, juce::Random& generator) noexcept
        : host (hostToUse), lock (stateLock), clock (clockToUse), random (generator) {}

    using EngineLocks = std::array<bool, numEngines>;

    //==============================================================================================
    // State lock held.
    // A fracture now; false when refused (deciding, cooldown).
    bool fractureLocked() noexcept;
    // A fracture as the user asks for one: now, or armed for the host's next grid point at or
    // after `notBeforeSample` of the current block (a live note's position). While one is armed,
    // further requests do nothing.
    void requestFractureLocked (int notBeforeSample = 0) noexcept;
    // The armed fracture runs now; false when none was armed or the cycle refused it.
    bool firePendingFractureLocked() noexcept;
    // The armed fracture is forgotten (the transport stopped, the plug-in was reset).
    void dropPendingFractureLocked() noexcept;
    bool fracturePending() const noexcept { return pendingFracture; }
    // Where in the current block an armed fracture may start at the earliest; 0 from the next block on.
    int pendingNotBefore() const noexcept { return pendingFracture ? notBefore : 0; }
    void blockEndedLocked() noexcept { notBefore = 0; }
    // An offer also drops an armed fracture: the keeper would refuse it.
    void offerLocked() noexcept;
    // False (and nothing changes) while the keeper decides.
    bool setMorphModeLocked (bool on) noexcept;
    // A recalled remnant plays: liminal, from the archive, morph state cleared.
    void playRemnantLocked (int index, const Remnant& remnant) noexcept;
    // Any settings block plays as a result that is not in the archive.
    void playSettingsLocked (const EngineSettings& settings) noexcept;
    // The current remnant moved to another position, or left the archive.
    void setRemnantIndexLocked (int index) noexcept { currentRemnantIndex = index; }
    void forgetRemnantLocked() noexcept;
    // Engine locks: a locked engine keeps the settings it had when the lock was set (its level
    // and every parameter) through every later fracture, which draws the others as usual.
    // Locking needs a sounding fragment; releasing always works. True when the lock changed.
    bool setEngineLockLocked (int engine, bool locked) noexcept;
    const EngineLocks& engineLocks() const noexcept { return locks; }
    // Only the locked engines' parts are meaningful.
    const EngineSettings& lockedSettings() const noexcept { return captured; }
    // From a project: the locks and their settings (values limited to 0..100).
    void restoreLocksLocked (const EngineLocks& newLocks, const EngineSettings& settings) noexcept;

    // The fracture history: Back and Forward play an earlier fragment as if just fractured (a
    // morph again when its source is still in the archive), with the mutes and order it had.
    // Refused (false) when a fracture would be: while fracturing, deciding or in the cooldown.
    bool stepHistoryLocked (bool forward) noexcept;
    bool canStepHistoryLocked (bool forward) const noexcept;
    const FractureHistory& history() const noexcept { return fragments; }
    // Something else is about to play (a recall): the sounding entry keeps the mutes and order it
    // has now, before the recall changes them, and stops sounding.
    void leaveHistoryLocked() noexcept;
    // The archive list moved or lost a remnant: morph sources follow.
    void historySourcesMovedLocked (const std::vector<int>& newPositions) noexcept { fragments.remapSources (newPositions); }
    void historySourceRemovedLocked (int index) noexcept { fragments.sourceRemoved (index); }
    void historySourceInsertedLocked (int index) noexcept { fragments.sourceInserted (index); }
    // From a project (sources already resolved to positions).
    void restoreHistoryLocked (const std::vector<HistoryEntry>& entries, int position);

    // Taken as stored (a project may hold any value); the verdict limits its own odds.
    void setKeeperBiasLocked (int bias) noexcept { keeperBias = bias; }

    EngineSettings rollFractureSettings() noexcept;

    CycleState state() const noexcept { return cycleState; }
    bool isDeciding() const noexcept { return cycleState == CycleState::deciding; }
    bool isSounding() const noexcept { return cycleState == CycleState::liminal; }
    const EngineSettings& settings() const noexcept { return currentSettings; }
    bool isFromArchive() const noexcept { return fromArchive; }
    int remnantIndex() const noexcept { return currentRemnantIndex; }
    const juce::String& remnantName() const noexcept { return currentRemnantName; }
    bool morphMode() const noexcept { return morphModeOn; }
    bool morphFragmentActive() const noexcept { return morphActive; }
    int keeperBiasValue() const noexcept { return keeperBias; }

    //==============================================================================================
    // Message thread, lock not held.
    // The verdict on the offered result; nothing when the cycle is no longer deciding.
    Verdict keeperDecide();
    void endCooldown() noexcept;
    // Runs the verdict and the end of the cooldown when the clock says they are due; reports
    // what ran so the caller can tell the editor.
    struct DueResult { Verdict verdict = Verdict::none; bool cooldownEnded = false; };
    DueResult runDueTimers();
    // Frees names dropped on the audio thread.
    void releaseRetiredNames();

    bool isInCooldown() const noexcept { return keeperCooldown.load(); }

private:
    bool acceptsFractureLocked() noexcept;
    // As acceptsFractureLocked, without ending an expired cooldown.
    bool wouldAcceptFractureLocked() const noexcept;
    // The sounding entry keeps the mutes and order the user gave it before something else plays.
    void keepSoundingEntryLocked() noexcept;
    void playEntryLocked (const HistoryEntry& entry) noexcept;
    void selectEntryPlayingLocked (const EngineSettings& settings) noexcept;
    void applyLocks (EngineSettings& settings) const noexcept;
    void setNameLocked (const juce::String& name) noexcept;
    void clearNameLocked() noexcept;
    void clearMorphLocked() noexcept;
    std::int64_t nowMs() const noexcept { return clock.nowMs(); }

    Host& host;
    StateLock& lock;
    const CycleClock& clock;
    juce::Random& random;

    CycleState cycleState = CycleState::idle;
    EngineSettings currentSettings;
    bool fromArchive = false;
    std::int32_t currentRemnantIndex = -1;
    juce::String currentRemnantName;
    bool morphModeOn = false;
    bool morphActive = false;
    EngineSettings morphFragment;
    bool morphFragmentStored = false;
    std::int32_t keeperBias = 0;
    bool pendingFracture = false;
    int notBefore = 0;
    EngineLocks locks {};
    EngineSettings captured;
    FractureHistory fragments;

    std::atomic<bool> keeperCooldown { false };
    std::atomic<std::int64_t> cooldownUntilMs { 0 };
    // Due times of the verdict and of the cooldown's end, 0 when none is pending; the drain runs
    // them, so no delayed call can outlive the instance.
    std::atomic<std::int64_t> keeperDueMs { 0 };
    std::atomic<std::int64_t> cooldownEndDueMs { 0 };

    // Names dropped on the audio thread wait here for the message thread to free them.
    std::array<juce::String, 4> retiredNames;
};
} // namespace talvor
