/*
 * Runs one audio block through the engines in the view's order and blends the result back with the
 * dry input. Each engine slot measures RMS before and after its engine, pulls the output toward
 * the input level, and fades a muted engine out over the slot's input. After the chain, the block
 * is level-matched against the dry copy and mixed by a smoothed global mix and a linearly ramped
 * dry weight. A pending transition adds a decaying offset so the output does not jump. prepare
 * must size the scratch buffers first; an inactive view resets all of this state.
 */
#include "BlockPipeline.h"

namespace talvor
{
namespace
{
// The RMS values are the levels below which a block is too quiet to gain-match. The rest are
// one-pole coefficients or decays applied once per sample.
constexpr float chainRmsThreshold = 0.0004f;
constexpr float engineRmsThreshold = 0.00035f;
constexpr float mixSmoothing = 0.0016f;
constexpr float outputGainSmoothing = 0.0018f;
constexpr float declickDecay = 0.006f;
constexpr float engineGainSmoothing = 0.0024f;
constexpr float engineGainRelax = 0.0035f;
constexpr float muteFadeSmoothing = 0.0017f;
constexpr float muteFadeFloor = 0.0008f;

// In eight running sums, so the loop vectorises and is not held up by one long chain of adds
// (the energies are read five times per channel and block).
float sumOfSquares (const float* samples, int numSamples) noexcept
{
    constexpr int lanes = 8;
    float partial[lanes] {};
    int i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        for (int k = 0; k < lanes; ++k)
            partial[k] += samples[i + k] * samples[i + k];

    float sum = 0.0f;
    // Picks up what the eight-wide loop left over, for example 3 samples of a 259-sample block.
    for (; i < numSamples; ++i)
        sum += samples[i] * samples[i];
    for (const float p : partial)
        sum += p;
    return sum;
}

float rmsOf (float energy, int numSamples) noexcept
{
    // With zero samples the divisor is 1, so the result is 0 instead of NaN.
    return std::sqrt (energy / (float) std::max (numSamples, 1));
}

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

void BlockPipeline::prepare (double sampleRate, int maximumBlockSize, float globalMix)
{
    // The ramp lasts 45 ms with a floor of 64 samples: 1984 samples at 44100 Hz, and 64 at 1000
    // Hz.
    transitionLength = std::max (64, (int) (sampleRate * 0.045));
    lastOutput[0] = lastOutput[1] = 0.0f;
    lastDry[0] = lastDry[1] = 0.0f;
    // Starting at the target means the mix does not glide in on the first block.
    smoothedMix = globalMix / 100.0f;
    reset();

    // Hosts may announce 0 or a smaller size than they send; process grows the buffers only then.
    ensureCapacity (std::max (maximumBlockSize, 512));
}

void BlockPipeline::ensureCapacity (int numSamples)
{
    // The buffers only grow; a smaller request keeps the current size.
    if (dryCopy.getNumSamples() >= numSamples)
        return;

    dryCopy.setSize (2, numSamples, false, true, false);
    slotInput.setSize (2, numSamples, false, true, false);
    sidechainCopy.setSize (2, numSamples, false, true, false);
}

void BlockPipeline::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        outputGainMatch[c] = 1.0f;
        declickOffset[c] = 0.0f;
        for (int e = 0; e < numEngines; ++e)
        {
            engineGainMatch[e][c] = 1.0f;
            muteFade[e][c] = 0.0f;
        }
    }
    transitionRemaining = 0;
    transitionPending = false;
    offsetPending = false;
    sounding = false;
    dryWeight = 1.0f; // the dry signal is what played
}

