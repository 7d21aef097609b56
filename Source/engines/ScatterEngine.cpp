#include "ScatterEngine.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float quarterPi = juce::MathConstants<float>::pi / 4.0f;

// A capture position wrapped into [0, length); grain positions can sit several lengths away.
inline float wrapPosition (float position, float length) noexcept
{
    while (position < 0.0f)
        position += length;
    while (position >= length)
        position -= length;
    return position < length ? position : 0.0f; // a tiny negative plus length can round up to length
}
} // namespace

void ScatterEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    captureLength = (int) (sampleRate * 4.0);
    for (auto& channel : capture)
        channel.assign ((size_t) captureLength, 0.0f);
    fadeLength = std::max (8, (int) (sampleRate * 0.012));
    for (auto& grain : grains)
        grain.active = false;
    prepared = true;
    captureDirty = false;
    reset();
}

void ScatterEngine::reset() noexcept
{
    if (captureDirty)
    {
        for (auto& channel : capture)
            std::fill (channel.begin(), channel.end(), 0.0f);
        captureDirty = false;
    }
    writeIndex = 0;
    phase = 0.0f;
    smoothed[0] = smoothed[1] = 0.0f;
    held[0] = held[1] = 0.0f;
    holdCountdown = 0;
    for (auto& grain : grains)
        grain.active = false;
}

void ScatterEngine::setParameters (float grainSize, float grainDensity, float sprayPercent, float pitchShift,
                                   float formantPercent, float rupturePercent, float mixPercent) noexcept
{
    const auto rate = (float) sampleRate;
    freeSize = (std::pow (std::clamp (grainSize / 100.0f, 0.0f, 1.0f), 1.55f) * 0.625f + 0.025f) * rate;
    freeInterval = rate / (std::pow (std::clamp (grainDensity / 100.0f, 0.0f, 1.0f), 1.2f) * 60.0f + 4.0f);

    spray = sprayPercent / 100.0f;

    // Whole octaves only: 1/4, 1/2, 1, 2 or 4.
    const int octaves = (int) std::round ((pitchShift - 50.0f) / 50.0f * 24.0f / 12.0f);
    pitchRatio = std::ldexp (1.0f, octaves);

    formant = formantPercent / 100.0f;
    smoothing = formant * 0.13f + 0.8f;
    sync = formant * 0.24f + 0.18f;

    rupture = std::clamp (rupturePercent / 100.0f, 0.0f, 1.0f);
    // Whole-sample lengths are worked out in double so that e.g. 0.1 s is 4800 samples, not 4799.
    holdPeriod = std::max (64, (int) (sampleRate * ((1.0 - rupture) * 0.16 + 0.02)));

    wet = mixPercent / 100.0f * 0.95f;
    dry = 1.0f - wet * 0.88f;

    applyTempoSnap();
}

void ScatterEngine::setTempo (double newBpm) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
    applyTempoSnap();
}

void ScatterEngine::applyTempoSnap() noexcept
{
    const double beat = 60.0 / bpm * sampleRate;

    const double rs = freeSize / beat;
    double sizeChoice = std::abs (rs - 0.25) < std::abs (rs - 0.125) ? 0.25 : 0.125;
    double best = std::abs (rs - sizeChoice);
    for (const double candidate : { 0.5, 1.0 })
        if (std::abs (rs - candidate) < best)
        {
            sizeChoice = candidate;
            best = std::abs (rs - candidate);
        }
    syncedSize = (float) (sizeChoice * beat);

    const double ri = freeInterval / beat;
    double intervalChoice = std::abs (ri - 0.0625) <= std::abs (ri - 0.125) ? 0.0625 : 0.125;
    best = std::abs (ri - intervalChoice);
    for (const double candidate : { 0.25, 0.5 })
        if (std::abs (ri - candidate) < best)
        {
            intervalChoice = candidate;
            best = std::abs (ri - candidate);
        }
    syncedInterval = (float) (intervalChoice * beat);

    size = syncedSize * sync + freeSize * (1.0f - sync);
    interval = syncedInterval * sync + freeInterval * (1.0f - sync);
}

float ScatterEngine::uniform() noexcept
{
    return std::min (random.nextFloat(), 0.9999999f);
}

int ScatterEngine::limitLength (int length) const noexcept
{
    const int minLength = 2 * fadeLength + 1;
    return length >= minLength ? std::min (length, captureLength - 2) : minLength;
}

