#pragma once

#include "BlockPipeline.h"
#include "HostParameters.h"
#include "Notifications.h"
#include "common/EngineOrder.h"
#include "common/EngineSettings.h"
#include "common/StateLock.h"

#include <array>
#include <cstdint>
#include <utility>

namespace talvor
{
// The controls the user and the host set around the engines: mutes, solo, order, mix and its
// ceiling, delta mode and mute persistence, and the host parameters that mirror them.
//
// Threads: the public operations without a suffix run on the message thread and take the state
// lock; the *Locked ones and the accessors need it held (the cycle, live input and archive
// operations call them inside their own sections). The audio thread reads the host parameters
// and copies its BlockView with the lock it managed to try, so it never waits. Host writes are
// queued under the lock and flushed after it (HostParameters::flush).
class ControlState
{
public:
    ControlState (StateLock& stateLock, HostParameters& hostParameters, Notifications& notifications) noexcept
        : lock (stateLock), parameters (hostParameters), notify (notifications) {}

    //==============================================================================================
    // Message thread.
    void setGlobalMix (float value);
    void setDeltaMode (bool on);
    void setMutePersistence (bool on);
    void setEngineMute (int engine, bool muted);
    void setEngineSolo (int engine, bool on);
    // Marks our own pulse of the fracture or offer parameter (so its echo from the host is not a
    // second press) and sends it.
    void pulseParameter (int index, std::int64_t nowMs);

    float getGlobalMix() const;
    float getGlobalMixCeiling() const;
    bool getDeltaMode() const;
    bool getMutePersistence() const;
    int getSoloIndex() const;
    EngineOrder getEngineOrder() const;
    bool isEngineMuted (int engine) const;

    //==============================================================================================
    // State lock held.
    void setMixLocked (float value);
    // Sets the ceiling (clamped to 0..100) and then the mix: to the ceiling, or clamped below it;
    // the host parameter follows without a gesture.
    void setMixCeilingLocked (float ceiling, bool mixToCeiling);
    // A recalled remnant's ceiling: a rise lifts the mix with it only when the previous remnant
    // had lowered it.
    void recallCeilingLocked (float ceiling, bool previousLowered);
    // No remnant limits the mix any more (the current one left the archive).
    void forgetCeilingLocked();
    // As forgetCeilingLocked, and the block's smoothed mix jumps to the value (an archive load).
    void resetMixLimitsLocked();

    void setMuteLocked (int engine, bool muted);
    void setMutesLocked (const std::array<bool, numEngines>& muted);
    // engine -1 ends the solo and brings back the mutes from before it.
    void applySoloLocked (int engine, bool notifyHost);
    // True when the order changed (normalised first).
    bool setOrderLocked (const EngineOrder& order);
    void setDeltaLocked (bool on) noexcept { deltaMode = on; }

    const std::array<bool, numEngines>& mutes() const noexcept { return engineMuted; }
    const EngineOrder& order() const noexcept { return engineOrder; }
    int soloIndex() const noexcept { return solo; }
    bool mutePersistence() const noexcept { return persistence; }
    bool deltaModeLocked() const noexcept { return deltaMode; }
    float mix() const noexcept { return globalMix; }
    float ceiling() const noexcept { return globalMixCeiling; }

    // What a host project keeps of the controls.
    struct Stored
    {
        std::array<bool, numEngines> mutes {}; // while a solo is on, the mutes from before it
        int solo = -1;
        bool persistence = true;
        bool delta = false;
        float mix = 100.0f;
        EngineOrder order = defaultEngineOrder;
    };
    Stored storedLocked() const noexcept;
    // Takes a project's controls; host parameters follow without gestures.
    void restoreLocked (const Stored& stored);

    //==============================================================================================
    // Audio thread, state lock held.
    // The block's first look at the host parameters: rising edges of fracture and offer (our own
    // pulses' echoes left out), and persistence and mix as they were before the presses run.
    struct HostReading
    {
        bool fracture = false, offer = false;
        bool persistenceOn = true;
        float mix = 100.0f;
    };
    HostReading readHostLocked (std::int64_t nowMs) noexcept;
    // Takes the reading's persistence and mix, then the bypasses and solos as they are now (after
    // the presses, whose mutes may already be queued).
    void applyHostReadingLocked (const HostReading& reading) noexcept;
    void fillViewLocked (BlockView& view) const noexcept;
    // True once after a load or restore asked the block's smoothed mix to jump.
    bool takeSmoothedMixResetLocked() noexcept { return std::exchange (smoothedMixResetRequested, false); }

private:
    void writeMixParameterLocked (bool withGesture);

    StateLock& lock;
    HostParameters& parameters;
    Notifications& notify;

    std::array<bool, numEngines> engineMuted {};
    EngineOrder engineOrder = defaultEngineOrder;
    std::array<bool, numEngines> savedMutes {};
    bool mutesSaved = false;
    int solo = -1;
    bool persistence = true;
    bool deltaMode = false;
    float globalMix = 100.0f;
    float globalMixCeiling = 100.0f;
    bool smoothedMixResetRequested = false; // taken by the next block: the audio thread owns the smoothing

    // The host parameters as last seen, so a block reacts to changes only.
    bool lastFractureOn = false;
    bool lastOfferOn = false;
    bool lastPersistenceOn = true;
    float lastMixValue = 100.0f;
    std::array<bool, numEngines> lastBypassOn {};
    std::array<bool, numEngines> lastSoloOn {};

    // Our own pulses of "fracture" and "offer" come back from hosts that echo edits; rising
    // edges before these times (clock milliseconds) are taken as such echoes.
    std::int64_t fractureEchoUntilMs = 0;
    std::int64_t offerEchoUntilMs = 0;
};
} // namespace talvor
