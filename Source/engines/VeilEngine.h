#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor
{
// Engine 2: state-variable filters moved by the input envelope and a tempo-locked oscillator.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
// The signal path is not built yet: process leaves the buffer as it came.
class VeilEngine
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float cutoffShape, float resonance, float texture, float motion, float mixPercent) noexcept;
    void setTempo (double newBpm, double beatPosition) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    float getMix() const noexcept { return mix; }

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    double sampleRate = 44100.0;
    double bpm = 120.0;
    float mix = 0.0f;
    bool active = false;
};
} // namespace talvor