void ScatterEngine::spawnGrain (int atWriteIndex) noexcept
{
    auto slot = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });
    if (slot == grains.end())
        return;

    auto& grain = *slot;
    grain.active = true;
    grain.age = 0;

    // The seven draws below are taken in this order; tests replay them.
    const float u1 = uniform();
    grain.length = limitLength ((int) ((u1 * 0.66f + 0.72f) * size));

    grain.increment = pitchRatio;
    const float u2 = uniform();
    if (u2 < spray * 0.1f + 0.1f + formant * 0.16f + rupture * 0.12f)
        grain.increment = -grain.increment;

    if (grain.increment > 0.0f)
    {
        // A forward grain must not overtake the write head.
        const int cap = (int) ((float) (captureLength - fadeLength - 2) / std::max (grain.increment, 1.0f));
        grain.length = limitLength (std::min (cap, grain.length));
    }

    const float u3 = uniform();
    grain.amplitude = u3 * 0.48f + 0.38f;
    if (rupture > 0.02f)
    {
        const float u4 = uniform();
        if (u4 < rupture * 0.28f)
            grain.amplitude *= uniform() * 1.45f + 0.35f;
    }

    const float sprayRange = std::max (0.0f, (spray * 0.92f + 0.08f) * (float) (captureLength - grain.length - 1));
    const float back = grain.increment < 0.0f ? (float) fadeLength
                                              : std::abs (grain.increment) * (float) grain.length + (float) fadeLength;
    const float u6 = uniform();
    grain.position = (float) atWriteIndex - back - sprayRange * u6;

    const float pan = uniform() * 1.7f - 0.85f;
    const float angle = (pan + 1.0f) * quarterPi;
    grain.gainLeft = std::cos (angle) * 1.35f;
    grain.gainRight = std::sin (angle) * 1.35f;
}

void ScatterEngine::fillFreeGrainSlots() noexcept
{
    for (const auto& grain : grains)
        if (! grain.active)
            spawnGrain (writeIndex);
}

void ScatterEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! active || ! prepared || wet <= 0.0f)
        return;

    const int numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;
    captureDirty = true;

    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (left + start, stereo ? right + start : nullptr, std::min (chunkSize, numSamples - start));
}

// The grains render one at a time over each stretch between two spawns, so a grain's window goes
// through the vector cos and its state stays in registers. Every sample still adds its grains in
// slot order and reads the capture as it stood at that sample, so the sums are the ones a loop over
// the grains per sample gives. The smoother and the stutter then run per sample; the output
// stage's tanh runs for the whole chunk at once.
void ScatterEngine::processChunk (float* left, float* right, int numSamples) noexcept
{
    const bool stereo = right != nullptr;
    chunkStart = writeIndex;

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite host sample must not stay in the capture for four seconds.
        incomingLeft[i] = std::isfinite (left[i]) ? left[i] : 0.0f;
        incomingRight[i] = stereo && std::isfinite (right[i]) ? right[i] : 0.0f;
        sumLeft[i] = 0.0f;
        sumRight[i] = 0.0f;
        grainCount[i] = 0;
    }

    int from = 0; // the first sample not rendered yet
    int ticked = 0; // the first sample whose spawn clock has not run yet
    while (from < numSamples)
    {
        // A spawn falls due at sample `to`, before that sample renders.
        int to = numSamples;
        while (ticked < numSamples)
        {
            const int i = ticked++;
            phase += 1.0f;
            if (phase >= interval)
            {
                phase -= interval;
                to = i;
                break;
            }
        }

        if (to > from)
            for (auto& grain : grains)
                if (grain.active)
                    renderGrain (grain, from, to, stereo);

        if (to < numSamples)
        {
            const int at = chunkStart + to;
            spawnGrain (at < captureLength ? at : at - captureLength);
        }
        from = to;
    }

    float* captureLeft = capture[0].data();
    float* captureRight = capture[1].data();
    const float smoothedGain = formant * 0.42f + 0.22f;
    const bool stutter = rupture > 0.01f;
    const float hold = rupture * 0.38f;
    const float duckedGain = 1.0f - rupture * 0.32f;

    for (int i = 0; i < numSamples; ++i)
    {
        const int count = grainCount[i];
        const float norm = count >= 2 ? 1.0f / std::sqrt ((float) count) : 1.0f;
        smoothed[0] = smoothing * smoothed[0] + (1.0f - smoothing) * norm * sumLeft[i];
        smoothed[1] = smoothing * smoothed[1] + (1.0f - smoothing) * norm * sumRight[i];

        float mixLeft = smoothed[0] * smoothedGain + norm * sumLeft[i] * 0.84f;
        float mixRight = smoothed[1] * smoothedGain + norm * sumRight[i] * 0.84f;

        if (stutter)
        {
            if (--holdCountdown <= 0)
            {
                holdCountdown = holdPeriod;
                held[0] = mixLeft;
                held[1] = mixRight;
            }
            const float duck = holdCountdown < holdPeriod / 2 ? 1.0f : duckedGain;
            mixLeft = (hold * held[0] + (1.0f - hold) * mixLeft) * duck;
            mixRight = (hold * held[1] + (1.0f - hold) * mixRight) * duck;
        }

        shapedLeft[i] = mixLeft * 1.08f;
        shapedRight[i] = mixRight * 1.08f;

        captureLeft[writeIndex] = incomingLeft[i];
        if (stereo)
            captureRight[writeIndex] = incomingRight[i];
        if (++writeIndex == captureLength)
            writeIndex = 0;
    }

    tanhInPlace (shapedLeft, numSamples);
    for (int i = 0; i < numSamples; ++i)
        left[i] = dry * left[i] + shapedLeft[i] * 0.93f * wet;

    if (stereo)
    {
        tanhInPlace (shapedRight, numSamples);
        for (int i = 0; i < numSamples; ++i)
            right[i] = dry * right[i] + shapedRight[i] * 0.93f * wet;
    }
}

