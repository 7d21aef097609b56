#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor::host
{
// How an output differs from its input over a range of samples, all channels together.
struct Comparison
{
    double inputRms = 0.0;
    double outputRms = 0.0;
    double differenceRms = 0.0;
    double maxDifference = 0.0;
    bool identical = true;  // every sample bit for bit
    int nonFinite = 0;      // NaN or infinite output samples
    int firstChanged = -1;  // the first sample (from the range's start) not bit for bit the input's, -1 none
};

// Both buffers have the same channels and length; the range is clamped to them.
Comparison compareBuffers (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                           int startSample, int endSample);
} // namespace talvor::host
