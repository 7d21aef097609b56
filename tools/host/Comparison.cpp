/*
 * Measures how an output buffer departs from its input over a clamped sample range, using the
 * channels both buffers have. It reports bitwise equality, the first changed sample, the count of
 * non-finite outputs, and the RMS of input, output and their difference.
 */
#include "Comparison.h"

#include <cmath>
#include <cstring>

namespace talvor::host
{
Comparison compareBuffers (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                           int startSample, int endSample)
{
    Comparison result;
    // Both ends are clamped to the output's length, with end no lower than start. On 1000 samples,
    // -10 to 5000 becomes 0 to 1000, and 500 to 100 becomes empty.
    const int start = juce::jlimit (0, output.getNumSamples(), startSample);
    const int end = juce::jlimit (start, output.getNumSamples(), endSample);
    const int channels = std::min (input.getNumChannels(), output.getNumChannels());

    double inputEnergy = 0.0, outputEnergy = 0.0, differenceEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer (c);
        const float* out = output.getReadPointer (c);

        // Bit for bit: -0.0 against 0.0 or a changed NaN counts as a difference.
        if (std::memcmp (in + start, out + start, sizeof (float) * (size_t) (end - start)) != 0)
        {
            // The per-sample scan runs only when the whole range differs. firstChanged keeps the
            // lowest offset found over all channels.
            result.identical = false;
            for (int i = start; i < end; ++i)
            {
                if (std::memcmp (in + i, out + i, sizeof (float)) != 0)
                {
                    if (result.firstChanged < 0 || i - start < result.firstChanged)
                        result.firstChanged = i - start;
                    break;
                }
            }
        }

        for (int i = start; i < end; ++i)
        {
            // Non-finite outputs are left out of all three energies but still count in the
            // divisor.
            if (! std::isfinite (out[i]))
            {
                ++result.nonFinite;
                continue;
            }
            const double difference = (double) out[i] - (double) in[i];
            inputEnergy += (double) in[i] * in[i];
            outputEnergy += (double) out[i] * out[i];
            differenceEnergy += difference * difference;
            result.maxDifference = std::max (result.maxDifference, std::abs (difference));
        }
    }

    const double count = std::max (1.0, (double) channels * (end - start));
    result.inputRms = std::sqrt (inputEnergy / count);
    result.outputRms = std::sqrt (outputEnergy / count);
    result.differenceRms = std::sqrt (differenceEnergy / count);
    return result;
}
} // namespace talvor::host
