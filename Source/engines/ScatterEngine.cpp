#include "ScatterEngine.h"

namespace talvor
{
void ScatterEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    prepared = true;
    reset();
}

void ScatterEngine::reset() noexcept {}

void ScatterEngine::setParameters (float grainSize, float grainDensity, float spray, float pitchShift, float formant, float rupture, float mixPercent) noexcept
{
    juce::ignoreUnused (grainSize);
    juce::ignoreUnused (grainDensity);
    juce::ignoreUnused (spray);
    juce::ignoreUnused (pitchShift);
    juce::ignoreUnused (formant);
    juce::ignoreUnused (rupture);
    mix = mixPercent / 100.0f;
}

void ScatterEngine::setTempo (double newBpm) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
}

void ScatterEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ignoreUnused (buffer);
}
} // namespace talvor
