// The fracture-keeper cycle: fractures, offers, the keeper's verdict and morph mode.

#include "TalvorAudioProcessor.h"

namespace talvor
{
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

void TalvorAudioProcessor::triggerFractureLocked()
{
    // The random draw and the archive arrive with the remnant record; until then a fracture
    // changes nothing.
}

void TalvorAudioProcessor::triggerOfferLocked()
{
    // The keeper arrives with the archive; until then an offer changes nothing.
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

void TalvorAudioProcessor::setMorphMode (bool on)
{
    // Morphing needs a recalled remnant, which needs the archive; until then it stays off.
    juce::ignoreUnused (on);
    {
        const ScopedStateLock sl (stateLock);
        morphMode = false;
        morphFragmentActive = false;
    }
    if (onStateChanged)
        onStateChanged();
}
} // namespace talvor