// One grain over samples [from, to) of the chunk, or until it ends.
void ScatterEngine::renderGrain (Grain& grain, int from, int to, bool stereo) noexcept
{
    const int run = std::min (to - from, grain.length - grain.age);
    const auto length = (float) grain.length;
    const auto fade = (float) fadeLength;
    for (int j = 0; j < run; ++j)
        window[j] = twoPi * (float) (grain.age + j) / length;
    cosInPlace (window, run);

    // The window times the edge fades, each part of the run in a loop of its own.
    for (int j = 0; j < run; ++j)
        window[j] = (1.0f - window[j]) * 0.5f;
    const int fadeInEnd = std::clamp (fadeLength - grain.age, 0, run);
    for (int j = 0; j < fadeInEnd; ++j)
        window[j] *= (float) (grain.age + j) / fade;
    const int fadeOutStart = std::clamp (grain.length - fadeLength + 1 - grain.age, fadeInEnd, run);
    for (int j = fadeOutStart; j < run; ++j)
        window[j] *= (length - (float) (grain.age + j)) / fade;

    // Most runs read nowhere near the samples this chunk captures; only those that may get the
    // check of which of them sample i had already captured.
    const float last = grain.position + grain.increment * (float) (run - 1);
    // (A margin for rounding; steps of a power of two from these positions add up exactly.)
    const float low = std::min (grain.position, last) - 8.0f, high = std::max (grain.position, last) + 8.0f;
    const int readFrom = (int) std::floor (wrapPosition (low, (float) captureLength));
    const int readSpan = (int) (high - low) + 2;
    int gap = chunkStart - readFrom; // from the read arc's start to the written arc's start
    if (gap < 0)
        gap += captureLength;
    const bool mayReadThisChunk = readSpan >= captureLength || gap <= readSpan || gap + to > captureLength;

    grain.position = mayReadThisChunk ? readGrain<true> (grain, from, run, stereo) : readGrain<false> (grain, from, run, stereo);
    grain.age += run;
    if (grain.age >= grain.length)
        grain.active = false;
}

template <bool fromThisChunk>
float ScatterEngine::readGrain (const Grain& grain, int from, int run, bool stereo) noexcept
{
    const float* captureLeft = capture[0].data();
    const float* captureRight = capture[1].data();
    const auto lengthF = (float) captureLength;

    // The capture as sample i saw it: this chunk's input is not in the array yet, so the positions
    // it has reached by then come from the chunk's own copy.
    const auto read = [&] (const float* stored, const float* incoming, int index, int i) noexcept
    {
        if constexpr (fromThisChunk)
        {
            int d = index - chunkStart;
            if (d < 0)
                d += captureLength;
            if (d <= i)
                return incoming[d];
        }
        return stored[index];
    };

    float position = grain.position;
    for (int j = 0; j < run; ++j)
    {
        const int i = from + j;
        const float at = wrapPosition (position, lengthF);
        const int k = (int) at;
        const float f = at - (float) k;
        const int next = k + 1 < captureLength ? k + 1 : 0;
        const float sLeft = f * read (captureLeft, incomingLeft, next, i) + (1.0f - f) * read (captureLeft, incomingLeft, k, i);
        const float sRight = stereo ? f * read (captureRight, incomingRight, next, i) + (1.0f - f) * read (captureRight, incomingRight, k, i)
                                    : sLeft;
        position += grain.increment;

        const float gain = window[j] * grain.amplitude;
        sumLeft[i] += sLeft * gain * grain.gainLeft;
        sumRight[i] += sRight * gain * grain.gainRight;
        ++grainCount[i];
    }
    return position;
}
} // namespace talvor
