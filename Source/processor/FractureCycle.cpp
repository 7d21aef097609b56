// The fracture-keeper cycle: fractures, offers, the keeper's verdict, the cooldown and morph mode.

#include "TalvorAudioProcessor.h"

namespace talvor
{
namespace
{
constexpr std::int64_t keeperDelayMs = 2600;
constexpr std::int64_t cooldownMs = 2300;
} // namespace

std::int64_t SystemCycleClock::nowMs() const noexcept
{
    return (std::int64_t) juce::Time::getMillisecondCounterHiRes();
}

void TalvorAudioProcessor::setRandomSeed (juce::int64 seed)
{
    {
        const ScopedStateLock sl (stateLock);
        random.setSeed (seed);
    }
    // Scatter's grains draw from a stream of their own, derived from the same seed so a seeded
    // render repeats exactly. The engine belongs to the audio thread, which takes the seed over.
    scatterSeed.store ((juce::int64) ((juce::uint64) seed * 6364136223846793005ull + 1442695040888963407ull));
    scatterSeedPending.store (true, std::memory_order_release);
}

//==================================================================================================
void TalvorAudioProcessor::triggerFracture()
{
    {
        const ScopedStateLock sl (stateLock);
        triggerFractureLocked();
    }
    flushHostWrites();
}

void TalvorAudioProcessor::triggerOffer()
{
    const ScopedStateLock sl (stateLock);
    triggerOfferLocked();
}

// Runs on either thread with the state lock held: a fixed amount of work, no allocation.
void TalvorAudioProcessor::triggerFractureLocked()
{
    const auto until = cooldownUntilMs.load();
    if (keeperCooldown.load() && until > 0 && nowMs() >= until)
        keeperCooldown.store (false);

    if (cycleState == CycleState::fracturing || cycleState == CycleState::deciding || keeperCooldown.load())
        return;

    cycleState = CycleState::fracturing;

    if (! mutePersistence)
        for (int i = 0; i < numEngines; ++i)
            setEngineMuteLocked (i, false);

    const Remnant* source = archive.isValidIndex (currentRemnantIndex) ? &archive[currentRemnantIndex] : nullptr;
    const bool morph = morphMode && source != nullptr && ! source->invalid;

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
        currentSettings = m;

        globalMixCeiling = juce::jlimit (0.0f, 100.0f, source->maxMix);
        globalMix = juce::jlimit (0.0f, globalMixCeiling, globalMix);
        morphFragment = m;
        morphFragmentStored = true;
        fromArchive = false;
        morphFragmentActive = true;
    }
    else
    {
        const bool loweredCeiling = source != nullptr && source->maxMix < 100.0f;
        currentSettings = rollFractureSettings();
        fromArchive = false;
        morphFragmentActive = false;
        morphMode = false;
        currentRemnantIndex = -1;
        clearRemnantNameLocked();
        morphFragmentStored = false;
        morphFragment = {};
        globalMixCeiling = 100.0f;
        if (loweredCeiling)
            globalMix = 100.0f;
    }

    globalMix = juce::jlimit (0.0f, globalMixCeiling, globalMix);
    lastGlobalMixValue = globalMix;
    setGlobalMixParameterLocked (false);

    cycleState = CycleState::liminal;
    settingsDirty.store (true);
    postStateChanged();
}

EngineSettings TalvorAudioProcessor::rollFractureSettings()
{
    EngineSettings s;
    auto draw = [this] { return (float) random.nextInt (101); };

    s.erosionDrive = draw();
    s.erosionTone = draw();
    s.erosionMix = draw();

    s.scatterGrainSize = draw();
    s.scatterGrainDensity = draw();
    s.scatterSpray = draw();
    constexpr int semitones[] = { -24, -12, 0, 12, 24 };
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
    s.mirrorMotion = 0.0f;
    s.mirrorCharacter = 0.0f;
    s.mirrorReverse = draw();
    s.mirrorMix = draw();

    computeLevels (s);
    s.valid = true;
    return s;
}

void TalvorAudioProcessor::triggerOfferLocked()
{
    if (cycleState != CycleState::liminal || fromArchive)
        return;

    cycleState = CycleState::deciding;
    postStateChanged();
    // The drain runs the verdict when it is due; scheduling from here must not allocate.
    keeperDueMs.store (nowMs() + keeperDelayMs);
}

void TalvorAudioProcessor::pulseFractureParameter()
{
    if (fractureParam == nullptr)
        return;
    fractureParam->beginChangeGesture();
    fractureParam->setValueNotifyingHost (1.0f);
    fractureParam->setValueNotifyingHost (0.0f);
    fractureParam->endChangeGesture();
}

void TalvorAudioProcessor::pulseOfferParameter()
{
    if (offerParam == nullptr)
        return;
    offerParam->beginChangeGesture();
    offerParam->setValueNotifyingHost (1.0f);
    offerParam->setValueNotifyingHost (0.0f);
    offerParam->endChangeGesture();
}

