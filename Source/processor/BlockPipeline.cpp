// The per-block work of the processor and the message-thread operations that change what the
// block does: mix, delta mode, mute persistence, mutes, solos and the engine order.

#include "TalvorAudioProcessor.h"

namespace talvor
{
namespace
{
constexpr float chainRmsThreshold = 0.0004f;
constexpr float engineRmsThreshold = 0.00035f;
constexpr float mixSmoothing = 0.0016f;
constexpr float outputGainSmoothing = 0.0018f;
constexpr float crossfadeSmoothing = 0.006f;
constexpr float engineGainSmoothing = 0.0024f;
constexpr float engineGainRelax = 0.0035f;
constexpr float muteFadeSmoothing = 0.0017f;
constexpr float muteFadeFloor = 0.0008f;

bool isOn (float normalisedValue) noexcept { return normalisedValue >= 0.5f; }

float sumOfSquares (const float* samples, int numSamples) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        sum += samples[i] * samples[i];
    return sum;
}

float rmsOf (float energy, int numSamples) noexcept
{
    return std::sqrt (energy / (float) std::max (numSamples, 1));
}

} // namespace

//==================================================================================================
void TalvorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // A host may send more samples than it announced; only then does the block allocate.
    ensureScratchCapacity (numSamples);

    const bool haveState = stateLock.tryLock();

    readLiveMidi (midi, haveState);

    if (scatterSeedPending.exchange (false, std::memory_order_acq_rel))
        scatter.setRandomSeed (scatterSeed.load());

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
            smoothedMix = globalMix / 100.0f;
        }

        if (liveModulationDirty)
            applyLiveModulationLocked();

        blockView.active = cycleState == CycleState::liminal;
        blockView.deltaMode = deltaMode;
        blockView.globalMix = globalMix;
        blockView.order = normaliseEngineOrder (engineOrder);
        blockView.muted = engineMuted;

        stateLock.unlock();
    }
    // Without the lock the block runs with the previous block's view; parameter edges and new
    // settings are picked up by the next block.

    const bool active = blockView.active;
    erosion.setActive (active);
    scatter.setActive (active);
    veil.setActive (active);
    mirror.setActive (active);
    if (! active)
    {
        scatter.reset();
        veil.reset();
        mirror.reset();
    }

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            const double tempo = position->getBpm().orFallback (120.0);
            const double beat = position->getPpqPosition().orFallback (0.0);
            scatter.setTempo (tempo);
            veil.setTempo (tempo, beat);
            mirror.setTempo (tempo);
        }
    }

    if (! active)
    {
        resetOutputStage();
        return;
    }

    const int numWorking = std::min (buffer.getNumChannels(), 2);
    juce::AudioBuffer<float> work (buffer.getArrayOfWritePointers(), numWorking, numSamples);

    float inputEnergy[2] {};
    for (int c = 0; c < numWorking; ++c)
    {
        dryCopy.copyFrom (c, 0, work, c, 0, numSamples);
        inputEnergy[c] = sumOfSquares (work.getReadPointer (c), numSamples);
    }

    const juce::AudioBuffer<float>* sidechain = nullptr;
    juce::AudioBuffer<float> sidechainView;
    if (getBusCount (true) >= 2)
    {
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0)
        {
            // The sidechain's channels follow the main input's; a host buffer that is shorter than
            // the layout (it happens) simply has no sidechain.
            const int offset = getChannelIndexInProcessBlockBuffer (true, 1, 0);
            const int sideChannels = juce::jlimit (0, 2, std::min (bus->getNumberOfChannels(),
                                                                   buffer.getNumChannels() - offset));
            if (offset >= 0 && sideChannels > 0)
            {
                for (int c = 0; c < sideChannels; ++c)
                    sidechainCopy.copyFrom (c, 0, buffer, offset + c, 0, numSamples);
                sidechainView.setDataToReferTo (sidechainCopy.getArrayOfWritePointers(), sideChannels, numSamples);
                sidechain = &sidechainView;
            }
        }
    }

    for (int position = 0; position < numEngines; ++position)
    {
        const int engine = blockView.order[(size_t) position];
        runEngineSlot (engine, work, sidechain, blockView.muted[(size_t) engine]);
    }

    float target[2] { 1.0f, 1.0f };
    for (int c = 0; c < numWorking; ++c)
    {
        const float inRms = rmsOf (inputEnergy[c], numSamples);
        const float chainRms = rmsOf (sumOfSquares (work.getReadPointer (c), numSamples), numSamples);
        if (inRms > chainRmsThreshold && chainRms > chainRmsThreshold)
            target[c] = std::clamp (inRms / chainRms, 0.9f, 1.72f);
    }

    finalMix (work, target, blockView);
}

