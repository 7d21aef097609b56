// processBlock, the host parameters it reads, and the message-thread operations that change what
// the block does: mix, delta mode, mute persistence, mutes, solos and the engine order. The DSP
// of the block is BlockPipeline's.

#include "TalvorAudioProcessor.h"

namespace talvor
{
namespace
{
bool isOn (float normalisedValue) noexcept { return normalisedValue >= 0.5f; }
} // namespace

//==================================================================================================
void TalvorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // A host may send more samples than it announced; only then does the block allocate.
    pipeline.ensureCapacity (buffer.getNumSamples());

    const bool haveState = stateLock.tryLock();

    readLiveMidi (midi, haveState);

    if (scatterSeedPending.exchange (false, std::memory_order_acq_rel))
        engines.scatter.setRandomSeed (scatterSeed.load());

    lastProcessMs.store (nowMs());
    const bool wasBypassed = hostBypassed.exchange (false);
    const bool wasStalled = processingStalled.exchange (false);
    if (wasBypassed || wasStalled)
        postStateChanged();

    if (haveState)
    {
        readHostParameters();
        handOverSettings();

        if (smoothedMixResetRequested)
        {
            smoothedMixResetRequested = false;
            pipeline.resetSmoothedMix (globalMix);
        }

        if (liveModulationDirty)
            applyLiveModulationLocked();

        blockView.active = cycle.isSounding();
        blockView.deltaMode = deltaMode;
        blockView.globalMix = globalMix;
        blockView.order = normaliseEngineOrder (engineOrder);
        blockView.muted = engineMuted;

        stateLock.unlock();
    }
    // Without the lock the block runs with the previous block's view; parameter edges and new
    // settings are picked up by the next block.

    engines.setActive (blockView.active);
    passHostTempo();

    // The main bus alone is processed, at most two channels of it; the sidechain's channels that
    // follow it in the buffer are only Mirror's key.
    const int numWorking = std::min ({ getMainBusNumInputChannels(), buffer.getNumChannels(), 2 });
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), std::max (numWorking, 0), buffer.getNumSamples());
    juce::AudioBuffer<float> sidechainView;
    const auto* sidechain = blockView.active ? findSidechain (buffer, sidechainView) : nullptr;

    pipeline.process (main, sidechain, blockView, engines);
}

void TalvorAudioProcessor::passHostTempo() noexcept
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();
    if (! position)
        return;

    const double tempo = position->getBpm().orFallback (120.0);
    // Only a running transport's beat position moves; re-locking Veil's oscillator to a standing
    // one would jump its phase back at every block.
    const auto beat = position->getPpqPosition();
    const bool relock = position->getIsPlaying() && beat.hasValue();
    const double beatPosition = beat.orFallback (0.0);
    engines.setTempo (tempo, relock ? &beatPosition : nullptr);
}

const juce::AudioBuffer<float>* TalvorAudioProcessor::findSidechain (juce::AudioBuffer<float>& buffer,
                                                                     juce::AudioBuffer<float>& view) const noexcept
{
    if (getBusCount (true) < 2)
        return nullptr;

    auto* bus = getBus (true, 1);
    if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() <= 0)
        return nullptr;

    // The sidechain's channels follow the main input's; a host buffer that is shorter than the
    // layout (it happens) simply has no sidechain.
    const int offset = getChannelIndexInProcessBlockBuffer (true, 1, 0);
    if (offset < 0)
        return nullptr;
    const int sideChannels = juce::jlimit (0, 2, std::min (bus->getNumberOfChannels(), buffer.getNumChannels() - offset));
    if (sideChannels <= 0)
        return nullptr;

    view.setDataToReferTo (buffer.getArrayOfWritePointers() + offset, sideChannels, buffer.getNumSamples());
    return &view;
}

