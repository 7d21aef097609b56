// Live performance input: mapped MIDI notes and controllers drive the cycle, the mutes and solos
// and the mix; pressure and two controllers push the Veil and Mirror settings further.

#include "LivePerformance.h"

namespace talvor
{
namespace
{
// Indices into liveNotes: engine i's mute is liveNotes[4 + i], its solo liveNotes[8 + i] and its
// lock liveNotes[12 + i], matching the default mapping's layout.
enum NoteRole { fractureNote, offerNote, deltaNote, morphNote, firstMuteNote, firstSoloNote = 8, firstLockNote = 12 };
// Indices into liveControllers; with the defaults { 1, 74, 71 } the mix follows controller 1, Veil
// 74 and Mirror 71.
enum ControllerRole { mixController, veilController, mirrorController };

// Keeps an offset setting in range, e.g. a motion of 90 plus 22 becomes 100.
float clampedPercent (float value) noexcept { return juce::jlimit (0.0f, 100.0f, value); }
} // namespace

//==================================================================================================
void LivePerformance::readMidi (const juce::MidiBuffer& midi, bool haveState) noexcept
{
    // Queued events get position 0, so they act at the start of the next locked block; once the
    // 256 slots are full, further events of this block are dropped.
    if (! haveState)
    {
        // The block could not take the state lock: keep the events for the next block that can,
        // so a played note is late by a block rather than lost.
        for (const auto event : midi)
            if (event.numBytes <= 3 && pendingEventCount < (int) pendingEvents.size())
                pendingEvents[(size_t) pendingEventCount++] = { event.data[0],
                                                                         event.numBytes > 1 ? event.data[1] : (std::uint8_t) 0,
                                                                         event.numBytes > 2 ? event.data[2] : (std::uint8_t) 0, 0 };
        // Counts the pressure decay step this block could not take, so the decay keeps its
        // per-block rate.
        ++missedPressureDecays;
        return;
    }

    // With the mode off, queued events and missed decays are discarded so nothing played meanwhile
    // acts later.
    if (! mode)
    {
        pendingEventCount = 0;
        missedPressureDecays = 0;
        return;
    }

    // Collected across every event so the notification and the modulation mark happen at most once
    // per block.
    StepFlags flags;
    // Queued events run before this block's, keeping their played order.
    for (int i = 0; i < pendingEventCount; ++i)
        handleEventLocked (pendingEvents[(size_t) i], flags);
    pendingEventCount = 0;

    // Events are read in place; anything longer than a channel message (system exclusive) has no
    // role and is skipped without being copied.
    for (const auto event : midi)
        if (event.numBytes <= 3)
            handleEventLocked ({ event.data[0],
                                     event.numBytes > 1 ? event.data[1] : (std::uint8_t) 0,
                                     event.numBytes > 2 ? event.data[2] : (std::uint8_t) 0,
                                     event.samplePosition },
                                   flags);

    if (flags.modulate)
        modulationDirty = true;
    if (flags.notify)
        notify.postStateChanged();

    // One decay step for this block plus one per missed block: after two missed blocks pressure is
    // multiplied by 0.996 three times; below 0.0005 it stays where it is.
    for (int n = missedPressureDecays + 1; n > 0; --n)
    {
        if (pressure > 0.0005f)
        {
            pressure *= 0.996f;
            modulationDirty = true;
        }
    }
    missedPressureDecays = 0;
}

void LivePerformance::handleEventLocked (Event event, StepFlags& flags) noexcept
{
    // The channel nibble is dropped, so mapped notes and controllers act on every channel.
    const int type = event.status & 0xf0;
    const int k = event.data1;
    const auto note = [this] (int role) { return liveNotes[(size_t) role]; };

    // A note-on with velocity 0 falls through to the note-off branch below.
    if (type == 0x90 && event.data2 > 0)
    {
        // Roles are checked in this order and only the first match acts, so a key mapped to two
        // roles takes the earlier one.
        if (k == note (fractureNote))
        {
            cycle.requestFractureLocked (event.position); // on the grid, never before the note
        }
        else if (k == note (offerNote))
        {
            cycle.offerLocked();
        }
        else if (k == note (deltaNote) && ! deltaHeld)
        {
            deltaHeld = true;
            deltaBeforeHold = controls.deltaModeLocked();
            controls.setDeltaLocked (true); // held from the keyboard; the block ramps to it
            flags.notify = true;
        }
        else if (k == note (morphNote))
        {
            cycle.setMorphModeLocked (! cycle.morphMode());
            flags.notify = true;
        }
        else
        {
            // Mutes and locks toggle on the press and have no release; a solo holds until its note
            // is released.
            bool matched = false;
            for (int i = 0; i < numEngines && ! matched; ++i)
            {
                if (k == note (firstMuteNote + i))
                {
                    controls.setMuteLocked (i, ! controls.mutes()[(size_t) i]);
                    matched = true;
                }
                else if (k == note (firstSoloNote + i))
                {
                    soloEngine = i;
                    controls.applySoloLocked (i, true);
                    matched = true;
                }
            }
            for (int i = 0; i < numEngines && ! matched; ++i)
            {
                if (k == note (firstLockNote + i))
                {
                    cycle.setEngineLockLocked (i, ! cycle.engineLocks()[(size_t) i]);
                    matched = true;
                }
            }
            flags.notify = flags.notify || matched;
        }

        // Any mapped note raises pressure, even one whose role did nothing; pressure is kept
        // unclamped (velocity 100 gives 35) and only rises here.
        if (std::find (liveNotes.begin(), liveNotes.end(), k) != liveNotes.end())
        {
            // The raw velocity byte: anything from 3 up counts as full pressure until it decays.
            pressure = std::max (pressure, (float) event.data2 * 0.35f);
            flags.modulate = true;
        }
    }
    else if (type == 0x80 || type == 0x90)
    {
        if (k == note (deltaNote) && deltaHeld)
        {
            deltaHeld = false;
            controls.setDeltaLocked (deltaBeforeHold);
            flags.notify = true;
        }
        else if (soloEngine >= 0 && soloEngine < numEngines && k == note (firstSoloNote + soloEngine))
        {
            soloEngine = -1;
            controls.applySoloLocked (-1, true);
            flags.notify = true;
        }
    }
    else if (type == 0xb0)
    {
        // A controller value of 64 with a ceiling of 80 sets the mix to about 40.3.
        const float x = (float) event.data2 / 127.0f;
        if (k == liveControllers[mixController])
        {
            controls.setMixLocked (x * controls.ceiling());
            flags.notify = true;
        }
        else if (k == liveControllers[veilController])
        {
            veilAmount = x;
            flags.modulate = true;
        }
        else if (k == liveControllers[mirrorController])
        {
            mirrorAmount = x;
            flags.modulate = true;
        }
    }
    else if (type == 0xd0)
    {
        // Channel pressure has one data byte and poly pressure takes the key's value from any key;
        // both overwrite pressure, so they can lower it.
        pressure = (float) event.data1 / 127.0f;
        flags.modulate = true;
    }
    else if (type == 0xa0)
    {
        pressure = (float) event.data2 / 127.0f;
        flags.modulate = true;
    }
}

void LivePerformance::applyModulationLocked (EngineRack& engines) noexcept
{
    if (! modulationDirty)
        return;
    // Cleared before applying, so a later mark made under the lock starts a fresh application.
    modulationDirty = false;
    engines.applyModulated (modulatedLocked (cycle.settings()));
}

ModulatedParameters LivePerformance::modulatedLocked (const EngineSettings& s) const noexcept
{
    ModulatedParameters m;
    // An invalid block returns the default-constructed result without setting apply.
    if (! s.valid)
        return m;

    // Pressure adds up to 0.55 to both amounts: Veil 0.5 with pressure 0.4 gives 0.36 + 0.22 =
    // 0.58, raising the cutoff shape by 10.44. With the mode off both amounts are 0, so the drawn
    // settings go back to the engines.
    const float q = mode ? 0.55f * juce::jlimit (0.0f, 1.0f, pressure) : 0.0f;
    const float a = mode ? juce::jlimit (0.0f, 1.0f, 0.72f * veilAmount + q) : 0.0f;
    const float b = mode ? juce::jlimit (0.0f, 1.0f, 0.72f * mirrorAmount + q) : 0.0f;

    // The offsets reach the engines only; the settings a remnant would store stay as drawn.
    m.apply = true;
    m.veil = { clampedPercent (s.veilCutoffShape + 18.0f * a), clampedPercent (s.veilResonance + 24.0f * a),
               clampedPercent (s.veilTexture + 20.0f * a), clampedPercent (s.veilMotion + 22.0f * a), s.veilMix };
    m.mirror = { clampedPercent (s.mirrorSpace + 18.0f * b), clampedPercent (s.mirrorDecay + 18.0f * b),
                 clampedPercent (s.mirrorShimmer + 28.0f * b), clampedPercent (s.mirrorReverse + 12.0f * b), s.mirrorMix };
    return m;
}

//==================================================================================================
void LivePerformance::setMode (bool on)
{
    {
        // An unchanged mode returns before the flush and the notification.
        const ScopedStateLock sl (lock);
        if (mode == on)
            return;

        mode = on;
        // Cleared so a later note-off does not restore the pre-hold delta state.
        deltaHeld = false; // a delta mode held by the note stays on
        soloEngine = -1;

        // Turning off drops the offsets and releases any live solo; turning on starts from the
        // values as they are.
        if (! on)
        {
            pressure = veilAmount = mirrorAmount = 0.0f;
            controls.applySoloLocked (-1, true);
        }
        // Marked so the next locked block puts the offsets on, or takes them off when switching
        // off.
        modulationDirty = true;
    }
    parameters.flush();
    notify.stateChangedNow();
}

void LivePerformance::setMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs)
{
    {
        const ScopedStateLock sl (lock);
        // Only the given entries are replaced: a twelve-entry list leaves the four lock notes as
        // they were, and extra entries are ignored; a value of 200 becomes 127.
        for (int n = 0; n < std::min (notes.size(), numNotes); ++n)
            liveNotes[(size_t) n] = juce::jlimit (0, 127, notes[n]);
        for (int n = 0; n < std::min (ccs.size(), numControllers); ++n)
            liveControllers[(size_t) n] = juce::jlimit (0, 127, ccs[n]);
    }
    notify.stateChangedNow();
}

bool LivePerformance::isOn() const
{
    const ScopedStateLock sl (lock);
    return mode;
}

float LivePerformance::getPressure() const
{
    const ScopedStateLock sl (lock);
    return pressure;
}

LivePerformance::Notes LivePerformance::getNotes() const
{
    const ScopedStateLock sl (lock);
    return liveNotes;
}

LivePerformance::Controllers LivePerformance::getControllers() const
{
    const ScopedStateLock sl (lock);
    return liveControllers;
}
void LivePerformance::restoreLocked (bool on, const Notes& notes, const Controllers& ccs) noexcept
{
    // Values are taken as given, without the 0..127 clamp of setMappings; the held delta, solo and
    // pressure are left as they are.
    mode = on;
    liveNotes = notes;
    liveControllers = ccs;
    modulationDirty = true;
}
} // namespace talvor
