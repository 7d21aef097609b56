#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor::host
{
// The built-in input: two tones, a slow tremolo, a noise floor and a decaying noise burst every
// half second, about -15 dBFS RMS. Fixed seeds, so every run gets the same samples; the second
// channel differs from the first (phase, noise).
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, double sampleRate);

// The built-in sidechain: a 220 Hz tone gated on for the first eighth of every half second.
juce::AudioBuffer<float> makeSidechainPulses (int numChannels, int numSamples, double sampleRate);
} // namespace talvor::host
