#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor
{
// Engine 0: a saturating shaper with a bipolar tone tilt, a transient detector that lets attacks
// through unsaturated, and a loudness matcher that keeps the output near the input level.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
// Unlike the other engines it is never cleared while inactive: its followers keep their values.
class ErosionEngine
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float drivePercent, float tonePercent, float mixPercent) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    float getMix() const noexcept { return wet; }

    // Channels 0 and 1 in place (only channel 0 of a mono buffer); untouched when inactive or
    // with no wet signal.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    // Blocks are worked through in chunks so the tanh arguments fit in fixed scratch arrays.
    static constexpr int chunkSize = 256;

    void processChannel (float* samples, int numSamples, int channel) noexcept;
    void processChunk (float* samples, int numSamples, int channel) noexcept;

    double sampleRate = 44100.0;
    float driveGain = 1.0f;
    float drive = 0.0f;
    float wet = 0.0f;
    float dry = 1.0f;
    float tilt = 0.0f;
    float tiltCoeff = 0.0f;
    float outputCoeff = 0.0f;

    float tiltLow[2] {};
    float outputLow[2] {};
    float slow[2] {};
    float envelope[2] {};
    float inputLevel[2] {};
    float outputLevel[2] {};
    float makeup[2] { 1.0f, 1.0f };

    float transient[chunkSize] {};
    float shaperInput[chunkSize] {};
    float tanhPlain[chunkSize] {}, tanhOffset[chunkSize] {}, tanhEdge[chunkSize] {};

    bool active = false;
};
} // namespace talvor
