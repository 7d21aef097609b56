/*
 * createIn() builds each host parameter and hands ownership to the processor. It keeps plain
 * pointers in the named fields and, by position in the processor's list, in byIndex and the
 * writer. Because that position is the index, the order of the addParameter calls must follow
 * ParameterIndex. read() and readFractureTiming() then look values up by that index, preferring a
 * queued write.
 */
#include "HostParameters.h"

#include "ParameterIds.h"

namespace talvor
{
void HostParameters::createIn (juce::AudioProcessor& processor)
{
    // Returns the raw pointer after ownership has passed to the processor, which keeps the object
    // alive.
    auto addBool = [&processor] (const char* id, const char* name, bool defaultOn)
    {
        auto param = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, params::versionHint },
                                                                  name, defaultOn);
        auto* raw = param.get();
        processor.addParameter (param.release());
        return raw;
    };

    fracture = addBool (params::fracture, "Fracture", false);
    offer = addBool (params::offer, "Offer", false);
    // Adding bypass then solo for each engine gives them the places 2 + 2i and 3 + 2i.
    for (int i = 0; i < numEngines; ++i)
    {
        bypass[(size_t) i] = addBool (params::bypassIds[i], params::bypassNames[i], false);
        solo[(size_t) i] = addBool (params::soloIds[i], params::soloNames[i], false);
    }
    mutePersistence = addBool (params::mutePersistence, "Mute Persistence", true);

    auto mix = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { params::globalMix, params::versionHint },
                                                            "Global Mix",
                                                            juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f, 1.0f),
                                                            100.0f);
    globalMix = mix.get();
    processor.addParameter (mix.release());

    auto timing = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { params::fractureTiming, params::versionHint },
                                                                "Fracture Timing", fractureTimingNames(), 0);
    fractureTiming = timing.get();
    processor.addParameter (timing.release());

    const auto& all = processor.getParameters();
    jassert (all.size() == numHostParameters);
    // Taking the smaller count keeps a mismatch in a release build from writing past byIndex. A
    // parameter that is not ranged casts to null and reads as 0.
    for (int i = 0; i < std::min ((int) all.size(), (int) numHostParameters); ++i)
    {
        byIndex[(size_t) i] = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        writer.setParameter (i, byIndex[(size_t) i]);
    }
}

float HostParameters::read (int index) const noexcept
{
    float queued = 0.0f;
    if (writer.pendingValue (index, queued))
        return queued;

    if (index < 0 || index >= numHostParameters || byIndex[(size_t) index] == nullptr)
        return 0.0f;
    return byIndex[(size_t) index]->getValue();
}

FractureTiming HostParameters::readFractureTiming() const noexcept
{
    // Multiplies the choice's normalised value by the last index and rounds: 0.6 × 5 = 3 gives
    // quarter, and the rounding absorbs float error.
    return fractureTimingFromIndex (juce::roundToInt (read (fractureTimingParamIndex) * (float) (numFractureTimings - 1)));
}
} // namespace talvor
