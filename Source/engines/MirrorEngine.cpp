/*
 * Runs a stereo reverb: per channel, six feedback combs and four allpasses cross-fed from the
 * other channel, with shapers before and after. It adds a layer read from a capture ring of the
 * dry input, a slow wobble, an optional sidechain ducker and a final tanh. prepare sizes the
 * capture and one shared block of delay memory, and process does nothing until it has run.
 * setParameters derives every gain from the five percentages, and setTempo derives the ducker's
 * timing. Each chunk goes through runTank and shapeTankOutput into scratch arrays, which
 * processChunk mixes with the reversed layer and the dry input.
 */
#include "MirrorEngine.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
// Lengths are in samples at every rate, and left and right differ by a few samples so the two
// tanks do not ring alike.
constexpr int combLengths[2][MirrorEngine::combsPerChannel] { { 1559, 1867, 2131, 2477, 2909, 3359 },
                                                              { 1571, 1879, 2143, 2503, 2939, 3389 } };
constexpr int allpassLengths[2][MirrorEngine::allpassesPerChannel] { { 229, 421, 647, 929 },
                                                                     { 233, 431, 653, 941 } };
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Smoothstep: 0 → 0, 0.5 → 0.5 and 1 → 1, with zero slope at both ends.
inline float smoothFade (float e) noexcept { return e * e * (3.0f - 2.0f * e); }
} // namespace

// At 44.1 kHz a segment runs from 48,510 samples at space 0 to 141,120 at space 1, and is never
// below four fade lengths.
int MirrorEngine::segmentLengthFor (float spaceAmount) const noexcept
{
    // In double, so that a length the formula puts on a whole sample is not rounded one below.
    return std::max (4 * fadeLength, (int) ((spaceAmount * 2.1 + 1.1) * sampleRate));
}

int MirrorEngine::readOffsetFor (float spaceAmount, int segment) const noexcept
{
    // At space 1 and 44.1 kHz this is 160,965 samples; it is always at least one fade length past
    // the segment.
    return std::max (segment + fadeLength, (int) ((spaceAmount * 2.2 + 1.45) * sampleRate));
}

// A throwaway engine lends the size formulas without allocating, since prepare is not called on
// it. At 44.1 kHz the result is a capture of 302,086 samples plus about 243 passes of the
// 3,389-sample comb, about 25.5 s.
double MirrorEngine::tailSeconds (double rate) noexcept
{
    MirrorEngine sizes;
    sizes.sampleRate = rate;
    sizes.fadeLength = std::max (16, (int) (rate * 0.07));
    const int longestSegment = sizes.segmentLengthFor (1.0f);
    const int capture = std::max ((int) (rate * 4.0), sizes.readOffsetFor (1.0f, longestSegment) + longestSegment + 1);

    int longestComb = 0;
    for (const auto& lengths : combLengths)
        for (const int length : lengths)
            longestComb = std::max (longestComb, length);
    const double largestFeedback = 0.172 + 0.8; // combFeedback at decay 100
    // Round trips through the comb until its feedback has fallen to 1/1000, i.e. 60 dB: ln 1000 /
    // -ln 0.972 ≈ 243.
    const double passes = std::log (1000.0) / -std::log (largestFeedback);

    return (capture + passes * longestComb) / rate;
}

void MirrorEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fadeLength = std::max (16, (int) (sampleRate * 0.07));

    // Room for the oldest sample the reversed layer can ask for at the largest space.
    const int longestSegment = segmentLengthFor (1.0f);
    // 302,086 samples per channel at 44.1 kHz, since the largest read offset plus a segment
    // exceeds the four-second floor.
    captureLength = std::max ((int) (sampleRate * 4.0), readOffsetFor (1.0f, longestSegment) + longestSegment + 1);
    for (auto& channel : capture)
        channel.assign ((size_t) captureLength, 0.0f);

    size_t total = 0;
    for (int r = 0; r < 2; ++r)
    {
        for (const int length : combLengths[r])
            total += (size_t) length + 1;
        for (const int length : allpassLengths[r])
            total += (size_t) length + 1;
    }
    // 33,230 floats for all 20 lines. The lines' data pointers point into this vector, so it must
    // not be reassigned without placing them again below.
    delayMemory.assign (total, 0.0f);

    float* next = delayMemory.data();
    auto place = [&next] (DelayLine& line, int length, float feedback)
    {
        line = { next, length + 1, 0, feedback };
        next += length + 1;
    };
    // One channel's lines sit together so a channel's tank walks one block of memory.
    for (int r = 0; r < 2; ++r)
    {
        for (int j = 0; j < combsPerChannel; ++j)
            place (combs[r][j], combLengths[r][j], 0.72f);
        for (int j = 0; j < allpassesPerChannel; ++j)
            place (allpasses[r][j], allpassLengths[r][j], 0.0f);
    }

    prepared = true;
    // assign has just zeroed the delay memory, so reset need not fill it again.
    delaysDirty = false;
    setTempo (bpm);
    reset();
}