void BlockPipeline::process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechainSource,
                             const BlockView& view, EngineRack& engines) noexcept
{
    if (! view.active)
    {
        // The host buffer is left untouched, and the reset makes the next active block start from
        // unity gains and no fades.
        reset();
        return;
    }

    // At most two channels are processed. work refers to main's own channel data, so the engines
    // write in place.
    const int numWorking = std::min (main.getNumChannels(), 2);
    const int numSamples = main.getNumSamples();
    juce::AudioBuffer<float> work (main.getArrayOfWritePointers(), numWorking, numSamples);

    float inputEnergy[2] {};
    for (int c = 0; c < numWorking; ++c)
    {
        // The dry copy and input energy are taken before any engine runs; finalMix and the output
        // gain match both rely on them.
        dryCopy.copyFrom (c, 0, work, c, 0, numSamples);
        inputEnergy[c] = sumOfSquares (work.getReadPointer (c), numSamples);
    }

    const juce::AudioBuffer<float>* sidechain = nullptr;
    juce::AudioBuffer<float> sidechainView;
    // The sidechain is copied into its own buffer (at most two channels); without one, engines get
    // a null sidechain.
    if (sidechainSource != nullptr && sidechainSource->getNumChannels() > 0)
    {
        const int sideChannels = std::min (sidechainSource->getNumChannels(), 2);
        for (int c = 0; c < sideChannels; ++c)
            sidechainCopy.copyFrom (c, 0, *sidechainSource, c, 0, numSamples);
        sidechainView.setDataToReferTo (sidechainCopy.getArrayOfWritePointers(), sideChannels, numSamples);
        sidechain = &sidechainView;
    }

    for (int position = 0; position < numEngines; ++position)
    {
        // order maps position to engine, while muted is indexed by engine, not by position.
        const int engine = view.order[(size_t) position];
        runEngineSlot (engine, work, sidechain, view.muted[(size_t) engine], engines);
    }

    float target[2] { 1.0f, 1.0f };
    for (int c = 0; c < numWorking; ++c)
    {
        const float inRms = rmsOf (inputEnergy[c], numSamples);
        const float chainRms = rmsOf (sumOfSquares (work.getReadPointer (c), numSamples), numSamples);
        // Example: input RMS 0.1 and chain RMS 0.05 give 2.0, which is clamped to 1.72. If either
        // side is below the threshold, the target stays 1.
        if (inRms > chainRmsThreshold && chainRms > chainRmsThreshold)
            target[c] = std::clamp (inRms / chainRms, 0.9f, 1.72f);
    }

    finalMix (work, target, view);
}

void BlockPipeline::runEngineSlot (int engine, juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain,
                                   bool muted, EngineRack& engines) noexcept
{
    const int numWorking = work.getNumChannels();
    const int numSamples = work.getNumSamples();
    auto& fade = muteFade[engine];
    auto& gainMatch = engineGainMatch[engine];

    // Once muted and fully faded on both channels, the engine is skipped: its gain match relaxes
    // toward 1 and its fade is pinned at 0.
    if (muted && fade[0] <= muteFadeFloor && fade[1] <= muteFadeFloor)
    {
        for (int c = 0; c < numWorking; ++c)
        {
            gainMatch[c] += engineGainRelax * (1.0f - gainMatch[c]);
            fade[c] = 0.0f;
        }
        return;
    }

    float preEnergy[2] {};
    for (int c = 0; c < numWorking; ++c)
    {
        // The slot's input is kept so the fade can blend from it to the engine's output.
        slotInput.copyFrom (c, 0, work, c, 0, numSamples);
        preEnergy[c] = sumOfSquares (work.getReadPointer (c), numSamples);
    }

    engines.run (engine, work, sidechain);

    const float fadeTarget = muted ? 0.0f : 1.0f;

    float gainTarget[2] {};
    for (int c = 0; c < numWorking; ++c)
    {
        const float preRms = rmsOf (preEnergy[c], numSamples);
        const float postRms = rmsOf (sumOfSquares (work.getReadPointer (c), numSamples), numSamples);
        // Example: pre 0.2 and post 0.1 give 2.0, clamped to 1.92; a quiet side gives 1.
        gainTarget[c] = (preRms > engineRmsThreshold && postRms > engineRmsThreshold) ? std::clamp (preRms / postRms, 0.58f, 1.92f)
                                                                                        : 1.0f;
    }

    // The smoothers work on local copies and are written back after the loop.
    float g[2] { gainMatch[0], gainMatch[1] }, f[2] { fade[0], fade[1] };
    float* out[2] { work.getWritePointer (0), numWorking > 1 ? work.getWritePointer (1) : nullptr };
    const float* in[2] { slotInput.getReadPointer (0), slotInput.getReadPointer (1) };

    // One sample of one channel: the gain and fade smoothers step, and the wet signal, matched,
    // is faded in over the slot's input.
    const auto step = [&] (int c, int j) noexcept
    {
        g[c] += engineGainSmoothing * (gainTarget[c] - g[c]);
        const float wet = g[c] * out[c][j];
        const float x = in[c][j];
        f[c] += muteFadeSmoothing * (fadeTarget - f[c]);
        // A fade of 0 gives the slot's input, and 1 gives the matched wet signal.
        out[c][j] = x + (wet - x) * f[c];
    };

    // Each smoother is a chain of one-sample steps. Channels share no state here, so with two the
    // loop steps both at once: four chains side by side instead of two after two.
    if (numWorking == 2)
    {
        for (int j = 0; j < numSamples; ++j)
        {
            step (0, j);
            step (1, j);
        }
    }
    else
    {
        for (int c = 0; c < numWorking; ++c)
            for (int j = 0; j < numSamples; ++j)
                step (c, j);
    }

    for (int c = 0; c < numWorking; ++c)
    {
        gainMatch[c] = g[c];
        fade[c] = f[c];
    }
}

