/*
 * Shapes up to two channels in place through a saturator whose followers, filter states and makeup
 * gain persist per channel from block to block until reset or a non-finite result clears them.
 * setParameters turns the three percentages into gains and filter coefficients using the stored
 * sample rate, so it must be called again after prepare changes the rate. process hands each
 * channel to processChannel, which splits it into chunks of at most chunkSize samples so that
 * processChunk can run each tanh over a whole scratch array.
 */
#include "ErosionEngine.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
void ErosionEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void ErosionEngine::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        tiltLow[c] = outputLow[c] = slow[c] = envelope[c] = inputLevel[c] = outputLevel[c] = 0.0f;
        makeup[c] = 1.0f;
    }
}

void ErosionEngine::setParameters (float drivePercent, float tonePercent, float mixPercent) noexcept
{
    drive = std::clamp (drivePercent / 100.0f, 0.0f, 1.0f);
    // Drive 0 gives unity gain, 50 % about 10.25 (1 + 22 · 0.42) and 100 % gives 23.
    driveGain = 1.0f + 22.0f * std::pow (drive, 1.25f);

    wet = mixPercent / 100.0f;
    dry = 1.0f - wet;

    // Tone 0..100 becomes a tilt of -1..+1, with 50 flat.
    tilt = (tonePercent - 50.0f) / 50.0f;

    const float tone01 = std::clamp (tonePercent / 100.0f, 0.0f, 1.0f);
    const auto rate = (float) sampleRate;
    // A one-pole lowpass with its corner at 2 kHz (2π · 2000 = 12566.37) whatever the tone; the
    // coefficient is about 0.752 at 44.1 kHz.
    tiltCoeff = std::exp (-12566.371f / rate);
    // The output lowpass's corner moves from 4.8 kHz at tone 0 to 14.8 kHz at tone 100.
    outputCoeff = std::exp (-(tone01 * 10000.0f + 4800.0f) * 6.2831855f / rate);
}

void ErosionEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! active || wet <= 0.0f)
        return;

    const int channels = std::min (buffer.getNumChannels(), 2);
    for (int c = 0; c < channels; ++c)
        processChannel (buffer.getWritePointer (c), buffer.getNumSamples(), c);
}

void ErosionEngine::processChannel (float* samples, int numSamples, int c) noexcept
{
    // A 600-sample block runs as chunks of 256, 256 and 88, keeping every index inside the scratch
    // arrays.
    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (samples + start, std::min (chunkSize, numSamples - start), c);

    // A non-finite host sample latches in the followers; start the channel clean after such a block.
    if (! std::isfinite (envelope[c] + tiltLow[c] + slow[c] + outputLow[c] + inputLevel[c] + outputLevel[c] + makeup[c]))
    {
        envelope[c] = tiltLow[c] = slow[c] = outputLow[c] = inputLevel[c] = outputLevel[c] = 0.0f;
        makeup[c] = 1.0f;
    }
}

// Three passes: the input followers and the shaper's argument, the shaper's tanh terms for the
// whole chunk at once, then the tone filter and the loudness matcher.
void ErosionEngine::processChunk (float* samples, int numSamples, int c) noexcept
{
    const float h = drive * 0.56f + 0.3f;
    const float softKnee = drive * 0.48f + 0.62f;
    const float blendKeep = 1.0f - drive * 0.36f;
    const float asymAmount = drive * 0.36f;
    const float asymOffset = drive * 0.42f;
    const float asymBase = std::tanh (asymOffset);
    const float edgeAmount = std::pow (drive, 2.2f) * 0.28f;
    const float normalise = std::sqrt (driveGain * 0.36f + 0.7f);
    const float transientScale = drive * 0.38f + 0.3f;
    const float slowDrive = drive * drive * 0.46f;
    const float darkBase = std::max (-tilt, 0.0f) * 0.34f + 0.28f;

    float env = envelope[c], tl = tiltLow[c], sl = slow[c];
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float ax = std::abs (x);

        env += (ax - env) * (ax > env ? 0.006f : 0.0009f);
        // The share of |x| above 1.35 times the envelope, scaled by drive: at |x| = 1, env = 0.2
        // and drive 50 % this is 0.73 · 0.49 ≈ 0.36. The result never exceeds 0.68.
        transient[i] = std::clamp (std::max (ax - 1.35f * env, 0.0f) / (ax + 0.001f) * transientScale, 0.0f, 0.68f);

        tl = tiltCoeff * tl + (1.0f - tiltCoeff) * x;
        // A positive tilt adds the part of x above the lowpass, a negative one adds the lowpass
        // minus x scaled by |tilt|; at tilt 0 y equals x.
        const float y = tilt >= 0.0f ? x + (x - tl) * tilt
                                     : x - (tl - x) * tilt;

        sl = sl * 0.9965f + y * 0.0035f;

        // The slow follower, weighted by drive squared, shifts the shaper's argument; at drive 0
        // only y · driveGain remains.
        const float u = (sl * slowDrive + y) * driveGain;
        shaperInput[i] = u;
        tanhPlain[i] = u;
        tanhOffset[i] = asymOffset + u;
        tanhEdge[i] = 1.85f * u;
    }
    envelope[c] = env; tiltLow[c] = tl; slow[c] = sl;

    tanhInPlace (tanhPlain, numSamples);
    tanhInPlace (tanhOffset, numSamples);
    tanhInPlace (tanhEdge, numSamples);

    // The saturated signal, reusing tanhPlain for the final tanh's argument.
    for (int i = 0; i < numSamples; ++i)
    {
        const float u = shaperInput[i];
        const float s = (u / (std::abs (u) * softKnee + 1.0f) * h + tanhPlain[i] * (1.0f - h)) * blendKeep
                        + asymAmount * (tanhOffset[i] - asymBase)
                        + edgeAmount * tanhEdge[i];
        tanhPlain[i] = s / normalise * 1.08f;
    }
    tanhInPlace (tanhPlain, numSamples);

    float ol = outputLow[c], inLevel = inputLevel[c], outLevel = outputLevel[c], gain = makeup[c];
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float t = transient[i];
        const float sat = tanhPlain[i] * 0.93f;

        ol = outputCoeff * ol + (1.0f - outputCoeff) * sat;

        const float b = (1.0f - t * 0.82f) * darkBase;
        float d = ol * b + sat * (1.0f - b);

        inLevel = inLevel * 0.9992f + std::abs (x) * 0.0008f;

        // Transients crossfade the saturated sample back toward the dry input, by up to 68 %.
        d = d + (x - d) * t;

        outLevel = outLevel * 0.9992f + std::abs (d) * 0.0008f;

        // The makeup aims at input level over output level, held in 0.35..1.85. Near silence it
        // aims at 1, and the 0.0012 glide keeps changes gradual.
        const float g = inLevel < 0.00001f ? 1.0f
                                           : std::clamp (inLevel / (outLevel + 0.00001f), 0.35f, 1.85f);
        gain += (g - gain) * 0.0012f;

        samples[i] = gain * d * wet + x * dry;
    }
    outputLow[c] = ol; inputLevel[c] = inLevel; outputLevel[c] = outLevel; makeup[c] = gain;
}
} // namespace talvor
