#include "TalvorAudioProcessor.h"

#include "ParameterIds.h"
#include "PluginEditor/TalvorAudioProcessorEditor.h"

namespace talvor
{
//==================================================================================================
// Drains the audio thread's flags on the message thread. A timer rather than posted messages:
// posting takes a lock and may allocate, which the audio thread must not do.
class TalvorAudioProcessor::NotificationTimer : private juce::Timer
{
public:
    explicit NotificationTimer (TalvorAudioProcessor& p) : processor (p) { startTimer (10); }
    ~NotificationTimer() override { stopTimer(); }

private:
    void timerCallback() override { processor.drainNotifications(); }

    TalvorAudioProcessor& processor;
};

//==================================================================================================
juce::AudioProcessor::BusesProperties TalvorAudioProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

ArchiveFiles TalvorAudioProcessor::defaultArchiveFiles()
{
    return ArchiveFiles::forUser();
}

TalvorAudioProcessor::TalvorAudioProcessor()
    : TalvorAudioProcessor (defaultArchiveFiles())
{
}

TalvorAudioProcessor::TalvorAudioProcessor (const ArchiveFiles& files)
    : TalvorAudioProcessor (std::make_unique<ArchiveStorage> (files))
{
}

TalvorAudioProcessor::TalvorAudioProcessor (std::unique_ptr<ArchiveStorage> storage)
    : juce::AudioProcessor (makeBuses()),
      cycleLink (makeCycleLink (*this)),
      cycle (*cycleLink, stateLock, clock, random),
      sharedArchive (std::move (storage), stateLock),
      archive (sharedArchive.list())
{
    sharedArchive.setListMovedCallback ([this] (const std::vector<int>& moved) { archiveListMovedLocked (moved); });

    random.setSeedRandomly();
    // A fixed seed makes fractures and verdicts reproducible (renders, tests).
    if (const auto seedText = juce::SystemStats::getEnvironmentVariable ("TALVOR_SEED", {}).trim();
        seedText.isNotEmpty() && seedText.containsOnly ("-0123456789"))
        setRandomSeed (seedText.getLargeIntValue());

    auto addBool = [this] (const char* id, const char* name, bool defaultOn)
    {
        auto param = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, params::versionHint },
                                                                  name, defaultOn);
        auto* raw = param.get();
        addParameter (param.release());
        return raw;
    };

    fractureParam = addBool (params::fracture, "Fracture", false);
    offerParam = addBool (params::offer, "Offer", false);
    for (int i = 0; i < numEngines; ++i)
    {
        bypassParams[(size_t) i] = addBool (params::bypassIds[i], params::bypassNames[i], false);
        soloParams[(size_t) i] = addBool (params::soloIds[i], params::soloNames[i], false);
    }
    mutePersistenceParam = addBool (params::mutePersistence, "Mute Persistence", true);

    auto mix = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { params::globalMix, params::versionHint },
                                                            "Global Mix",
                                                            juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f, 1.0f),
                                                            100.0f);
    globalMixParam = mix.get();
    addParameter (mix.release());

    const auto& all = getParameters();
    for (int i = 0; i < all.size(); ++i)
        hostWriter.setParameter (i, dynamic_cast<juce::RangedAudioParameter*> (all[i]));

    loadArchive();

    notificationTimer = std::make_unique<NotificationTimer> (*this);
}

TalvorAudioProcessor::~TalvorAudioProcessor()
{
    notificationTimer.reset();
    // Pending changes are written before the parts a merge reaches (the cycle) are gone.
    sharedArchive.close();
}

void TalvorAudioProcessor::releaseResources()
{
    flushArchive();
}

juce::AudioParameterBool* TalvorAudioProcessor::getBypassParam (int engine) const noexcept
{
    return engine >= 0 && engine < numEngines ? bypassParams[(size_t) engine] : nullptr;
}

juce::AudioParameterBool* TalvorAudioProcessor::getSoloParam (int engine) const noexcept
{
    return engine >= 0 && engine < numEngines ? soloParams[(size_t) engine] : nullptr;
}

//==================================================================================================
bool TalvorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (side.size() > 0 && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

void TalvorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    float mix;
    {
        const ScopedStateLock sl (stateLock);
        mix = globalMix;
        // Times and coefficients the engines derive from the rate follow the new one at the
        // next block, for the result that is playing.
        if (cycle.settings().valid)
            settingsDirty.store (true);
    }

    pipeline.prepare (sampleRate, maximumExpectedSamplesPerBlock, mix);
    engines.prepare (sampleRate);
    tailSeconds.store (EngineRack::tailSeconds (sampleRate));
}

void TalvorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    lastProcessMs.store (nowMs());
    const bool wasStalled = processingStalled.exchange (false);
    const bool wasBypassed = hostBypassed.exchange (true);

    if (! wasBypassed || wasStalled)
        postStateChanged();
}

bool TalvorAudioProcessor::updateStalledFlag()
{
    bool stalled = false;

    if (! hostBypassed.load())
    {
        const auto last = lastProcessMs.load();
        const auto now = nowMs();
        stalled = isSuspended() || (last > 0 && now - last > 180);
    }

    return processingStalled.exchange (stalled) != stalled;
}

bool TalvorAudioProcessor::isHostBypassed() const noexcept
{
    return hostBypassed.load() || processingStalled.load();
}

//==================================================================================================
void TalvorAudioProcessor::drainNotifications()
{
    jassert (juce::MessageManager::getInstanceWithoutCreating() == nullptr
             || juce::MessageManager::getInstance()->isThisTheMessageThread());

    flushHostWrites();
    runDueTimers();

    cycle.releaseRetiredNames();

    if (ceilingSyncPending.exchange (false))
    {
        float mix;
        {
            const ScopedStateLock sl (stateLock);
            mix = globalMix;
        }
        if (globalMixParam != nullptr)
            globalMixParam->setValueNotifyingHost (globalMixParam->convertTo0to1 (mix));
    }

    // Other instances' changes to the archive file (a merge flags a state change for below), and
    // the retry of a save that could not write.
    sharedArchive.tick();

    const bool paramSync = stateSyncPending.exchange (false);
    const bool stateChanged = stateChangedPending.exchange (false);

    if ((paramSync || stateChanged) && onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::flushHostWrites()
{
    hostWriter.flush();
}

void TalvorAudioProcessor::requestParameterWrite (int index, float normalisedValue, bool withGesture) noexcept
{
    hostWriter.request (index, normalisedValue, withGesture);
}

float TalvorAudioProcessor::readParameter (int index) const noexcept
{
    float queued = 0.0f;
    if (hostWriter.pendingValue (index, queued))
        return queued;

    const auto& all = getParameters();
    return index >= 0 && index < all.size() ? all.getUnchecked (index)->getValue() : 0.0f;
}

//==================================================================================================
CycleState TalvorAudioProcessor::getCycleState() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.state();
}

EngineSettings TalvorAudioProcessor::getCurrentSettings() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.settings();
}

float TalvorAudioProcessor::getGlobalMix() const
{
    const ScopedStateLock sl (stateLock);
    return globalMix;
}

float TalvorAudioProcessor::getGlobalMixCeiling() const
{
    const ScopedStateLock sl (stateLock);
    return globalMixCeiling;
}

bool TalvorAudioProcessor::getDeltaMode() const
{
    const ScopedStateLock sl (stateLock);
    return deltaMode;
}

bool TalvorAudioProcessor::getMutePersistence() const
{
    const ScopedStateLock sl (stateLock);
    return mutePersistence;
}

int TalvorAudioProcessor::getSoloIndex() const
{
    const ScopedStateLock sl (stateLock);
    return soloIndex;
}

EngineOrder TalvorAudioProcessor::getEngineOrder() const
{
    const ScopedStateLock sl (stateLock);
    return engineOrder;
}

int TalvorAudioProcessor::getCurrentRemnantIndex() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.remnantIndex();
}

bool TalvorAudioProcessor::isFromArchive() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.isFromArchive();
}

juce::String TalvorAudioProcessor::getRemnantName() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.remnantName();
}

bool TalvorAudioProcessor::getMorphMode() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.morphMode();
}

bool TalvorAudioProcessor::isMorphFragmentActive() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.morphFragmentActive();
}

int TalvorAudioProcessor::getKeeperBias() const
{
    const ScopedStateLock sl (stateLock);
    return cycle.keeperBiasValue();
}

bool TalvorAudioProcessor::isEngineMuted (int engine) const
{
    if (engine < 0 || engine >= numEngines)
        return false;

    const ScopedStateLock sl (stateLock);
    return engineMuted[(size_t) engine];
}

//==================================================================================================
juce::AudioProcessorEditor* TalvorAudioProcessor::createEditor()
{
    return new TalvorAudioProcessorEditor (*this);
}

} // namespace talvor

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new talvor::TalvorAudioProcessor();
}
