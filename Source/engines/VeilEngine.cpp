#include "VeilEngine.h"

namespace talvor
{
void VeilEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void VeilEngine::reset() noexcept {}

void VeilEngine::setParameters (float cutoffShape, float resonance, float texture, float motion, float mixPercent) noexcept
{
    juce::ignoreUnused (cutoffShape);
    juce::ignoreUnused (resonance);
    juce::ignoreUnused (texture);
    juce::ignoreUnused (motion);
    mix = mixPercent / 100.0f;
}

void VeilEngine::setTempo (double newBpm, double beatPosition) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
    juce::ignoreUnused (beatPosition);
}

void VeilEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ignoreUnused (buffer);
}
} // namespace talvor
