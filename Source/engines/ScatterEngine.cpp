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

void ScatterEngine::spawnGrain() noexcept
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
    grain.position = (float) writeIndex - back - sprayRange * u6;

    const float pan = uniform() * 1.7f - 0.85f;
    const float angle = (pan + 1.0f) * quarterPi;
    grain.gainLeft = std::cos (angle) * 1.35f;
    grain.gainRight = std::sin (angle) * 1.35f;
}

void ScatterEngine::fillFreeGrainSlots() noexcept
{
    for (const auto& grain : grains)
        if (! grain.active)
            spawnGrain();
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

// The grains and the stutter per sample; the output stage's tanh for the whole chunk at once.
void ScatterEngine::processChunk (float* left, float* right, int numSamples) noexcept
{
    const bool stereo = right != nullptr;
    float* captureLeft = capture[0].data();
    float* captureRight = capture[1].data();
    const auto lengthF = (float) captureLength;
    const auto fade = (float) fadeLength;
    const float smoothedGain = formant * 0.42f + 0.22f;
    const bool stutter = rupture > 0.01f;
    const float hold = rupture * 0.38f;
    const float duckedGain = 1.0f - rupture * 0.32f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float inLeft = left[i];
        const float inRight = stereo ? right[i] : 0.0f;
        // A non-finite host sample must not stay in the capture for four seconds.
        captureLeft[writeIndex] = std::isfinite (inLeft) ? inLeft : 0.0f;
        if (stereo)
            captureRight[writeIndex] = std::isfinite (inRight) ? inRight : 0.0f;

        phase += 1.0f;
        if (phase >= interval)
        {
            phase -= interval;
            spawnGrain();
        }

        float sumLeft = 0.0f, sumRight = 0.0f;
        int count = 0;
        for (auto& grain : grains)
        {
            if (! grain.active)
                continue;

            const auto length = (float) grain.length;
            const auto age = (float) grain.age;
            float w = (1.0f - std::cos (twoPi * age / length)) * 0.5f;
            if (grain.age < fadeLength)
                w *= age / fade;
            else if (grain.age > grain.length - fadeLength)
                w *= (length - age) / fade;

            const float at = wrapPosition (grain.position, lengthF);
            const int k = (int) at;
            const float f = at - (float) k;
            const int next = k + 1 < captureLength ? k + 1 : 0;
            const float sLeft = f * captureLeft[next] + (1.0f - f) * captureLeft[k];
            const float sRight = stereo ? f * captureRight[next] + (1.0f - f) * captureRight[k] : sLeft;

            ++grain.age;
            grain.position += grain.increment;
            ++count;

            const float gain = w * grain.amplitude;
            sumLeft += sLeft * gain * grain.gainLeft;
            sumRight += sRight * gain * grain.gainRight;

            if (grain.age >= grain.length)
                grain.active = false;
        }

        const float norm = count >= 2 ? 1.0f / std::sqrt ((float) count) : 1.0f;
        smoothed[0] = smoothing * smoothed[0] + (1.0f - smoothing) * norm * sumLeft;
        smoothed[1] = smoothing * smoothed[1] + (1.0f - smoothing) * norm * sumRight;

        float mixLeft = smoothed[0] * smoothedGain + norm * sumLeft * 0.84f;
        float mixRight = smoothed[1] * smoothedGain + norm * sumRight * 0.84f;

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
} // namespace talvor