void MirrorEngine::reset() noexcept
{
    // delaysDirty is set by process, so a reset with no audio since the last clear skips the
    // 33,230-float fill.
    if (delaysDirty)
    {
        std::fill (delayMemory.begin(), delayMemory.end(), 0.0f);
        delaysDirty = false;
    }
    for (int r = 0; r < 2; ++r)
    {
        for (auto& line : combs[r])
            line.index = 0;
        for (auto& line : allpasses[r])
            line.index = 0;
        pre1[r] = pre2[r] = tone[r] = damped[r] = slowLow[r] = highLow[r] = 0.0f;
        reverseSmooth[r] = envelope[r] = sidechainEnvelope[r] = 0.0f;
        duckGain[r] = 1.0f;
    }
    // The capture is not cleared: nothing older than what was written since now is ever read.
    history = 0;
    writeIndex = 0;
    segmentPos = 0;
    lfoPhase = 0.0;
}

void MirrorEngine::setParameters (float spacePercent, float decayPercent, float shimmerPercent,
                                  float reversePercent, float mixPercent) noexcept
{
    space = std::clamp (spacePercent / 100.0f, 0.0f, 1.0f);
    decay = std::clamp (decayPercent / 100.0f, 0.0f, 1.0f);
    shimmer = std::clamp (shimmerPercent / 100.0f, 0.0f, 1.0f);
    reverse = std::clamp (reversePercent / 100.0f, 0.0f, 1.0f);

    colour = std::clamp (shimmer * 0.62f + reverse * 0.38f, 0.0f, 1.0f);
    coupling = std::clamp (space * 0.42f + 0.24f + reverse * 0.22f + shimmer * 0.12f, 0.0f, 1.0f);
    // 0.8 at decay 0, up to 0.972 at decay 100.
    combFeedback = decay * 0.172f + 0.8f;
    for (auto& channel : combs)
        for (auto& line : channel)
            line.feedback = combFeedback;

    width = coupling * 0.45f + space * 0.9f + 1.34f;
    // stepAmount exceeds shapeTankOutput's 0.001 threshold only once colour is above 0.5.
    stepAmount = colour * colour * 0.004f;
    preTone = colour * 0.035f;
    fold = colour * 0.022f + 0.016f;
    reverseGain = reverse * 0.58f + 0.2f;
    shimmerDrive = (colour * 0.52f + 0.62f + decay * 0.12f) * shimmer;
    sineAmount = colour * colour * 0.025f;
    outputDrive = 0.78f;
    envelopeDepth = decay * 0.45f + 0.46f + shimmer * 0.2f + reverse * 0.1f;

    // segmentPos is not reset here; processChunk wraps it once it reaches the new, possibly
    // shorter, length.
    segmentLength = segmentLengthFor (space);
    readOffset = readOffsetFor (space, segmentLength);

    // Wet reaches 0.8 at mix 100, where dry is 0.896.
    wet = mixPercent / 100.0f * 0.8f;
    dry = 1.0f - wet * 0.13f;
    // For mix and decay in 0..100 this ranges 0.7..1.216, so the target in duck can fall below
    // zero before its clamp.
    duckDepth = wet * 0.42f + 0.7f + decay * 0.18f;
}

void MirrorEngine::setTempo (double newBpm) noexcept
{
    // A tempo of zero or below keeps the previous one, but the coefficients are still recomputed
    // for the current rate.
    if (newBpm > 0.0)
        bpm = newBpm;
    // 5 % after 10 ms on the way down, 5 % after one beat on the way back up.
    attack = (float) std::exp (std::log (0.05) / std::max (sampleRate * 0.01, 1.0));
    // At 120 bpm and 44.1 kHz one beat is 22,050 samples, so release is 0.05^(1/22050). The tempo
    // is held to 20..300 bpm.
    release = (float) std::exp (std::log (0.05) / std::max (60.0 / std::clamp (bpm, 20.0, 300.0) * sampleRate, 1.0));
}

