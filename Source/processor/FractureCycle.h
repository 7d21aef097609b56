#pragma once

#include "CycleClock.h"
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
        // Sets the mix ceiling (clamped to 0..100) and then the mix: to the ceiling, or clamped
        // below it; the host parameter follows without a gesture.
        virtual void setMixCeiling (float ceiling, bool mixToCeiling) noexcept = 0;
        virtual void settingsChanged() noexcept = 0; // the next block takes the settings
        virtual void stateChanged() noexcept = 0;    // tell the editor, through the drain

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

    //==============================================================================================
    // State lock held.
    void fractureLocked() noexcept;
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
