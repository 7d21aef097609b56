/*
 * Helpers that build reproducible test audio and compare buffers. The two fill functions overwrite
 * every sample of every channel from their arguments alone, so the same seed or start sample
 * always gives the same input. The other three only read the buffers they are given.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace talvor::test
{
// Deterministic noise and tones, so every run sees the same input.
inline void fillNoise (juce::AudioBuffer<float>& buffer, std::uint32_t seed, float amplitude = 0.5f)
{
    // The seed is mixed once. Then each sample advances the recurrence one step, channel by
    // channel, so channel 1 continues the sequence where channel 0 ended.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            // (state >> 8) keeps 24 bits, 0 to 16777215. Dividing by 2^23 gives [0, 2), and
            // subtracting 1 gives [-1, 1) before scaling.
            buffer.setSample (c, i, amplitude * ((float) (state >> 8) / 8388608.0f - 1.0f));
        }
}

// startSample lets consecutive blocks continue one sine without a jump. Each channel is shifted by
// c radians, so the channels differ.
inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude,
                      int startSample = 0)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                                  * (startSample + i) / sampleRate + c));
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// The length comes from a, so b must have at least as many samples, and the channel must exist in
// both.
inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    float m = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        m = std::max (m, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return m;
}

// memcmp compares raw bits: -0.0 and 0.0 differ, and NaNs with equal bits match.
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace talvor::test
