// The fracture-keeper cycle: fractures, offers, the keeper's verdict, the cooldown and morph mode.

#include "FractureCycle.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvor
{
std::int64_t SystemCycleClock::nowMs() const noexcept
{
    // getMillisecondCounterHiRes returns a double. The cast truncates it to whole milliseconds for
    // the integer due times below.
    return (std::int64_t) juce::Time::getMillisecondCounterHiRes();
}

//==================================================================================================
bool FractureCycle::acceptsFractureLocked() noexcept
{
    // An expired cooldown is ended here as a side effect, so a fracture is accepted once
    // cooldownUntilMs has passed even if the drain has not run endCooldown yet. An until of 0
    // leaves the flag as it is.
    const auto until = cooldownUntilMs.load();
    if (keeperCooldown.load() && until > 0 && nowMs() >= until)
        keeperCooldown.store (false);

    return cycleState != CycleState::fracturing && cycleState != CycleState::deciding && ! keeperCooldown.load();
}

bool FractureCycle::wouldAcceptFractureLocked() const noexcept
{
    const auto until = cooldownUntilMs.load();
    // This is the same test as acceptsFractureLocked but read-only: an expired cooldown counts as
    // over without clearing the flag.
    const bool cooling = keeperCooldown.load() && ! (until > 0 && nowMs() >= until);
    return cycleState != CycleState::fracturing && cycleState != CycleState::deciding && ! cooling;
}

void FractureCycle::requestFractureLocked (int notBeforeSample) noexcept
{
    if (! acceptsFractureLocked())
        return;

    // The refusal check comes first, so a request made while deciding or cooling down is neither
    // fired nor armed.
    if (host.fractureWaitsForGrid())
    {
        if (! pendingFracture)
        {
            pendingFracture = true;
            // A negative sample offset is clamped to 0. stateChanged is sent only when a fracture
            // is newly armed, so repeated requests while armed stay silent.
            notBefore = std::max (notBeforeSample, 0);
            host.stateChanged();
        }
        return;
    }
    fractureLocked();
}

bool FractureCycle::firePendingFractureLocked() noexcept
{
    // The flag is cleared before the attempt, so a refused fracture does not stay armed and fire
    // in a later block.
    if (! std::exchange (pendingFracture, false))
        return false;
    if (fractureLocked())
        return true;
    host.stateChanged(); // refused: no longer armed
    return false;
}

void FractureCycle::dropPendingFractureLocked() noexcept
{
    if (std::exchange (pendingFracture, false))
        host.stateChanged();
}

// Runs on either thread with the state lock held: a fixed amount of work, no allocation.
bool FractureCycle::fractureLocked() noexcept
{
    // This path is also called directly, so it repeats the acceptance check rather than relying on
    // requestFractureLocked.
    if (! acceptsFractureLocked())
        return false;

    pendingFracture = false;
    // The outgoing history entry records the user's live mutes and order before they may be reset
    // below.
    keepSoundingEntryLocked();
    cycleState = CycleState::fracturing;

    // Mutes are cleared on every fracture unless the host says they persist.
    if (! host.mutesPersist())
        host.setEngineMutes ({});

    const Remnant* source = host.remnantAt (currentRemnantIndex);
    // A morph needs a current remnant that exists and is not invalid. remnantAt returns null for
    // -1, so a result that is not in the archive never morphs.
    const bool morph = morphModeOn && source != nullptr && ! source->invalid;

    if (morph)
    {
        const auto drawn = rollFractureSettings();
        EngineSettings m;
        const float* n = drawn.values();
        const float* r = source->settings.values();
        float* out = m.values();
        for (int i = 0; i < EngineSettings::numValues; ++i)
            out[i] = juce::jlimit (0.0f, 100.0f, (n[i] + r[i]) / 2.0f);
        computeLevels (m);
        m.valid = true;
        applyLocks (m);
        currentSettings = m;

        // The source's ceiling is kept without forcing the mix up to it. morphFragment holds the
        // result so that turning morph mode off and on again can bring it back.
        host.setMixCeiling (source->maxMix, false);
        morphFragment = m;
        morphFragmentStored = true;
        fromArchive = false;
        morphActive = true;
    }
    else
    {
        // This is read before currentRemnantIndex is reset. If the outgoing remnant had lowered
        // the ceiling, the mix is raised to the new ceiling of 100; otherwise it is only clamped.
        const bool loweredCeiling = source != nullptr && source->maxMix < 100.0f;
        currentSettings = rollFractureSettings();
        applyLocks (currentSettings);
        fromArchive = false;
        morphActive = false;
        morphModeOn = false;
        currentRemnantIndex = -1;
        clearNameLocked();
        morphFragmentStored = false;
        morphFragment = {};
        host.setMixCeiling (100.0f, loweredCeiling);
    }

    // The pushed entry becomes the newest and current history position. It names its morph source
    // only for a morph, so playEntryLocked can rebuild the morph context later.
    fragments.push ({ currentSettings, host.engineMutes(), host.engineOrder(), morph ? currentRemnantIndex : -1 });

    // The fracturing state lasts only for this call; the cycle then sounds, waiting for an offer.
    cycleState = CycleState::liminal;
    host.settingsChanged();
    host.stateChanged();
    return true;
}

//==================================================================================================
void FractureCycle::keepSoundingEntryLocked() noexcept
{
    if (auto* entry = fragments.currentEntry())
    {
        // The entry's stored mutes and order are overwritten with the live ones, so stepping back
        // later restores what the user set while it sounded. Nothing happens when no entry is
        // current.
        entry->muted = host.engineMutes();
        entry->order = host.engineOrder();
    }
}

bool FractureCycle::canStepHistoryLocked (bool forward) const noexcept
{
    return wouldAcceptFractureLocked() && (forward ? fragments.canStepForward() : fragments.canStepBack());
}

bool FractureCycle::stepHistoryLocked (bool forward) noexcept
{
    // acceptsFractureLocked runs first so that an expired cooldown is actually ended; the const
    // check inside canStepHistoryLocked would only ignore it.
    if (! acceptsFractureLocked() || ! canStepHistoryLocked (forward))
        return false;

    keepSoundingEntryLocked();
    const auto* entry = forward ? fragments.stepForward() : fragments.stepBack();
    playEntryLocked (*entry);
    return true;
}

// As the fracture that made it: the same settings, mutes and order, and a morph's context when its
// source can still be morphed. Locks are not applied: the entry plays as it sounded.
void FractureCycle::playEntryLocked (const HistoryEntry& entry) noexcept
{
    pendingFracture = false;
    host.setEngineMutes (entry.muted);
    host.setEngineOrder (entry.order);
    currentSettings = entry.settings;
    fromArchive = false;

    // morphSource is kept current by the historySource remaps. A source that left the archive is
    // -1, and the entry then plays as a plain fracture.
    const Remnant* source = host.remnantAt (entry.morphSource);
    if (source != nullptr && ! source->invalid)
    {
        currentRemnantIndex = entry.morphSource;
        setNameLocked (source->name);
        morphModeOn = true;
        morphActive = true;
        morphFragment = entry.settings;
        morphFragmentStored = true;
        host.setMixCeiling (source->maxMix, false);
    }
    else
    {
        // As in fractureLocked, if the remnant being left had lowered the ceiling, the mix is sent
        // back up to 100.
        const Remnant* playing = host.remnantAt (currentRemnantIndex);
        const bool loweredCeiling = playing != nullptr && playing->maxMix < 100.0f;
        currentRemnantIndex = -1;
        clearNameLocked();
        clearMorphLocked();
        host.setMixCeiling (100.0f, loweredCeiling);
    }

    cycleState = CycleState::liminal;
    host.settingsChanged();
    host.stateChanged();
}

void FractureCycle::restoreHistoryLocked (const std::vector<HistoryEntry>& entries, int position)
{
    fragments.restore (entries, position);
}

// Every value is drawn first, locked engines' too, so the unlocked engines get exactly the values
// they would get without locks.
void FractureCycle::applyLocks (EngineSettings& s) const noexcept
{
    // Only locked engines are touched. Both their parameter span and the value at index e come
    // from captured, the same values that setEngineLockLocked copied.
    for (int e = 0; e < numEngines; ++e)
    {
        if (! locks[(size_t) e])
            continue;
        const auto range = engineParameterRange (e);
        std::copy_n (captured.values() + range.first, range.count, s.values() + range.first);
        s.values()[e] = captured.values()[e];
    }
}

bool FractureCycle::setEngineLockLocked (int engine, bool on) noexcept
{
    // An engine out of range, or a request that would not change the lock, returns false and
    // changes nothing.
    if (engine < 0 || engine >= numEngines || locks[(size_t) engine] == on)
        return false;

    if (on)
    {
        // Locking takes a snapshot of what is sounding, so it needs a valid block in the liminal
        // state. Releasing skips this and leaves captured as it was.
        if (cycleState != CycleState::liminal || ! currentSettings.valid)
            return false;
        const auto range = engineParameterRange (engine);
        std::copy_n (currentSettings.values() + range.first, range.count, captured.values() + range.first);
        captured.values()[engine] = currentSettings.values()[engine];
    }
    locks[(size_t) engine] = on;
    return true;
}

void FractureCycle::restoreLocksLocked (const EngineLocks& newLocks, const EngineSettings& settings) noexcept
{
    locks = newLocks;
    captured = {};
    for (int i = 0; i < EngineSettings::numValues; ++i)
    {
        const float v = settings.values()[i];
        // A non-finite value becomes 0 and any other value is limited to 0..100: NaN gives 0, 150
        // gives 100 and -5 gives 0.
        captured.values()[i] = std::isfinite (v) ? juce::jlimit (0.0f, 100.0f, v) : 0.0f;
    }
}

EngineSettings FractureCycle::rollFractureSettings() noexcept
{
    EngineSettings s;
    // nextInt(101) yields whole numbers from 0 to 100, the full parameter range.
    auto draw = [this] { return (float) random.nextInt (101); };

    s.erosionDrive = draw();
    s.erosionTone = draw();
    s.erosionMix = draw();

    s.scatterGrainSize = draw();
    s.scatterGrainDensity = draw();
    s.scatterSpray = draw();
    constexpr int semitones[] = { -24, -12, 0, 12, 24 };
    // Only five pitch values can occur, a whole octave apart: -24 maps to 0, -12 to 25, 0 to 50,
    // 12 to 75 and 24 to 100.
    s.scatterPitchShift = (float) (semitones[random.nextInt (5)] + 24) / 48.0f * 100.0f;
    s.scatterFormant = draw();
    s.scatterRupture = draw();
    s.scatterMix = draw();

    s.veilCutoffShape = draw();
    s.veilResonance = draw();
    s.veilTexture = draw();
    s.veilMotion = draw();
    s.veilMix = draw();

    s.mirrorSpace = draw();
    s.mirrorDecay = draw();
    s.mirrorShimmer = draw();
    // These two values are never drawn and always start at 0 in a fresh fracture.
    s.mirrorMotion = 0.0f;
    s.mirrorCharacter = 0.0f;
    s.mirrorReverse = draw();
    s.mirrorMix = draw();

    computeLevels (s);
    s.valid = true;
    return s;
}

void FractureCycle::offerLocked() noexcept
{
    // Only a sounding fracture result can be offered. A recalled remnant (fromArchive), or any
    // state other than liminal, is ignored.
    if (cycleState != CycleState::liminal || fromArchive)
        return;

    cycleState = CycleState::deciding;
    pendingFracture = false;
    host.stateChanged();
    // The drain runs the verdict when it is due; scheduling from here must not allocate.
    keeperDueMs.store (nowMs() + keeperDelayMs);
}

//==================================================================================================
FractureCycle::Verdict FractureCycle::keeperDecide()
{
    // There are three lock scopes: the odds and bias are settled under the lock, the archive calls
    // run without it, and the outcome is applied under it again.
    bool preserved = false;
    bool morph = false;
    int biasBefore = 0;
    {
        const ScopedStateLock sl (lock);
        // A result that is no longer on offer (the cycle moved on) is not judged.
        if (cycleState != CycleState::deciding)
            return Verdict::none;

        // The odds of preserving follow the bias: 0 gives 0.5, 3 gives 0.815 and -3 gives 0.185. A
        // stored bias beyond ±3 is held to 0.18..0.82.
        const float p = juce::jlimit (0.18f, 0.82f, (float) keeperBias * 0.105f + 0.5f);
        const float r = std::min (random.nextFloat(), 0.9999999f);
        preserved = p > r;
        morph = morphActive;
        biasBefore = keeperBias;
        // A preserve lowers the bias and a loss raises it, which pulls the odds toward the other
        // outcome. For example, bias 0 after a preserve becomes -1, giving next odds of 0.395.
        keeperBias = juce::jlimit (-3, 3, keeperBias + (preserved ? -1 : 1));
    }

    // While deciding nothing else changes what is on offer: recalls, merges and morph toggles
    // are refused, and so are fractures and offers.
    const auto kept = preserved ? host.preserveRemnant() : Host::Kept {};
    // A lost morph scars its source remnant; a preserved morph does not.
    if (! preserved && morph)
        host.scarMorphSource();

    if (preserved && kept.key.isEmpty())
    {
        // Not kept is not preserved: the result plays on and can be offered again.
        const ScopedStateLock sl (lock);
        // The bias returns to its value before this verdict and no cooldown starts, so the failed
        // attempt leaves the odds unchanged.
        keeperBias = biasBefore;
        cycleState = CycleState::liminal;
        host.stateChanged();
        return Verdict::notKept;
    }

    {
        const ScopedStateLock sl (lock);

        // A restore on a host thread may have merged the file in since the append.
        const int index = preserved ? host.findRemnant (kept.index, kept.key) : -1;

        // The cooldown starts after both a preserve and a loss. acceptsFractureLocked may end it
        // at cooldownUntilMs, and the drain ends it at cooldownEndDueMs.
        keeperCooldown.store (true);
        cooldownUntilMs.store (nowMs() + cooldownMs);

        // Morph mode ends with every verdict, preserved or lost.
        clearMorphLocked();
        // Judged: a lost fragment is gone, a preserved one lives in the archive.
        fragments.removeCurrent();

        // remnantAt returns null for -1. So after a loss, or when findRemnant can no longer locate
        // the kept remnant, nothing sounds: the cycle goes idle with empty settings and a full
        // ceiling.
        const Remnant* keptRemnant = host.remnantAt (index);
        if (keptRemnant == nullptr)
        {
            currentSettings = {};
            fromArchive = false;
            currentRemnantIndex = -1;
            clearNameLocked();
            host.setMixCeiling (100.0f, false);
            cycleState = CycleState::idle;
        }
        else
        {
            currentSettings = keptRemnant->settings;
            fromArchive = true;
            currentRemnantIndex = index;
            setNameLocked (keptRemnant->name);
            // The kept remnant now plays from the archive, with the mix set to its ceiling.
            // Because it is fromArchive, offerLocked will not offer it again.
            host.setMixCeiling (keptRemnant->maxMix, true);
            cycleState = CycleState::liminal;
        }

        // runDueTimers calls endCooldown once this time has passed.
        cooldownEndDueMs.store (nowMs() + cooldownMs);
    }

    return preserved ? Verdict::preserved : Verdict::lost;
}

void FractureCycle::endCooldown() noexcept
{
    keeperCooldown.store (false);
    // With cooldownUntilMs at 0, acceptsFractureLocked's own expiry check no longer applies.
    cooldownUntilMs.store (0);
}

FractureCycle::DueResult FractureCycle::runDueTimers()
{
    DueResult result;
    const auto now = nowMs();

    auto keeperDue = keeperDueMs.load();
    // The exchange resets the due time to 0 only if it still holds the value read, so each
    // scheduled verdict runs at most once. A time rescheduled in between stays pending.
    if (keeperDue > 0 && now >= keeperDue && keeperDueMs.compare_exchange_strong (keeperDue, 0))
        result.verdict = keeperDecide();

    // The verdict runs earlier in the same call, so a cooldown it has just scheduled lies
    // cooldownMs ahead and is not ended here.
    auto cooldownDue = cooldownEndDueMs.load();
    if (cooldownDue > 0 && now >= cooldownDue && cooldownEndDueMs.compare_exchange_strong (cooldownDue, 0))
    {
        endCooldown();
        result.cooldownEnded = true;
    }
    return result;
}

//==================================================================================================
bool FractureCycle::setMorphModeLocked (bool on) noexcept
{
    if (cycleState == CycleState::deciding)
        return false;

    const Remnant* remnant = host.remnantAt (currentRemnantIndex);
    const bool eligible = remnant != nullptr && ! remnant->invalid;

    if (on)
    {
        // Turning morph on with no eligible remnant leaves it off but still returns true.
        morphModeOn = eligible;
        if (eligible)
            host.setMixCeiling (remnant->maxMix, false);

        // A stored morph result comes back. Without one, morph mode is only armed, and the next
        // fracture makes a morph.
        if (morphModeOn && morphFragmentStored && morphFragment.valid)
        {
            keepSoundingEntryLocked();
            // The sounding entry keeps its mutes and order before the history cursor moves to the
            // morph result.
            selectEntryPlayingLocked (morphFragment);
            currentSettings = morphFragment;
            fromArchive = false;
            morphActive = true;
            cycleState = CycleState::liminal;
            host.settingsChanged();
        }
        else
        {
            morphActive = false;
        }
    }
    else
    {
        // Turning morph off returns to the source remnant as stored, with its mutes. If morph was
        // already off or the remnant is gone, only the flags change.
        if (morphModeOn && eligible)
        {
            leaveHistoryLocked();
            currentSettings = remnant->settings;
            fromArchive = true;
            setNameLocked (remnant->name);
            host.setMixCeiling (remnant->maxMix, false);
            host.setEngineMutes (remnant->muted);
            cycleState = CycleState::liminal;
            host.settingsChanged();
        }
        morphModeOn = false;
        morphActive = false;
    }
    return true;
}

void FractureCycle::leaveHistoryLocked() noexcept
{
    keepSoundingEntryLocked();
    fragments.leave();
}

// The caller has already applied the remnant's mutes and order (after leaveHistoryLocked).
void FractureCycle::playRemnantLocked (int index, const Remnant& remnant) noexcept
{
    // Only leave is called here. leaveHistoryLocked already stored the entry's mutes and order,
    // and storing them again now would record the remnant's.
    fragments.leave();
    currentSettings = remnant.settings;
    fromArchive = true;
    currentRemnantIndex = index;
    setNameLocked (remnant.name);
    clearMorphLocked();
    cycleState = CycleState::liminal;
    host.settingsChanged();
}

void FractureCycle::playSettingsLocked (const EngineSettings& settings) noexcept
{
    // The outgoing entry keeps its mutes and order before the new settings play.
    leaveHistoryLocked();
    currentSettings = settings;
    cycleState = CycleState::liminal;
    host.settingsChanged();
}

void FractureCycle::forgetRemnantLocked() noexcept
{
    currentRemnantIndex = -1;
    clearNameLocked();
    clearMorphLocked();
    fromArchive = false;
}

// The stored morph result comes back: it is the newest history entry that sounds the same.
void FractureCycle::selectEntryPlayingLocked (const EngineSettings& settings) noexcept
{
    fragments.leave();
    // The search runs newest first, so among equal settings the latest entry is selected. When
    // nothing matches, no entry is selected.
    for (int i = fragments.size(); --i >= 0;)
    {
        const auto& s = fragments[i].settings;
        if (std::equal (s.values(), s.values() + EngineSettings::numValues, settings.values()))
        {
            fragments.select (i);
            return;
        }
    }
}

//==================================================================================================
void FractureCycle::clearMorphLocked() noexcept
{
    morphModeOn = false;
    morphActive = false;
    morphFragmentStored = false;
    morphFragment = {};
}

void FractureCycle::setNameLocked (const juce::String& name) noexcept
{
    clearNameLocked(); // may run on the audio thread: never free text here
    currentRemnantName = name;
}

void FractureCycle::clearNameLocked() noexcept
{
    // An empty name has nothing to free and takes no slot.
    if (currentRemnantName.isEmpty())
        return;

    // Swapping hands the text to a retired slot without freeing it here (this may be the audio
    // thread); releaseRetiredNames frees it on the message thread.
    for (auto& slot : retiredNames)
    {
        if (slot.isEmpty())
        {
            std::swap (slot, currentRemnantName);
            return;
        }
    }
    // When all four slots hold text, the name is cleared in place.
    currentRemnantName = {};
}

void FractureCycle::releaseRetiredNames()
{
    // Holding the lock keeps clearNameLocked from swapping a name into a slot while that slot is
    // being cleared.
    const ScopedStateLock sl (lock);
    for (auto& name : retiredNames)
        name = {};
}
} // namespace talvor