//==================================================================================================
void TalvorAudioProcessor::keeperDecide()
{
    bool preserved = false;
    bool morph = false;
    {
        const ScopedStateLock sl (stateLock);

        const float p = juce::jlimit (0.18f, 0.82f, (float) keeperBias * 0.105f + 0.5f);
        const float r = std::min (random.nextFloat(), 0.9999999f);
        preserved = p > r;
        morph = morphFragmentActive;

        keeperBias = juce::jlimit (-3, 3, keeperBias + (preserved ? -1 : 1));
        keeperCooldown.store (true);
        cooldownUntilMs.store (nowMs() + cooldownMs);
    }

    // Through the same operations as everything else, so the verdict's remnant is saved, merged
    // with other instances' changes and retried like any other.
    int index = -1;
    if (preserved)
        index = preserveRemnant();
    else if (morph)
        scarMorphSource();

    {
        const ScopedStateLock sl (stateLock);
        clearMorphStateLocked();

        if (! archive.isValidIndex (index))
        {
            currentSettings = {};
            fromArchive = false;
            currentRemnantIndex = -1;
            clearRemnantNameLocked();
            globalMixCeiling = 100.0f;
            globalMix = juce::jlimit (0.0f, 100.0f, globalMix);
            cycleState = CycleState::idle;
        }
        else
        {
            const auto& kept = archive[index];
            currentSettings = kept.settings;
            fromArchive = true;
            currentRemnantIndex = index;
            remnantName = kept.name;
            globalMixCeiling = juce::jlimit (0.0f, 100.0f, kept.maxMix);
            globalMix = globalMixCeiling;
            cycleState = CycleState::liminal;
        }

        lastGlobalMixValue = globalMix;
        setGlobalMixParameterLocked (false);
        cooldownEndDueMs.store (nowMs() + cooldownMs);
    }

    flushHostWrites();

    if (onKeeperDecision)
        onKeeperDecision (preserved);
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::endCooldown()
{
    keeperCooldown.store (false);
    cooldownUntilMs.store (0);
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::runDueTimers()
{
    const auto now = nowMs();

    auto keeperDue = keeperDueMs.load();
    if (keeperDue > 0 && now >= keeperDue && keeperDueMs.compare_exchange_strong (keeperDue, 0))
        keeperDecide();

    auto cooldownDue = cooldownEndDueMs.load();
    if (cooldownDue > 0 && now >= cooldownDue && cooldownEndDueMs.compare_exchange_strong (cooldownDue, 0))
        endCooldown();
}

//==================================================================================================
void TalvorAudioProcessor::setMorphMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        setMorphModeLocked (on);
    }
    flushHostWrites();

    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::setMorphModeLocked (bool on)
{
    {
        const bool eligible = archive.isValidIndex (currentRemnantIndex) && ! archive[currentRemnantIndex].invalid;

        if (on)
        {
            morphMode = eligible;
            if (eligible)
            {
                globalMixCeiling = juce::jlimit (0.0f, 100.0f, archive[currentRemnantIndex].maxMix);
                globalMix = juce::jlimit (0.0f, globalMixCeiling, globalMix);
                lastGlobalMixValue = globalMix;
                setGlobalMixParameterLocked (false);
            }

            if (morphMode && morphFragmentStored && morphFragment.valid)
            {
                currentSettings = morphFragment;
                fromArchive = false;
                morphFragmentActive = true;
                cycleState = CycleState::liminal;
                settingsDirty.store (true);
            }
            else
            {
                morphFragmentActive = false;
            }
        }
        else
        {
            if (morphMode && eligible)
            {
                const auto& remnant = archive[currentRemnantIndex];
                currentSettings = remnant.settings;
                fromArchive = true;
                clearRemnantNameLocked(); // may run on the audio thread: never free text here
                remnantName = remnant.name;
                globalMixCeiling = juce::jlimit (0.0f, 100.0f, remnant.maxMix);
                globalMix = juce::jlimit (0.0f, globalMixCeiling, globalMix);
                lastGlobalMixValue = globalMix;
                setGlobalMixParameterLocked (false);
                const auto mutes = remnant.muted;
                for (int i = 0; i < numEngines; ++i)
                    setEngineMuteLocked (i, mutes[(size_t) i]);
                cycleState = CycleState::liminal;
                settingsDirty.store (true);
            }
            morphMode = false;
            morphFragmentActive = false;
        }
    }
}

//==================================================================================================
void TalvorAudioProcessor::setGlobalMixParameterLocked (bool withGesture)
{
    if (globalMixParam != nullptr)
        requestParameterWrite (globalMixParamIndex, globalMixParam->convertTo0to1 (globalMix), withGesture);
}

void TalvorAudioProcessor::clearMorphStateLocked() noexcept
{
    morphMode = false;
    morphFragmentActive = false;
    morphFragmentStored = false;
    morphFragment = {};
}

void TalvorAudioProcessor::clearRemnantNameLocked() noexcept
{
    if (remnantName.isEmpty())
        return;

    // Swapping hands the text to a retired slot without freeing it here (this may be the audio
    // thread); the drain frees it on the message thread.
    for (auto& slot : retiredNames)
    {
        if (slot.isEmpty())
        {
            std::swap (slot, remnantName);
            return;
        }
    }
    remnantName = {};
}
} // namespace talvor
