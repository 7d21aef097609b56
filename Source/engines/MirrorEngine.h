#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor
{
// Engine 3: a comb-and-allpass space with a reversed layer, ducked by the sidechain.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
// The signal path is not built yet: process leaves the buffer as it came.
class MirrorEngine
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float space, float decay, float shimmer, float reverse, float mixPercent) noexcept;
    void setTempo (double newBpm) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    bool isPrepared() const noexcept { return prepared; }
    float getMix() const noexcept { return mix; }

    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept;

private:
    double sampleRate = 44100.0;
    double bpm = 120.0;
    float mix = 0.0f;
    bool active = false;
    bool prepared = false;
};
} // namespace talvor