// The tank in two steps around the vector tanh. runTank: the input stage and the delay network,
// per sample and channel (the channels feed each other); it leaves the output shaper's argument
// in shaperA and the rest of W in shaperB. shapeTankOutput: the shaper for a whole chunk.
void MirrorEngine::runTank (const float* const* input, int channels, int numSamples) noexcept
{
    const float a = preTone * 0.06f + 0.42f;
    const float b = 0.989f - shimmer * 0.038f;
    const float c = colour * 0.12f + 1.0f;
    const float preGain = preTone * 0.1f + 0.16f;
    const float edgeGain = shimmer * 0.62f + 0.26f;
    const float inputScale = 1.0f / std::sqrt (c) * 0.115f;

    for (int r = 0; r < channels; ++r)
    {
        float p1 = pre1[r], p2 = pre2[r];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = input[r][i];
            // Two one-pole lowpasses; x - p2 below is the part of x above the slower one, weighted
            // by edgeGain.
            p1 = a * p1 + (1.0f - a) * x;
            p2 = b * p2 + (1.0f - b) * x;
            inputStage[r][i] = (preGain * p1 + x * 0.72f + edgeGain * (x - p2)) * c;
        }
        pre1[r] = p1;
        pre2[r] = p2;
        tanhInPlace (inputStage[r], numSamples);
    }

    const float feedGain = coupling * 0.022f;
    const float q = decay * 0.065f + 0.9f;
    const float S = std::clamp (preTone * 0.04f + 0.26f - shimmer * 0.11f, 0.16f, 0.42f);
    const float hpGain = shimmer * 1.05f + 0.42f;
    const float y = 0.9981f - shimmer * 0.008f;
    const float z = 0.987f - shimmer * 0.03f;
    const float dampedGain = decay * 0.34f + 0.48f;
    const float slowGain = decay * 0.9f + 0.84f + shimmer * 0.52f;
    const float highGain = shimmer * 0.62f + 1.04f;
    const float highLowGain = shimmer * 0.92f + 0.7f + decay * 0.12f;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int r = 0; r < channels; ++r)
        {
            const float d = inputStage[r][i] * inputScale;
            // For the left channel damped[1] still holds the previous sample's value, while the
            // right channel sees damped[0] already updated in this iteration.
            const float feed = damped[1 - r] * feedGain + d;

            float sum = 0.0f;
            for (auto& line : combs[r])
            {
                const float v = line.data[line.index];
                // Reading before writing at the same index makes each comb delay by its full size,
                // length + 1 samples.
                line.data[line.index] = feed + v * line.feedback;
                if (++line.index == line.size)
                    line.index = 0;
                sum += v;
            }

            float in = sum / 6.0f;
            for (auto& line : allpasses[r])
            {
                const float v = line.data[line.index];
                // Each allpass stage keeps half of its delayed value and passes v - in on to the
                // next stage.
                line.data[line.index] = v * 0.5f + in;
                if (++line.index == line.size)
                    line.index = 0;
                in = v - in;
            }
            const float o = in;

            damped[r] = q * damped[r] + (1.0f - q) * o;
            tone[r] = S * tone[r] + (1.0f - S) * o;
            const float hp = hpGain * (o - tone[r]);
            slowLow[r] = y * slowLow[r] + (1.0f - y) * tone[r];
            highLow[r] = z * highLow[r] + (1.0f - z) * hp;

            const float P = damped[r] * dampedGain + tone[r] * 0.72f + slowGain * slowLow[r] + highGain * hp
                            + highLowGain * highLow[r];
            shaperA[r][i] = 2.5f * P;
            shaperB[r][i] = P;
            sineWork[r][i] = (damped[r] + slowLow[r]) * 3.0f;
        }
        // Stored after both channels ran, so processChunk can add the other channel's value per
        // sample as cross-feed.
        dampedAt[0][i] = damped[0];
        dampedAt[1][i] = damped[1];
    }

    // The sine term for the chunk at once, through the vector routine.
    for (int r = 0; r < channels; ++r)
    {
        sinInPlace (sineWork[r], numSamples);
        for (int i = 0; i < numSamples; ++i)
            shaperB[r][i] = shaperB[r][i] + sineWork[r][i] * sineAmount;
    }
}

