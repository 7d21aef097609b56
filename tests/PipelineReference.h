/*
 * Models, in double precision, the output the processor's block pipeline should give for an
 * Erosion-only chain, as an independent reference. Each block copies the dry input and runs it
 * through the Erosion reference per channel. It gain-matches that result toward the input's RMS
 * with a smoothed per-channel gain and fades it in over the dry signal. A second per-channel gain
 * then matches the whole chain to the dry RMS, and the smoothed global mix and the delta-mode dry
 * weight blend the two. Gains, fade, mix and dry weight persist in fields across blocks, so blocks
 * must be fed in the same order the processor sees them.
 */
#pragma once

// The block pipeline for a chain where only Erosion runs (the other engines have mix 0 and pass
// their input through with unit gain), written again from its description, in double precision.

#include "ErosionReference.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace talvor::test
{
struct PipelineReference
{
    ErosionReference erosion;
    // Starts fully wet and approaches globalMix/100 by 0.0016 of the gap per sample; with
    // globalMix 50 the first sample gives 1 + 0.0016 × (0.5 − 1) = 0.9992.
    double smoothedMix = 1.0;
    double outputGain[2] { 1, 1 };
    double engineGain[2] { 1, 1 };
    // Starts at 0, so the wet signal fades in from the dry one; after one sample fade is 0.0017.
    double fade[2] { 0, 0 };
    // The dry part's gain: 1 normal, 0 delta, moving linearly by 1/rampLength per sample.
    double dryWeight = 1;
    // With a step of 1/2160 per sample, a full swing of dryWeight between 1 and 0 takes 2160
    // samples.
    int rampLength = 2160;
    double globalMix = 100;
    bool deltaMode = false;

    static double rms (const std::vector<double>& v)
    {
        double sum = 0;
        for (double x : v)
            sum += x * x;
        // The max with 1 keeps an empty block from dividing by zero; it then returns 0.
        return std::sqrt (sum / (double) std::max<size_t> (v.size(), 1));
    }

    void processBlock (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        // Only the first two channels are modelled, matching the two-element state arrays; any
        // further channel is left as it came in.
        const int channels = std::min (buffer.getNumChannels(), 2);
        std::vector<double> dry[2], slotIn[2], out[2];

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                dry[c].push_back (buffer.getSample (c, i));

        // Erosion slot.
        for (int c = 0; c < channels; ++c)
        {
            slotIn[c] = dry[c];
            std::vector<double> post;
            for (double x : slotIn[c])
                post.push_back (erosion.processSample (x, c));

            const double pre = rms (slotIn[c]), postRms = rms (post);
            // The gain that would bring the block's processed RMS back to its input RMS, clamped
            // to 0.58–1.92; e.g. pre 0.2 and post 0.1 give 2.0, clamped to 1.92. Near-silent
            // blocks on either side keep unity.
            const double target = (pre > 0.00035 && postRms > 0.00035) ? std::clamp (pre / postRms, 0.58, 1.92) : 1.0;
            for (int i = 0; i < n; ++i)
            {
                // One-pole smoothing toward the block's target, once per sample, so a step is
                // about 63% covered after roughly 1/0.0024 ≈ 417 samples.
                engineGain[c] += 0.0024 * (target - engineGain[c]);
                const double wet = engineGain[c] * post[(size_t) i];
                fade[c] += 0.0017 * (1 - fade[c]);
                out[c].push_back (slotIn[c][(size_t) i] + (wet - slotIn[c][(size_t) i]) * fade[c]);
            }
        }

        // Second gain stage: the finished chain is matched against the dry input, clamped to
        // 0.9–1.72, with a slightly higher silence threshold than the slot's.
        double target[2] { 1, 1 };
        for (int c = 0; c < channels; ++c)
        {
            const double in = rms (dry[c]), chain = rms (out[c]);
            if (in > 0.0004 && chain > 0.0004)
                target[c] = std::clamp (in / chain, 0.9, 1.72);
        }

        for (int j = 0; j < n; ++j)
        {
            // Mix and dry weight advance once per sample, before the channel loop, so both
            // channels use the same values.
            smoothedMix += 0.0016 * (globalMix / 100 - smoothedMix);
            dryWeight = deltaMode ? std::max (0.0, dryWeight - 1.0 / rampLength) : std::min (1.0, dryWeight + 1.0 / rampLength);
            for (int k = 0; k < channels; ++k)
            {
                outputGain[k] += 0.0018 * (target[k] - outputGain[k]);
                const double d = dry[k][(size_t) j];
                // With dryWeight 1 this is d + mix × (g·out − d); with dryWeight 0 (delta) only
                // mix × (g·out − d) remains. E.g. mix 1, g 1, out 0.5, d 0.4 gives 0.1 in delta.
                const double p = (outputGain[k] * out[k][(size_t) j] - d) * smoothedMix + dryWeight * d;
                buffer.setSample (k, j, (float) p);
            }
        }
    }
};
} // namespace talvor::test
