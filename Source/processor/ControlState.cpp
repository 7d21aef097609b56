/*
 * Keeps the mutes, solo, engine order, mix and its ceiling, delta mode and mute persistence, and
 * keeps them in step with the host parameters in both directions. Message-thread setters change
 * fields inside a state-lock section, queue host writes there, and flush them after the section
 * ends. The audio thread calls readHostLocked before the presses run and applyHostReadingLocked
 * after them. Both compare each parameter with a last-seen copy so that only changes count, and
 * every write to state also updates that copy so the code's own writes are not read back as host
 * edits. Solo saves the mutes when it starts and brings them back when it ends.
 */
#include "ControlState.h"

namespace talvor
{
namespace
{
// Host booleans arrive normalised, so any value from 0.5 up reads as on.
bool isOn (float normalisedValue) noexcept { return normalisedValue >= 0.5f; }
} // namespace

//==================================================================================================
void ControlState::setGlobalMix (float value)
{
    {
        const ScopedStateLock sl (lock);
        setMixLocked (value);
    }
    // The queued host write is flushed only once the lock section has closed.
    parameters.flush();
}

void ControlState::setDeltaMode (bool on)
{
    {
        const ScopedStateLock sl (lock);
        // An unchanged value returns before the notification, so repeated calls notify nothing.
        if (deltaMode == on)
            return;
        // The block ramps between the normal and the delta signal.
        deltaMode = on;
    }
    notify.stateChangedNow();
}

void ControlState::setMutePersistence (bool on)
{
    {
        const ScopedStateLock sl (lock);
        persistence = on;
        // The last-seen copy takes the same value, so the next block does not read this write as a
        // host change.
        lastPersistenceOn = on;
        parameters.request (mutePersistenceParamIndex, on ? 1.0f : 0.0f, true);
    }
    parameters.flush();
}

void ControlState::setEngineMute (int engine, bool muted)
{
    {
        const ScopedStateLock sl (lock);
        setMuteLocked (engine, muted);
    }
    parameters.flush();
}

void ControlState::setEngineSolo (int engine, bool on)
{
    {
        const ScopedStateLock sl (lock);
        // Switching on ignores out-of-range engines. Switching off only ends the solo when it
        // names the active engine: with solo 2 active, setEngineSolo (1, false) changes nothing
        // but still flushes and notifies.
        if (on)
        {
            if (engine >= 0 && engine < numEngines)
                applySoloLocked (engine, true);
        }
        else if (engine == solo)
        {
            applySoloLocked (-1, true);
        }
    }
    parameters.flush();
    notify.stateChangedNow();
}

void ControlState::pulseParameter (int index, std::int64_t nowMs)
{
    // Only the fracture and offer indices map to a parameter; any other index returns without
    // effect.
    auto* param = index == fractureParamIndex ? parameters.fracture
                : index == offerParamIndex    ? parameters.offer
                                              : nullptr;
    if (param == nullptr)
        return;

    // The caller triggers the cycle itself: a block that reads the 1, or a host that plays the
    // edit back a little later, must not take it for a second press.
    constexpr std::int64_t echoWindowMs = 1000;
    {
        const ScopedStateLock sl (lock);
        (index == fractureParamIndex ? lastFractureOn : lastOfferOn) = true;
        (index == fractureParamIndex ? fractureEchoUntilMs : offerEchoUntilMs) = nowMs + echoWindowMs;
    }
    // The 1 and then 0 inside one gesture give the host a press to record. readHostLocked sees no
    // rising edge in the 1, because lastFractureOn or lastOfferOn is already true, and it drops a
    // replayed 1 until nowMs reaches the echo time.
    param->beginChangeGesture();
    param->setValueNotifyingHost (1.0f);
    param->setValueNotifyingHost (0.0f);
    param->endChangeGesture();
}

float ControlState::getGlobalMix() const
{
    const ScopedStateLock sl (lock);
    return globalMix;
}

float ControlState::getGlobalMixCeiling() const
{
    const ScopedStateLock sl (lock);
    return globalMixCeiling;
}

bool ControlState::getDeltaMode() const
{
    const ScopedStateLock sl (lock);
    return deltaMode;
}

bool ControlState::getMutePersistence() const
{
    const ScopedStateLock sl (lock);
    return persistence;
}

int ControlState::getSoloIndex() const
{
    const ScopedStateLock sl (lock);
    return solo;
}

EngineOrder ControlState::getEngineOrder() const
{
    const ScopedStateLock sl (lock);
    return engineOrder;
}

bool ControlState::isEngineMuted (int engine) const
{
    // Out-of-range engines read as unmuted without taking the lock.
    if (engine < 0 || engine >= numEngines)
        return false;

    const ScopedStateLock sl (lock);
    return engineMuted[(size_t) engine];
}

//==================================================================================================
void ControlState::setMixLocked (float value)
{
    // Non-finite values are dropped, negatives clamp to 0 and values above the ceiling clamp to
    // it. With a ceiling of 60, a value of 75 stores 60, and lastMixValue takes 60 so the
    // parameter write is not read back as a host edit.
    if (! std::isfinite (value))
        return;
    globalMix = value < 0.0f ? 0.0f : std::min (value, globalMixCeiling);
    lastMixValue = globalMix;
    writeMixParameterLocked (true);
}

void ControlState::setMixCeilingLocked (float newCeiling, bool mixToCeiling)
{
    globalMixCeiling = juce::jlimit (0.0f, 100.0f, newCeiling);
    // With mixToCeiling the mix takes the ceiling: a new ceiling of 40 sets the mix to 40 even if
    // it was 20.
    globalMix = mixToCeiling ? globalMixCeiling : juce::jlimit (0.0f, globalMixCeiling, globalMix);
    lastMixValue = globalMix;
    writeMixParameterLocked (false);
}

void ControlState::recallCeilingLocked (float newCeiling, bool previousLowered)
{
    const float c = juce::jlimit (0.0f, 100.0f, newCeiling);
    // A rise must exceed 0.001. With ceiling 40 and mix 40, recalling 70 with previousLowered sets
    // the mix to 70; without it the mix stays 40.
    const bool ceilingRises = c > globalMixCeiling + 0.001f;

    globalMixCeiling = c;
    if (previousLowered && ceilingRises)
        globalMix = c;
    else
        globalMix = globalMix < 0.0f ? 0.0f : std::min (globalMix, c);
    lastMixValue = globalMix;
    writeMixParameterLocked (false);
}

void ControlState::forgetCeilingLocked()
{
    // Neither lastMixValue nor the host parameter is touched here; resetMixLimitsLocked adds both.
    globalMixCeiling = 100.0f;
    globalMix = juce::jlimit (0.0f, 100.0f, globalMix);
}

void ControlState::resetMixLimitsLocked()
{
    forgetCeilingLocked();
    // The audio thread owns the smoothing, so the jump is only requested here and taken by the
    // next block.
    smoothedMixResetRequested = true;
    lastMixValue = globalMix;
    writeMixParameterLocked (false);
}

void ControlState::writeMixParameterLocked (bool withGesture)
{
    // Without a mix parameter nothing is queued. The percent value is converted to the parameter's
    // 0..1 range.
    if (parameters.globalMix != nullptr)
        parameters.request (globalMixParamIndex, parameters.globalMix->convertTo0to1 (globalMix), withGesture);
}

void ControlState::setMuteLocked (int engine, bool muted)
{
    if (engine < 0 || engine >= numEngines)
        return;

    // Any manual mute first ends an active solo and brings back the saved mutes, then applies this
    // one. With solo 1 and saved mutes all off, muting engine 3 leaves only engine 3 muted.
    if (solo >= 0)
        applySoloLocked (-1, true);

    engineMuted[(size_t) engine] = muted;
    lastBypassOn[(size_t) engine] = muted;
    parameters.request (bypassParamIndex (engine), muted ? 1.0f : 0.0f, true);
}

void ControlState::setMutesLocked (const std::array<bool, numEngines>& muted)
{
    // Only the first call can end a solo; the later ones find none.
    for (int i = 0; i < numEngines; ++i)
        setMuteLocked (i, muted[(size_t) i]);
}

void ControlState::applySoloLocked (int engine, bool notifyHost)
{
    if (engine < 0 || engine >= numEngines)
    {
        // The saved mutes come back only if a solo was active and had saved them.
        if (solo >= 0 && mutesSaved)
            engineMuted = savedMutes;
        solo = -1;
        mutesSaved = false;
        lastSoloOn.fill (false);
        if (notifyHost)
            for (int n = 0; n < numEngines; ++n)
                parameters.request (soloParamIndex (n), 0.0f, true);
        return;
    }

    // Mutes are saved only when no solo was active, so moving the solo from engine 0 to engine 2
    // keeps the mutes from before the first solo.
    if (solo < 0)
    {
        savedMutes = engineMuted;
        mutesSaved = true;
    }

    solo = engine;
    for (int n = 0; n < numEngines; ++n)
    {
        engineMuted[(size_t) n] = n != engine;
        lastSoloOn[(size_t) n] = n == engine;
        if (notifyHost)
            parameters.request (soloParamIndex (n), n == engine ? 1.0f : 0.0f, true);
    }
}

bool ControlState::setOrderLocked (const EngineOrder& order)
{
    const auto normalised = normaliseEngineOrder (order);
    const bool changed = normalised != engineOrder;
    engineOrder = normalised;
    return changed;
}

ControlState::Stored ControlState::storedLocked() const noexcept
{
    Stored stored;
    // While a solo is active the project keeps the saved mutes, not the pattern the solo imposed.
    stored.mutes = solo >= 0 && mutesSaved ? savedMutes : engineMuted;
    stored.solo = solo;
    stored.persistence = persistence;
    stored.delta = deltaMode;
    stored.mix = globalMix;
    stored.order = normaliseEngineOrder (engineOrder);
    return stored;
}

void ControlState::restoreLocked (const Stored& stored)
{
    // The stored mutes go in with no solo active, so the applySoloLocked at the end saves them as
    // the mutes from before the solo.
    engineMuted = stored.mutes;
    solo = -1;
    mutesSaved = false;
    persistence = stored.persistence;
    deltaMode = stored.delta;
    globalMixCeiling = 100.0f;
    globalMix = stored.mix;
    engineOrder = stored.order;

    smoothedMixResetRequested = true;
    lastPersistenceOn = persistence;
    lastMixValue = globalMix;
    parameters.request (mutePersistenceParamIndex, persistence ? 1.0f : 0.0f, false);
    writeMixParameterLocked (false);
    for (int i = 0; i < numEngines; ++i)
    {
        lastBypassOn[(size_t) i] = engineMuted[(size_t) i];
        parameters.request (bypassParamIndex (i), engineMuted[(size_t) i] ? 1.0f : 0.0f, false);
        lastSoloOn[(size_t) i] = false;
        parameters.request (soloParamIndex (i), 0.0f, false);
    }
    // An out-of-range stored solo becomes none. A valid one mutes every other engine and queues
    // the solo parameters with gestures.
    applySoloLocked (stored.solo >= 0 && stored.solo < numEngines ? stored.solo : -1, true);
}

//==================================================================================================
ControlState::HostReading ControlState::readHostLocked (std::int64_t nowMs) noexcept
{
    HostReading reading;
    // A missing fracture or offer parameter reads as off. A missing persistence parameter reads as
    // on, and a missing mix parameter gives back the current mix.
    const bool fractureOn = parameters.fracture != nullptr && isOn (parameters.read (fractureParamIndex));
    const bool offerOn = parameters.offer != nullptr && isOn (parameters.read (offerParamIndex));
    reading.persistenceOn = parameters.mutePersistence == nullptr || isOn (parameters.read (mutePersistenceParamIndex));
    reading.mix = parameters.globalMix != nullptr ? parameters.globalMix->convertFrom0to1 (parameters.read (globalMixParamIndex))
                                                  : globalMix;

    // A rising edge soon after one of our own pulses is the host echoing it back.
    reading.fracture = fractureOn && ! lastFractureOn && nowMs >= fractureEchoUntilMs;
    reading.offer = offerOn && ! lastOfferOn && nowMs >= offerEchoUntilMs;
    // The last-seen states are updated even when an edge was dropped as an echo, so a 1 held past
    // the window does not fire later.
    lastFractureOn = fractureOn;
    lastOfferOn = offerOn;
    return reading;
}

void ControlState::applyHostReadingLocked (const HostReading& reading) noexcept
{
    bool changed = false;

    // Compared with the last-seen host value, not with persistence itself; setMutePersistence
    // updates both, so its own write causes no change here.
    if (reading.persistenceOn != lastPersistenceOn)
    {
        lastPersistenceOn = reading.persistenceOn;
        persistence = reading.persistenceOn;
        changed = true;
    }

    const float mix = reading.mix;
    if (std::isfinite (mix) && std::abs (mix - lastMixValue) > 0.001f)
    {
        const float v = mix < 0.0f ? 0.0f : std::min (mix, globalMixCeiling);
        globalMix = v;
        changed = true;

        // The host parameter holds whole percent, so a ceiling between two (55.5, from an old
        // file) reads back rounded up; writing it back again cannot change that.
        auto* param = parameters.globalMix;
        // If the ceiling is 55.5 and the parameter reads 56, and 56 is what 55.5 becomes after
        // converting to 0..1 and back, the mix stays at 55.5. lastMixValue keeps 56 so the next
        // block sees no new edit, and no ceiling sync is posted.
        const bool roundedCeiling = param != nullptr && mix > globalMixCeiling
                                    && mix == param->convertFrom0to1 (param->convertTo0to1 (globalMixCeiling));
        lastMixValue = roundedCeiling ? mix : v;

        // The drain writes the mix back into the host parameter.
        if (param != nullptr && mix > globalMixCeiling + 0.001f && ! roundedCeiling)
            notify.postCeilingSync();
    }

    for (int i = 0; i < numEngines; ++i)
    {
        // A host bypass edit sets the mute directly without ending a solo. The solo branch below
        // can then restore the solo's pattern.
        const bool bypassOn = parameters.bypass[(size_t) i] != nullptr && isOn (parameters.read (bypassParamIndex (i)));
        if (bypassOn != lastBypassOn[(size_t) i])
        {
            lastBypassOn[(size_t) i] = bypassOn;
            engineMuted[(size_t) i] = bypassOn;
            changed = true;
        }
    }

    bool soloChange = false;
    int soloTarget = -1;
    std::array<bool, numEngines> soloOn {};
    for (int i = 0; i < numEngines; ++i)
    {
        // When several solos are on, the highest-index engine becomes the target: with solos 1 and
        // 3 both on, engine 3 is soloed.
        soloOn[(size_t) i] = parameters.solo[(size_t) i] != nullptr && isOn (parameters.read (soloParamIndex (i)));
        if (soloOn[(size_t) i] != lastSoloOn[(size_t) i])
            soloChange = true;
        if (soloOn[(size_t) i])
            soloTarget = i;
    }

    // This branch also runs without a new edge when the held solos name an engine other than the
    // state's solo.
    if (soloChange || soloTarget != solo)
    {
        // No host writes are queued, because these values came from the host.
        applySoloLocked (soloTarget, false);
        // What the host holds is what was seen: a second solo held on is no new change.
        lastSoloOn = soloOn;
        changed = true;
    }
    else if (solo >= 0)
    {
        // While a solo holds, any mute changed by a bypass edit is forced back to the solo's
        // pattern.
        for (int i = 0; i < numEngines; ++i)
        {
            const bool shouldMute = i != solo;
            if (engineMuted[(size_t) i] != shouldMute)
            {
                engineMuted[(size_t) i] = shouldMute;
                changed = true;
            }
        }
    }

    // At most one parameter sync is posted per block, however many fields changed.
    if (changed)
        notify.postParameterSync();
}

void ControlState::fillViewLocked (BlockView& view) const noexcept
{
    view.deltaMode = deltaMode;
    view.globalMix = globalMix;
    // The view gets its own normalised copy of the order and its own copy of the mutes, so later
    // changes to the state do not reach the block already running.
    view.order = normaliseEngineOrder (engineOrder);
    view.muted = engineMuted;
}
} // namespace talvor