//==================================================================================================
void TalvorAudioProcessor::readHostParameters()
{
    bool changed = false;
    const auto now = nowMs();

    const bool fractureOn = fractureParam != nullptr && isOn (readParameter (fractureParamIndex));
    const bool offerOn = offerParam != nullptr && isOn (readParameter (offerParamIndex));
    const bool persistenceOn = mutePersistenceParam == nullptr || isOn (readParameter (mutePersistenceParamIndex));
    const float mix = globalMixParam != nullptr ? globalMixParam->convertFrom0to1 (readParameter (globalMixParamIndex))
                                                : globalMix;

    // A rising edge soon after one of our own pulses is the host echoing it back.
    if (fractureOn && ! lastFractureOn && now >= fractureEchoUntilMs)
        cycle.fractureLocked();
    if (offerOn && ! lastOfferOn && now >= offerEchoUntilMs)
        cycle.offerLocked();
    lastFractureOn = fractureOn;
    lastOfferOn = offerOn;

    if (persistenceOn != lastMutePersistenceOn)
    {
        lastMutePersistenceOn = persistenceOn;
        mutePersistence = persistenceOn;
        changed = true;
    }

    if (std::isfinite (mix) && std::abs (mix - lastGlobalMixValue) > 0.001f)
    {
        const float v = mix < 0.0f ? 0.0f : std::min (mix, globalMixCeiling);
        globalMix = v;
        changed = true;

        // The host parameter holds whole percent, so a ceiling between two (55.5, from an old
        // file) reads back rounded up; writing it back again cannot change that.
        const bool roundedCeiling = globalMixParam != nullptr && mix > globalMixCeiling
                                    && mix == globalMixParam->convertFrom0to1 (globalMixParam->convertTo0to1 (globalMixCeiling));
        lastGlobalMixValue = roundedCeiling ? mix : v;

        if (globalMixParam != nullptr && mix > globalMixCeiling + 0.001f && ! roundedCeiling
            && ! ceilingSyncPending.exchange (true))
        {
            // drainNotifications writes globalMix back into the host parameter.
        }
    }

    for (int i = 0; i < numEngines; ++i)
    {
        const bool bypassOn = bypassParams[(size_t) i] != nullptr && isOn (readParameter (bypassParamIndex (i)));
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
        soloOn[(size_t) i] = soloParams[(size_t) i] != nullptr && isOn (readParameter (soloParamIndex (i)));
        if (soloOn[(size_t) i] != lastSoloOn[(size_t) i])
            soloChange = true;
        if (soloOn[(size_t) i])
            soloTarget = i;
    }

    if (soloChange || soloTarget != soloIndex)
    {
        applySolo (soloTarget, false);
        // What the host holds is what was seen: a second solo held on is no new change.
        lastSoloOn = soloOn;
        changed = true;
    }
    else if (soloIndex >= 0)
    {
        for (int i = 0; i < numEngines; ++i)
        {
            const bool shouldMute = i != soloIndex;
            if (engineMuted[(size_t) i] != shouldMute)
            {
                engineMuted[(size_t) i] = shouldMute;
                changed = true;
            }
        }
    }

    if (changed && ! stateSyncPending.exchange (true))
    {
        // drainNotifications clears stateSyncPending and calls onStateChanged.
    }
}

void TalvorAudioProcessor::handOverSettings()
{
    if (! settingsDirty.exchange (false))
        return;

    engines.applySettings (cycle.settings());
    pipeline.startTransition();

    if (livePerformanceMode)
        liveModulationDirty = true;
}

//==================================================================================================
void TalvorAudioProcessor::setGlobalMix (float value)
{
    {
        const ScopedStateLock sl (stateLock);
        setGlobalMixLocked (value);
    }
    flushHostWrites();
}

void TalvorAudioProcessor::setGlobalMixLocked (float value)
{
    if (! std::isfinite (value))
        return;
    globalMix = value < 0.0f ? 0.0f : std::min (value, globalMixCeiling);
    lastGlobalMixValue = globalMix;
    if (globalMixParam != nullptr)
        requestParameterWrite (globalMixParamIndex, globalMixParam->convertTo0to1 (globalMix), true);
}