void TalvorAudioProcessor::runEngineSlot (int engine, juce::AudioBuffer<float>& work,
                                          const juce::AudioBuffer<float>* sidechain, bool muted)
{
    const int numWorking = work.getNumChannels();
    const int numSamples = work.getNumSamples();
    auto& fade = muteFade[engine];
    auto& gainMatch = engineGainMatch[engine];

    if (muted && fade[0] <= muteFadeFloor && fade[1] <= muteFadeFloor)
    {
        for (int c = 0; c < numWorking; ++c)
        {
            gainMatch[c] += engineGainRelax * (1.0f - gainMatch[c]);
            fade[c] = 0.0f;
        }
        return;
    }

    float preEnergy[2] {};
    for (int c = 0; c < numWorking; ++c)
    {
        slotInput.copyFrom (c, 0, work, c, 0, numSamples);
        preEnergy[c] = sumOfSquares (work.getReadPointer (c), numSamples);
    }

    switch (engine)
    {
        case erosionEngine:
            if (erosion.isActive() && erosion.getMix() > 0.0f)
                erosion.process (work);
            break;
        case scatterEngine:
            if (scatter.isActive() && scatter.isPrepared() && scatter.getMix() > 0.0f)
                scatter.process (work);
            break;
        case veilEngine:
            if (veil.isActive() && veil.getMix() > 0.0f)
                veil.process (work);
            break;
        case mirrorEngine:
            if (mirror.isActive() && mirror.isPrepared() && mirror.getMix() > 0.0f)
                mirror.process (work, sidechain);
            break;
        default:
            break;
    }

    const float fadeTarget = muted ? 0.0f : 1.0f;

    for (int c = 0; c < numWorking; ++c)
    {
        const float preRms = rmsOf (preEnergy[c], numSamples);
        const float postRms = rmsOf (sumOfSquares (work.getReadPointer (c), numSamples), numSamples);
        const float gainTarget = (preRms > engineRmsThreshold && postRms > engineRmsThreshold)
                                     ? std::clamp (preRms / postRms, 0.58f, 1.92f)
                                     : 1.0f;

        // Channels share no state here, so the loops may run channel by channel.
        float g = gainMatch[c], f = fade[c];
        auto* out = work.getWritePointer (c);
        const auto* in = slotInput.getReadPointer (c);

        for (int j = 0; j < numSamples; ++j)
        {
            g += engineGainSmoothing * (gainTarget - g);
            const float wet = g * out[j];
            const float x = in[j];
            f += muteFadeSmoothing * (fadeTarget - f);
            out[j] = x + (wet - x) * f;
        }

        gainMatch[c] = g;
        fade[c] = f;
    }
}

void TalvorAudioProcessor::finalMix (juce::AudioBuffer<float>& work, const float* target, const BlockView& view)
{
    const int numWorking = work.getNumChannels();
    const int numSamples = work.getNumSamples();
    const float mixTarget = view.globalMix / 100.0f;

    float* out[2] { work.getWritePointer (0), numWorking > 1 ? work.getWritePointer (1) : nullptr };
    const float* dry[2] { dryCopy.getReadPointer (0), dryCopy.getReadPointer (1) };

    for (int j = 0; j < numSamples; ++j)
    {
        const bool crossfading = transitionRemaining > 0;
        smoothedMix += mixSmoothing * (mixTarget - smoothedMix);

        for (int k = 0; k < numWorking; ++k)
        {
            outputGainMatch[k] += outputGainSmoothing * (target[k] - outputGainMatch[k]);

            const float d = dry[k][j];
            float p = (outputGainMatch[k] * out[k][j] - d) * smoothedMix;
            if (! view.deltaMode)
                p += d;

            if (crossfading)
            {
                lastOutput[k] += crossfadeSmoothing * (p - lastOutput[k]);
                out[k][j] = lastOutput[k];
            }
            else
            {
                lastOutput[k] = p;
                out[k][j] = p;
            }
        }

        if (crossfading)
            --transitionRemaining;
    }

    // Only a crossfade carries output from block to block; never carry a non-finite host sample.
    for (int k = 0; k < numWorking; ++k)
        if (! std::isfinite (lastOutput[k]))
            lastOutput[k] = 0.0f;
}

