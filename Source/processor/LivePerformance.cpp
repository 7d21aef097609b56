// Live performance input: mapped MIDI notes and controllers drive the cycle, the mutes and solos
// and the mix; pressure and two controllers push the Veil and Mirror settings further.

#include "TalvorAudioProcessor.h"

namespace talvor
{
namespace
{
enum NoteRole { fractureNote, offerNote, deltaNote, morphNote, firstMuteNote, firstSoloNote = 8 };
enum ControllerRole { mixController, veilController, mirrorController };

float clampedPercent (float value) noexcept { return juce::jlimit (0.0f, 100.0f, value); }
} // namespace

//==================================================================================================
void TalvorAudioProcessor::readLiveMidi (const juce::MidiBuffer& midi, bool haveState) noexcept
{
    if (! haveState)
    {
        // The block could not take the state lock: keep the events for the next block that can,
        // so a played note is late by a block rather than lost.
        for (const auto event : midi)
            if (event.numBytes <= 3 && pendingLiveEventCount < (int) pendingLiveEvents.size())
                pendingLiveEvents[(size_t) pendingLiveEventCount++] = { event.data[0],
                                                                         event.numBytes > 1 ? event.data[1] : (std::uint8_t) 0,
                                                                         event.numBytes > 2 ? event.data[2] : (std::uint8_t) 0 };
        ++missedPressureDecays;
        return;
    }

    if (! livePerformanceMode)
    {
        pendingLiveEventCount = 0;
        missedPressureDecays = 0;
        return;
    }

    LiveStepFlags flags;
    for (int i = 0; i < pendingLiveEventCount; ++i)
        handleLiveEventLocked (pendingLiveEvents[(size_t) i], flags);
    pendingLiveEventCount = 0;

    // Events are read in place; anything longer than a channel message (system exclusive) has no
    // role and is skipped without being copied.
    for (const auto event : midi)
        if (event.numBytes <= 3)
            handleLiveEventLocked ({ event.data[0],
                                     event.numBytes > 1 ? event.data[1] : (std::uint8_t) 0,
                                     event.numBytes > 2 ? event.data[2] : (std::uint8_t) 0 },
                                   flags);

    if (flags.modulate)
        liveModulationDirty = true;
    if (flags.notify)
        postStateChanged();

    for (int n = missedPressureDecays + 1; n > 0; --n)
    {
        if (livePressure > 0.0005f)
        {
            livePressure *= 0.996f;
            liveModulationDirty = true;
        }
    }
    missedPressureDecays = 0;
}

void TalvorAudioProcessor::handleLiveEventLocked (LiveEvent event, LiveStepFlags& flags) noexcept
{
    const int type = event.status & 0xf0;
    const int k = event.data1;
    const auto note = [this] (int role) { return liveMidiNotes[(size_t) role]; };

    if (type == 0x90 && event.data2 > 0)
    {
        if (k == note (fractureNote))
        {
            cycle.fractureLocked();
        }
        else if (k == note (offerNote))
        {
            cycle.offerLocked();
        }
        else if (k == note (deltaNote) && ! liveDeltaHeld)
        {
            liveDeltaHeld = true;
            deltaBeforeLiveHold = deltaMode;
            deltaMode = true; // held from the keyboard; the block ramps to it
            flags.notify = true;
        }
        else if (k == note (morphNote))
        {
            cycle.setMorphModeLocked (! cycle.morphMode());
            flags.notify = true;
        }
        else
        {
            for (int i = 0; i < numEngines; ++i)
            {
                if (k == note (firstMuteNote + i))
                {
                    setEngineMuteLocked (i, ! engineMuted[(size_t) i]);
                    flags.notify = true;
                    break;
                }
                if (k == note (firstSoloNote + i))
                {
                    liveSoloEngine = i;
                    applySolo (i, true);
                    flags.notify = true;
                    break;
                }
            }
        }

        if (std::find (liveMidiNotes.begin(), liveMidiNotes.end(), k) != liveMidiNotes.end())
        {
            // The raw velocity byte: anything from 3 up counts as full pressure until it decays.
            livePressure = std::max (livePressure, (float) event.data2 * 0.35f);
            flags.modulate = true;
        }
    }
    else if (type == 0x80 || type == 0x90)
    {
        if (k == note (deltaNote) && liveDeltaHeld)
        {
            liveDeltaHeld = false;
            deltaMode = deltaBeforeLiveHold;
            flags.notify = true;
        }
        else if (liveSoloEngine >= 0 && liveSoloEngine < numEngines && k == note (firstSoloNote + liveSoloEngine))
        {
            liveSoloEngine = -1;
            applySolo (-1, true);
            flags.notify = true;
        }
    }
    else if (type == 0xb0)
    {
        const float x = (float) event.data2 / 127.0f;
        if (k == liveMidiCcs[mixController])
        {
            setGlobalMixLocked (x * globalMixCeiling);
            flags.notify = true;
        }
        else if (k == liveMidiCcs[veilController])
        {
            liveVeilAmount = x;
            flags.modulate = true;
        }
        else if (k == liveMidiCcs[mirrorController])
        {
            liveMirrorAmount = x;
            flags.modulate = true;
        }
    }
    else if (type == 0xd0)
    {
        livePressure = (float) event.data1 / 127.0f;
        flags.modulate = true;
    }
    else if (type == 0xa0)
    {
        livePressure = (float) event.data2 / 127.0f;
        flags.modulate = true;
    }
}

void TalvorAudioProcessor::applyLiveModulationLocked() noexcept
{
    liveModulationDirty = false;
    if (! cycle.settings().valid)
        return;

    const auto& s = cycle.settings();
    const float q = livePerformanceMode ? 0.55f * juce::jlimit (0.0f, 1.0f, livePressure) : 0.0f;
    const float a = livePerformanceMode ? juce::jlimit (0.0f, 1.0f, 0.72f * liveVeilAmount + q) : 0.0f;
    const float b = livePerformanceMode ? juce::jlimit (0.0f, 1.0f, 0.72f * liveMirrorAmount + q) : 0.0f;

    // The offsets reach the engines only; the settings a remnant would store stay as drawn.
    engines.veil.setParameters (clampedPercent (s.veilCutoffShape + 18.0f * a), clampedPercent (s.veilResonance + 24.0f * a),
                        clampedPercent (s.veilTexture + 20.0f * a), clampedPercent (s.veilMotion + 22.0f * a), s.veilMix);
    engines.mirror.setParameters (clampedPercent (s.mirrorSpace + 18.0f * b), clampedPercent (s.mirrorDecay + 18.0f * b),
                          clampedPercent (s.mirrorShimmer + 28.0f * b), clampedPercent (s.mirrorReverse + 12.0f * b), s.mirrorMix);
}

//==================================================================================================
void TalvorAudioProcessor::setLivePerformanceMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        if (livePerformanceMode == on)
            return;

