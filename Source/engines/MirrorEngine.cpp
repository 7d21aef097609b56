#include "MirrorEngine.h"

namespace talvor
{
void MirrorEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    prepared = true;
    reset();
}

void MirrorEngine::reset() noexcept {}

void MirrorEngine::setParameters (float space, float decay, float shimmer, float reverse, float mixPercent) noexcept
{
    juce::ignoreUnused (space);
    juce::ignoreUnused (decay);
    juce::ignoreUnused (shimmer);
    juce::ignoreUnused (reverse);
    mix = mixPercent / 100.0f;
}

void MirrorEngine::setTempo (double newBpm) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
}

void MirrorEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept
{
    juce::ignoreUnused (buffer, sidechain);
}
} // namespace talvor