void TalvorAudioProcessor::resetOutputStage() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        outputGainMatch[c] = 1.0f;
        for (int e = 0; e < numEngines; ++e)
        {
            engineGainMatch[e][c] = 1.0f;
            muteFade[e][c] = 0.0f;
        }
    }
    transitionRemaining = 0;
}

//==================================================================================================
void TalvorAudioProcessor::readHostParameters()
{
    bool changed = false;

    const bool fractureOn = fractureParam != nullptr && isOn (readParameter (fractureParamIndex));
    const bool offerOn = offerParam != nullptr && isOn (readParameter (offerParamIndex));
    const bool persistenceOn = mutePersistenceParam == nullptr || isOn (readParameter (mutePersistenceParamIndex));
    const float mix = globalMixParam != nullptr ? globalMixParam->convertFrom0to1 (readParameter (globalMixParamIndex))
                                                : globalMix;

    if (fractureOn && ! lastFractureOn)
        triggerFractureLocked();
    if (offerOn && ! lastOfferOn)
        triggerOfferLocked();
    lastFractureOn = fractureOn;
    lastOfferOn = offerOn;

    if (persistenceOn != lastMutePersistenceOn)
    {
        lastMutePersistenceOn = persistenceOn;
        mutePersistence = persistenceOn;
        changed = true;
    }

    if (std::abs (mix - lastGlobalMixValue) > 0.001f)
    {
        const float v = mix < 0.0f ? 0.0f : std::min (mix, globalMixCeiling);
        lastGlobalMixValue = v;
        globalMix = v;
        changed = true;

        if (globalMixParam != nullptr && mix > globalMixCeiling + 0.001f && ! ceilingSyncPending.exchange (true))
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
    for (int i = 0; i < numEngines; ++i)
    {
        const bool soloOn = soloParams[(size_t) i] != nullptr && isOn (readParameter (soloParamIndex (i)));
        if (soloOn != lastSoloOn[(size_t) i])
        {
            lastSoloOn[(size_t) i] = soloOn;
            soloChange = true;
        }
        if (soloOn)
            soloTarget = i;
    }

    if (soloChange || soloTarget != soloIndex)
    {
        applySolo (soloTarget, false);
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
    {
        if (transitionRequested)
        {
            transitionRequested = false;
            transitionRemaining = transitionLength;
        }
        return;
    }

    const auto& s = currentSettings;
    erosion.setParameters (s.erosionDrive, s.erosionTone, s.erosionMix);
    scatter.setParameters (s.scatterGrainSize, s.scatterGrainDensity, s.scatterSpray, s.scatterPitchShift,
                           s.scatterFormant, s.scatterRupture, s.scatterMix);
    veil.setParameters (s.veilCutoffShape, s.veilResonance, s.veilTexture, s.veilMotion, s.veilMix);
    mirror.setParameters (s.mirrorSpace, s.mirrorDecay, s.mirrorShimmer, s.mirrorReverse, s.mirrorMix);

    transitionRequested = false;
    transitionRemaining = transitionLength;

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
    globalMix = value < 0.0f ? 0.0f : std::min (value, globalMixCeiling);
    lastGlobalMixValue = globalMix;
    if (globalMixParam != nullptr)
        requestParameterWrite (globalMixParamIndex, globalMixParam->convertTo0to1 (globalMix), true);
}

void TalvorAudioProcessor::setDeltaMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        if (deltaMode == on)
            return;
        transitionRequested = true;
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
        if (fromArchive && archive.isValidIndex (currentRemnantIndex))
            storeInRemnant = archive.setEngineOrder (currentRemnantIndex, normalised);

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

void TalvorAudioProcessor::playSettings (const EngineSettings& settings)
{
    {
        const ScopedStateLock sl (stateLock);
        currentSettings = settings;
        cycleState = CycleState::liminal;
        settingsDirty.store (true);
    }
    if (onStateChanged)
        onStateChanged();
}
} // namespace talvor