void TalvorAudioProcessor::setMixCeilingLocked (float ceiling, bool mixToCeiling)
{
    globalMixCeiling = juce::jlimit (0.0f, 100.0f, ceiling);
    globalMix = mixToCeiling ? globalMixCeiling : juce::jlimit (0.0f, globalMixCeiling, globalMix);
    lastGlobalMixValue = globalMix;
    setGlobalMixParameterLocked (false);
}

void TalvorAudioProcessor::setGlobalMixParameterLocked (bool withGesture)
{
    if (globalMixParam != nullptr)
        requestParameterWrite (globalMixParamIndex, globalMixParam->convertTo0to1 (globalMix), withGesture);
}

void TalvorAudioProcessor::setDeltaMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        if (deltaMode == on)
            return;
        // The block ramps between the normal and the delta signal.
        deltaMode = on;
    }
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::setMutePersistence (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        mutePersistence = on;
        lastMutePersistenceOn = on;
        requestParameterWrite (mutePersistenceParamIndex, on ? 1.0f : 0.0f, true);
    }
    flushHostWrites();
}

void TalvorAudioProcessor::setEngineMute (int engine, bool muted)
{
    {
        const ScopedStateLock sl (stateLock);
        setEngineMuteLocked (engine, muted);
    }
    flushHostWrites();
}

void TalvorAudioProcessor::setEngineMuteLocked (int engine, bool muted)
{
    if (engine < 0 || engine >= numEngines)
        return;

    if (soloIndex >= 0)
        applySolo (-1, true);

    engineMuted[(size_t) engine] = muted;
    lastBypassOn[(size_t) engine] = muted;
    requestParameterWrite (bypassParamIndex (engine), muted ? 1.0f : 0.0f, true);
}

void TalvorAudioProcessor::setEngineSolo (int engine, bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        if (on)
        {
            if (engine >= 0 && engine < numEngines)
                applySolo (engine, true);
        }
        else if (engine == soloIndex)
        {
            applySolo (-1, true);
        }
    }
    flushHostWrites();
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::applySolo (int engine, bool notifyHost)
{
    if (engine < 0 || engine >= numEngines)
    {
        if (soloIndex >= 0 && mutesSaved)
            engineMuted = savedMutes;
        soloIndex = -1;
        mutesSaved = false;
        lastSoloOn.fill (false);
        if (notifyHost)
            for (int n = 0; n < numEngines; ++n)
                requestParameterWrite (soloParamIndex (n), 0.0f, true);
        return;
    }

    if (soloIndex < 0)
    {
        savedMutes = engineMuted;
        mutesSaved = true;
    }

    soloIndex = engine;
    for (int n = 0; n < numEngines; ++n)
    {
        engineMuted[(size_t) n] = n != engine;
        lastSoloOn[(size_t) n] = n == engine;
        if (notifyHost)
            requestParameterWrite (soloParamIndex (n), n == engine ? 1.0f : 0.0f, true);
    }
}

void TalvorAudioProcessor::setEngineOrder (const int* values, int count)
{
    bool changedOrder = false;
    bool storeInRemnant = false;
    {
        const ScopedStateLock sl (stateLock);
        EngineOrder requested = defaultEngineOrder;
        for (int i = 0; i < std::min (std::max (count, 0), numEngines); ++i)
            requested[(size_t) i] = values[i];

        const auto normalised = normaliseEngineOrder (requested);
        changedOrder = normalised != engineOrder;
        engineOrder = normalised;

        // A recalled remnant keeps its order in the archive.
        if (cycle.isFromArchive() && archive.isValidIndex (cycle.remnantIndex()))
            storeInRemnant = archive.setEngineOrder (cycle.remnantIndex(), normalised);

        if (changedOrder)
            settingsDirty.store (true);
    }

    if (storeInRemnant)
        saveArchive();

    if (changedOrder && onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::resetEngineOrder()
{
    setEngineOrder (defaultEngineOrder.data(), numEngines);
}
} // namespace talvor