        livePerformanceMode = on;
        liveDeltaHeld = false; // a delta mode held by the note stays on
        liveSoloEngine = -1;

        if (! on)
        {
            livePressure = liveVeilAmount = liveMirrorAmount = 0.0f;
            if (soloIndex >= 0 && mutesSaved)
                engineMuted = savedMutes;
            soloIndex = -1;
            mutesSaved = false;
            for (int i = 0; i < numEngines; ++i)
            {
                lastSoloOn[(size_t) i] = false;
                requestParameterWrite (soloParamIndex (i), 0.0f, true);
            }
        }
        liveModulationDirty = true;
    }
    flushHostWrites();

    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::setLiveMidiMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs)
{
    {
        const ScopedStateLock sl (stateLock);
        for (int n = 0; n < std::min (notes.size(), 12); ++n)
            liveMidiNotes[(size_t) n] = juce::jlimit (0, 127, notes[n]);
        for (int n = 0; n < std::min (ccs.size(), 3); ++n)
            liveMidiCcs[(size_t) n] = juce::jlimit (0, 127, ccs[n]);
    }
    if (onStateChanged)
        onStateChanged();
}

bool TalvorAudioProcessor::isLivePerformanceMode() const
{
    const ScopedStateLock sl (stateLock);
    return livePerformanceMode;
}

float TalvorAudioProcessor::getLivePressure() const
{
    const ScopedStateLock sl (stateLock);
    return livePressure;
}

std::array<std::int32_t, 12> TalvorAudioProcessor::getLiveMidiNotes() const
{
    const ScopedStateLock sl (stateLock);
    return liveMidiNotes;
}

std::array<std::int32_t, 3> TalvorAudioProcessor::getLiveMidiCcs() const
{
    const ScopedStateLock sl (stateLock);
    return liveMidiCcs;
}
} // namespace talvor
