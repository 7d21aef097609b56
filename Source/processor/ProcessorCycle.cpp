// The processor's side of the fracture cycle: the public operations, forwarded to FractureCycle,
// and what the cycle asks of the processor (archive, mutes, mix ceiling, notifications).

#include "TalvorAudioProcessor.h"

namespace talvor
{
class TalvorAudioProcessor::CycleLink final : public FractureCycle::Host
{
public:
    explicit CycleLink (TalvorAudioProcessor& p) noexcept : processor (p) {}

    const Remnant* remnantAt (int index) const noexcept override
    {
        return processor.archive.isValidIndex (index) ? &processor.archive[index] : nullptr;
    }

    bool mutesPersist() const noexcept override { return processor.mutePersistence; }

    void setEngineMutes (const std::array<bool, numEngines>& muted) noexcept override
    {
        for (int i = 0; i < numEngines; ++i)
            processor.setEngineMuteLocked (i, muted[(size_t) i]);
    }

    void setMixCeiling (float ceiling, bool mixToCeiling) noexcept override
    {
        processor.setMixCeilingLocked (ceiling, mixToCeiling);
    }

    void settingsChanged() noexcept override { processor.settingsDirty.store (true); }
    void stateChanged() noexcept override { processor.postStateChanged(); }

    Kept preserveRemnant() override { return processor.preserveRemnantKept(); }
    void scarMorphSource() override { processor.scarMorphSource(); }

    int findRemnant (int hint, const juce::String& key) const override
    {
        const auto& list = processor.archive;
        if (list.isExpectedAt (hint, key))
            return hint;
        for (int i = list.size(); --i >= 0;)
            if (list.isExpectedAt (i, key))
                return i;
        return -1;
    }

private:
    TalvorAudioProcessor& processor;
};

std::unique_ptr<FractureCycle::Host> TalvorAudioProcessor::makeCycleLink (TalvorAudioProcessor& p)
{
    return std::make_unique<CycleLink> (p);
}

//==================================================================================================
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

void TalvorAudioProcessor::triggerFracture()
{
    {
        const ScopedStateLock sl (stateLock);
        cycle.fractureLocked();
    }
    flushHostWrites();
}

void TalvorAudioProcessor::triggerOffer()
{
    const ScopedStateLock sl (stateLock);
    cycle.offerLocked();
}

void TalvorAudioProcessor::pulseFractureParameter()
{
    pulseParameter (fractureParamIndex, lastFractureOn, fractureEchoUntilMs);
}

void TalvorAudioProcessor::pulseOfferParameter()
{
    pulseParameter (offerParamIndex, lastOfferOn, offerEchoUntilMs);
}

void TalvorAudioProcessor::pulseParameter (int index, bool& lastOn, std::int64_t& echoUntilMs)
{
    auto* param = index == fractureParamIndex ? fractureParam : offerParam;
    if (param == nullptr)
        return;

    // The caller triggers the cycle itself: a block that reads the 1, or a host that plays the
    // edit back a little later, must not take it for a second press.
    constexpr std::int64_t echoWindowMs = 1000;
    {
        const ScopedStateLock sl (stateLock);
        lastOn = true;
        echoUntilMs = nowMs() + echoWindowMs;
    }
    param->beginChangeGesture();
    param->setValueNotifyingHost (1.0f);
    param->setValueNotifyingHost (0.0f);
    param->endChangeGesture();
}

void TalvorAudioProcessor::keeperDecide()
{
    const auto verdict = cycle.keeperDecide();
    if (verdict == FractureCycle::Verdict::none)
        return;

    flushHostWrites();

    if (onKeeperDecision && verdict != FractureCycle::Verdict::notKept)
        onKeeperDecision (verdict == FractureCycle::Verdict::preserved);
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::endCooldown()
{
    cycle.endCooldown();
    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::runDueTimers()
{
    const auto due = cycle.runDueTimers();
    if (due.verdict != FractureCycle::Verdict::none)
    {
        flushHostWrites();
        if (onKeeperDecision && due.verdict != FractureCycle::Verdict::notKept)
            onKeeperDecision (due.verdict == FractureCycle::Verdict::preserved);
        if (onStateChanged)
            onStateChanged();
    }
    if (due.cooldownEnded && onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::setMorphMode (bool on)
{
    {
        const ScopedStateLock sl (stateLock);
        cycle.setMorphModeLocked (on); // refused while the keeper decides
    }
    flushHostWrites();

    if (onStateChanged)
        onStateChanged();
}

void TalvorAudioProcessor::playSettings (const EngineSettings& settings)
{
    {
        const ScopedStateLock sl (stateLock);
        if (cycle.isDeciding())
            return;
        cycle.playSettingsLocked (settings);
    }
    if (onStateChanged)
        onStateChanged();
}
} // namespace talvor
