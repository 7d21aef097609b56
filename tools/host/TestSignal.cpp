/*
 * Builds fixed, repeatable input and sidechain buffers from closed-form formulas, sample by
 * sample. The sample time is the index divided by the rate.
 */
#include "TestSignal.h"

#include <cmath>

namespace talvor::host
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
} // namespace

juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        // The seeds depend on the channel, so the channels get different noise while each run
        // repeats exactly.
        juce::Random noise (0x7a1 + c);
        juce::Random burstNoise (0x5eed + c);
        auto* out = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double tremolo = 0.5 + 0.5 * std::sin (twoPi * 0.5 * t);
            const double tones = 0.22 * std::sin (twoPi * 110.0 * t + 0.3 * c)
                               + 0.12 * tremolo * std::sin (twoPi * 440.0 * t + 0.7 * c);
            // The peak magnitude is at most 0.22 + 0.12 + 0.02 + 0.35 = 0.71, so the float samples
            // stay below full scale.
            const double floor = 0.02 * (2.0 * noise.nextDouble() - 1.0);
            // The burst restarts every 0.5 s and decays with a 12 ms time constant. By 36 ms it is
            // down to about 0.35 × e^-3 ≈ 0.017.
            const double sinceBurst = std::fmod (t, 0.5);
            const double burst = 0.35 * std::exp (-sinceBurst / 0.012) * (2.0 * burstNoise.nextDouble() - 1.0);
            out[i] = (float) (tones + floor + burst);
        }
    }

    return buffer;
}

juce::AudioBuffer<float> makeSidechainPulses (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            // The gate is open for 0.0625 s of each 0.5 s, which is 3000 samples at 48 kHz. The
            // tone's phase follows absolute time rather than restarting with each gate.
            const bool gateOpen = std::fmod (t, 0.5) < 0.0625;
            out[i] = gateOpen ? (float) (0.3 * std::sin (twoPi * 220.0 * t)) : 0.0f;
        }
    }

    return buffer;
}
} // namespace talvor::host
