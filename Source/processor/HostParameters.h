#pragma once

#include "FractureTiming.h"
#include "HostParameterWriter.h"
#include "common/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace talvor
{
// Indices of the host parameters, in the order the host sees them.
enum ParameterIndex : int
{
    fractureParamIndex = 0,
    offerParamIndex = 1,
    firstEngineParamIndex = 2, // bypass of engine i at 2 + 2i, its solo at 3 + 2i
    mutePersistenceParamIndex = 10,
    globalMixParamIndex = 11,
    fractureTimingParamIndex = 12, // appended: the first twelve keep their places in projects
    numHostParameters = 13
};

constexpr int bypassParamIndex (int engine) noexcept { return firstEngineParamIndex + 2 * engine; }
constexpr int soloParamIndex (int engine) noexcept { return firstEngineParamIndex + 2 * engine + 1; }

// The host parameters and the queue of writes to them. The processor owns the parameter
// objects (addParameter); this holds plain pointers, any of which may be null in tests that run
// without a processor.
//
// read() and request(): any thread. flush(): message thread.
class HostParameters
{
public:
    // Creates the parameters and hands them to the processor, in index order.
    void createIn (juce::AudioProcessor& processor);

    // Normalised 0..1: a queued write's value first, else the parameter's; 0 without a parameter.
    float read (int index) const noexcept;
    void request (int index, float normalisedValue, bool withGesture) noexcept
    {
        writer.request (index, normalisedValue, withGesture);
    }
    // Performs the queued writes (message thread, state lock not held: hosts answer synchronously).
    void flush() { writer.flush(); }

    // The fracture timing the host parameter (or a queued write to it) asks for.
    FractureTiming readFractureTiming() const noexcept;
    // Normalised value of a timing choice.
    static float fractureTimingValue (FractureTiming timing) noexcept
    {
        return (float) timing / (float) (numFractureTimings - 1);
    }

    juce::AudioParameterBool* fracture = nullptr;
    juce::AudioParameterBool* offer = nullptr;
    std::array<juce::AudioParameterBool*, numEngines> bypass {};
    std::array<juce::AudioParameterBool*, numEngines> solo {};
    juce::AudioParameterBool* mutePersistence = nullptr;
    juce::AudioParameterFloat* globalMix = nullptr;
    juce::AudioParameterChoice* fractureTiming = nullptr;

private:
    std::array<juce::RangedAudioParameter*, numHostParameters> byIndex {};
    HostParameterWriter writer;
};
} // namespace talvor
