#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace talvor::host
{
// Reads a whole WAV or AIFF file. Returns an error text.
juce::String readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate);

// Writes 32-bit float WAV, so that a render can be compared bit for bit. Returns an error text.
juce::String writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

// The buffer with numChannels channels (mono is copied to both sides, stereo averaged to mono,
// extra channels dropped) and numSamples samples (cut, or padded with silence).
juce::AudioBuffer<float> fitBuffer (const juce::AudioBuffer<float>& source, int numChannels, int numSamples);
} // namespace talvor::host
