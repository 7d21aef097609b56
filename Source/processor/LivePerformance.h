#pragma once

#include "ControlState.h"
#include "EngineRack.h"
#include "FractureCycle.h"
#include "Notifications.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace talvor
{
// Live performance input: mapped MIDI notes and controllers drive the cycle, the mutes and solos
// and the mix; pressure and two controllers push the Veil and Mirror settings further, at the
// engines only (the settings a remnant would store stay as drawn). While the mode is off, MIDI is
// ignored.
//
// Threads: readMidi and applyModulationLocked run on the audio thread; the public operations
// without a suffix on the message thread (they take the state lock); *Locked need it held.
class LivePerformance
{
public:
    // Twelve roles, then the four engine locks (appended; projects and pages with twelve keep theirs).
    static constexpr int numNotes = 16;
    static constexpr int numControllers = 3;
    using Notes = std::array<std::int32_t, numNotes>;
    using Controllers = std::array<std::int32_t, numControllers>;

    LivePerformance (StateLock& stateLock, FractureCycle& fractureCycle, ControlState& controlState,
                     HostParameters& hostParameters, Notifications& notifications) noexcept
        : lock (stateLock), cycle (fractureCycle), controls (controlState), parameters (hostParameters),
          notify (notifications) {}

    //==============================================================================================
    // Message thread. Mappings replace the first entries given, each clamped to 0..127.
    void setMode (bool on);
    void setMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs);
    bool isOn() const;
    float getPressure() const;
    Notes getNotes() const;
    Controllers getControllers() const;

    //==============================================================================================
    // Audio thread. haveState: the block holds the state lock. Without it the block's short
    // events wait (audio-thread owned) for the next block that has it.
    void readMidi (const juce::MidiBuffer& midi, bool haveState) noexcept;
    // State lock held: new settings reached the engines, so the offsets must be put on again.
    void settingsHandedOverLocked() noexcept { modulationDirty = modulationDirty || mode; }
    // State lock held: puts the offsets on the engines when something moved them since.
    void applyModulationLocked (EngineRack& engines) noexcept;
    // State lock held: what the engines get for a settings block with the offsets as they are
    // now (for the engines only when live mode is on; `apply` is false for an empty block).
    ModulatedParameters modulatedLocked (const EngineSettings& settings) const noexcept;

    //==============================================================================================
    // State lock held: what a host project keeps.
    bool modeLocked() const noexcept { return mode; }
    const Notes& notesLocked() const noexcept { return liveNotes; }
    const Controllers& controllersLocked() const noexcept { return liveControllers; }
    void restoreLocked (bool on, const Notes& notes, const Controllers& ccs) noexcept;

private:
    struct Event { std::uint8_t status, data1, data2; int position = 0; }; // position: sample in its block
    struct StepFlags { bool notify = false, modulate = false; };
    void handleEventLocked (Event event, StepFlags& flags) noexcept;

    StateLock& lock;
    FractureCycle& cycle;
    ControlState& controls;
    HostParameters& parameters;
    Notifications& notify;

    bool mode = false;
    bool deltaHeld = false;
    bool deltaBeforeHold = false;
    std::int32_t soloEngine = -1;

    Notes liveNotes { 36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47 };
    Controllers liveControllers { 1, 74, 71 };
    float pressure = 0.0f;
    float veilAmount = 0.0f;
    float mirrorAmount = 0.0f;
    bool modulationDirty = false;

    std::array<Event, 256> pendingEvents {};
    int pendingEventCount = 0;
    int missedPressureDecays = 0;
};
} // namespace talvor