void MirrorEngine::shapeTankOutput (int r, int numSamples) noexcept
{
    float* t = shaperA[r];
    float* w = shaperB[r];
    tanhInPlace (t, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        w[i] += t[i] * shimmerDrive;
        t[i] = (1.0f + fold) * w[i];
    }
    tanhInPlace (t, numSamples);

    const bool quantise = stepAmount > 0.001f;
    // At colour 1 the grid has 120 - 0.004 · 86 ≈ 119.66 steps per unit, blended in at 0.4 %.
    const float n = 120.0f - stepAmount * 86.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float v = (t[i] * fold + (1.0f - fold) * w[i]) * 0.46f;
        if (quantise)
            v = std::round (n * v) / n * stepAmount + (1.0f - stepAmount) * v;
        t[i] = v; // the tank's output
    }
}

float MirrorEngine::reversed (int k) noexcept
{
    // Before prepare, or with no segment, the layer is silent and its smoothing state is left
    // untouched.
    if (captureLength == 0 || segmentLength <= 0)
        return 0.0f;

    const int age = reversedReadAge (segmentPos);
    float value = 0.0f;
    if (age < history)
    {
        // writeIndex is the next slot to write, so age 0 is the newest sample at writeIndex - 1,
        // wrapping below zero.
        int index = writeIndex - 1 - age;
        if (index < 0)
            index += captureLength;
        value = capture[k][(size_t) index];
    }

    // Fades cover at most half a segment, so the fade-in and fade-out never overlap.
    const int f = std::min (fadeLength, segmentLength / 2);
    if (f > 1)
    {
        if (segmentPos < f)
            value *= smoothFade ((float) segmentPos / (float) f);
        else if (segmentPos > segmentLength - f)
            value *= smoothFade ((float) (segmentLength - segmentPos) / (float) f);
    }

    reverseSmooth[k] = reverseSmooth[k] * 0.955f + value * 0.045f;
    return reverseSmooth[k];
}

float MirrorEngine::duck (float s, int k) noexcept
{
    const float level = std::abs (s);
    float e = sidechainEnvelope[k];
    // Rises with the attack coefficient and falls with a fixed 0.995.
    const float follow = level > e ? attack : 0.995f;
    e = e * follow + (1.0f - follow) * level;
    sidechainEnvelope[k] = e;

    // Ducking starts above an envelope of 0.012 and reaches full depth at about 0.13.
    const float target = 1.0f - std::clamp ((e - 0.012f) * 8.5f, 0.0f, 1.0f) * duckDepth;
    const float glide = duckGain[k] > target ? attack : release;
    duckGain[k] = duckGain[k] * glide + (1.0f - glide) * target;
    return std::clamp (duckGain[k], 0.18f, 1.0f);
}

bool MirrorEngine::stateIsFinite() const noexcept
{
    float sum = 0.0f;
    for (int r = 0; r < 2; ++r)
        sum += pre1[r] + pre2[r] + tone[r] + damped[r] + slowLow[r] + highLow[r] + reverseSmooth[r] + envelope[r]
             + sidechainEnvelope[r] + duckGain[r];
    // Any NaN or infinity among the terms makes the sum non-finite, so one check covers them all.
    return std::isfinite (sum);
}

void MirrorEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept
{
    if (! active || ! prepared || wet <= 0.0f)
        return;

    const int numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // A mono sidechain feeds both ducker channels from channel 0; a sidechain shorter than the
    // block ducks only its own samples.
    const bool haveSidechain = sidechain != nullptr && sidechain->getNumChannels() > 0;
    const int sidechainSamples = haveSidechain ? sidechain->getNumSamples() : 0;
    const float* sideLeft = haveSidechain ? sidechain->getReadPointer (0) : nullptr;
    const float* sideRight = haveSidechain ? sidechain->getReadPointer (std::min (1, sidechain->getNumChannels() - 1)) : nullptr;
    delaysDirty = true;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int count = std::min (chunkSize, numSamples - start);
        // The sidechain samples left from this chunk's start, held to 0..count; zero means no
        // ducking in this chunk.
        const int ducked = std::clamp (sidechainSamples - start, 0, count);
        processChunk (left + start, stereo ? right + start : nullptr,
                      ducked > 0 ? sideLeft + start : nullptr, ducked > 0 ? sideRight + start : nullptr, ducked, count);
    }

    // A non-finite host or sidechain sample latches in the tank; start clean after such a block.
    if (! stateIsFinite())
        reset();
}