void BlockPipeline::finalMix (juce::AudioBuffer<float>& work, const float* target, const BlockView& view) noexcept
{
    const int numWorking = work.getNumChannels();
    const int numSamples = work.getNumSamples();
    const float mixTarget = view.globalMix / 100.0f;
    // In delta mode the dry weight ramps to 0, leaving only the scaled difference between the
    // chain and the dry signal.
    const float dryTarget = view.deltaMode ? 0.0f : 1.0f;
    const float rampStep = 1.0f / (float) transitionLength;

    // Entering the sounding state needs no de-click: the chain starts out equal to the dry signal.
    if (transitionPending)
    {
        transitionPending = false;
        // De-click is armed only if the pipeline already sounded since the last reset.
        if (sounding)
        {
            transitionRemaining = transitionLength;
            offsetPending = true;
        }
    }
    sounding = true;

    float* out[2] { work.getWritePointer (0), numWorking > 1 ? work.getWritePointer (1) : nullptr };
    const float* dry[2] { dryCopy.getReadPointer (0), dryCopy.getReadPointer (1) };

    for (int j = 0; j < numSamples; ++j)
    {
        const bool declicking = transitionRemaining > 0;
        smoothedMix += mixSmoothing * (mixTarget - smoothedMix);
        if (dryWeight != dryTarget)
            dryWeight = dryTarget > dryWeight ? std::min (dryTarget, dryWeight + rampStep)
                                              : std::max (dryTarget, dryWeight - rampStep);

        for (int k = 0; k < numWorking; ++k)
        {
            outputGainMatch[k] += outputGainSmoothing * (target[k] - outputGainMatch[k]);

            const float d = dry[k][j];
            float p = (outputGainMatch[k] * out[k][j] - d) * smoothedMix;
            // The exact-1 branch adds d without a multiply; the ramp always lands exactly on its
            // target.
            if (dryWeight == 1.0f)
                p += d;
            else if (dryWeight > 0.0f)
                p += dryWeight * d;

            if (declicking)
            {
                // Measured against the dry signal, so the input's own movement is not held back.
                if (offsetPending)
                    declickOffset[k] = (lastOutput[k] - dryWeight * lastDry[k]) - (p - dryWeight * d);
                p += declickOffset[k];
                declickOffset[k] -= declickDecay * declickOffset[k];
            }

            out[k][j] = p;
            lastOutput[k] = p;
            lastDry[k] = d;
        }

        // Cleared after the first sample, so the offset is measured only once per transition.
        offsetPending = false;
        if (declicking && --transitionRemaining == 0)
            declickOffset[0] = declickOffset[1] = 0.0f;
    }

    // Only a de-click carries output from block to block; never carry a non-finite host sample.
    for (int k = 0; k < numWorking; ++k)
    {
        lastOutput[k] = finiteOrZero (lastOutput[k]);
        lastDry[k] = finiteOrZero (lastDry[k]);
        declickOffset[k] = finiteOrZero (declickOffset[k]);
    }
}
} // namespace talvor