void MirrorEngine::processChunk (float* left, float* right, const float* sideLeft, const float* sideRight,
                                 int duckedSamples, int numSamples) noexcept
{
    const bool stereo = right != nullptr;
    const float* input[2] { left, right };
    runTank (input, stereo ? 2 : 1, numSamples);
    shapeTankOutput (0, numSamples);
    if (stereo)
        shapeTankOutput (1, numSamples);
    const float* tankLeft = shaperA[0];
    const float* tankRight = stereo ? shaperA[1] : shaperA[0];

    const float envelopeKeep = 0.99972f - colour * 0.00008f;
    const float envelopeRise = decay * 0.00018f + 0.00022f;
    const double lfoStep = (coupling * 0.022f + 0.013f) / sampleRate;
    const float wobbleBase = space * 0.035f + 0.028f + shimmer * 0.024f;
    const float crossFeed = coupling * 0.038f + 0.038f;
    const float outputGain = outputDrive * 0.86f;
    // inputStage and sineWork are no longer needed after runTank, so they are reused as output and
    // wobble scratch.
    float* outLeft = inputStage[0];
    float* outRight = inputStage[1];

    // The wobble's oscillator for the chunk at once (its sines through the vector routine).
    float* wobble = sineWork[0];
    for (int i = 0; i < numSamples; ++i)
    {
        // Phase in cycles, wrapping at 1. Coupling 0.24..1 gives 0.018..0.035 Hz, a period of
        // about 29 to 55 s.
        lfoPhase += lfoStep;
        if (lfoPhase >= 1.0)
            lfoPhase -= 1.0;
        wobble[i] = twoPi * (float) lfoPhase;
    }
    sinInPlace (wobble, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i];
        const float xR = stereo ? right[i] : xL;

        // A non-finite host sample must not sit in the capture for seconds.
        capture[0][(size_t) writeIndex] = std::isfinite (xL) ? xL : 0.0f;
        if (stereo)
            capture[1][(size_t) writeIndex] = std::isfinite (xR) ? xR : 0.0f;
        if (++writeIndex == captureLength)
            writeIndex = 0;
        history = std::min (history + 1, captureLength);
        if (++segmentPos >= segmentLength)
            segmentPos = 0;

        envelope[0] = std::min (1.0f, std::abs (xL) * envelopeRise + envelopeKeep * envelope[0]);
        envelope[1] = std::min (1.0f, std::abs (xR) * envelopeRise + envelopeKeep * envelope[1]);

        // The gain runs from 0.54 up to 0.54 + envelopeDepth, reached once the envelope is 0.2.
        const float gL = (std::sqrt (std::clamp (5.0f * envelope[0], 0.0f, 1.0f)) * envelopeDepth + 0.54f) * tankLeft[i];
        const float gR = (std::sqrt (std::clamp (5.0f * envelope[1], 0.0f, 1.0f)) * envelopeDepth + 0.54f) * tankRight[i];
        const float mid = (gL + gR) * 0.5f;
        const float side = (gL - gR) * width * 0.5f;

        const float L = reversed (0) * reverseGain + mid + side;
        // In mono the right side reuses the left's smoothed value instead of advancing the layer a
        // second time.
        const float R = (stereo ? reversed (1) : reverseSmooth[0]) * reverseGain + mid - side;

        const float s = wobble[i] * 0.2f;

        const float K = wobbleBase * (L + R);
        float wL = (0.64f + s) * K + crossFeed * dampedAt[1][i] + L;
        float wR = (0.64f - s) * K + crossFeed * dampedAt[0][i] + R;

        if (i < duckedSamples)
        {
            wL *= duck (sideLeft[i], 0);
            wR *= duck (sideRight[i], 1);
        }
        else
        {
            // Past the sidechain's samples the duck gain eases back toward 1 by 0.1 % of the gap
            // per sample.
            duckGain[0] += 0.001f * (1.0f - duckGain[0]);
            duckGain[1] += 0.001f * (1.0f - duckGain[1]);
        }

        outLeft[i] = (wL * wet + xL * dry) * outputGain;
        outRight[i] = (xR * dry + wR * wet) * outputGain;
    }

    tanhInPlace (outLeft, numSamples);
    // tanh followed by 0.96 keeps every output sample below 0.96 in magnitude.
    for (int i = 0; i < numSamples; ++i)
        left[i] = outLeft[i] * 0.96f;
    if (stereo)
    {
        tanhInPlace (outRight, numSamples);
        for (int i = 0; i < numSamples; ++i)
            right[i] = outRight[i] * 0.96f;
    }
}
} // namespace talvor
