/*
 * Filters up to two channels through three parallel filters whose cutoffs move with a tempo-locked
 * oscillator, two of them also with the channel's input envelope. Their mix drives a tanh shaper,
 * then a one-pole smoother with level compensation, then a tanh output. The setters fix the
 * oscillator at a whole number plus a half of cycles per beat. prepare sets piOverSampleRate,
 * which every cutoff conversion uses, so it must run before process. process works in chunks,
 * gathering sine and tanh arguments for VectorMath, and zeroes all state if a block leaves any of
 * it non-finite.
 */
#include "VeilEngine.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

inline float smoothstep (float v) noexcept
{
    const float c = std::clamp (v, 0.0f, 1.0f);
    // Gives 3c² − 2c³ of the clamped value: 0 at or below 0, 1 at or above 1, 0.5 at 0.5, with
    // zero slope at both ends.
    return (3.0f - 2.0f * c) * c * c;
}
} // namespace

void VeilEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Lets each cutoff in hertz become its sine argument π·f/fs with one multiply.
    piOverSampleRate = (float) (juce::MathConstants<double>::pi / sampleRate);
    reset();
}

void VeilEngine::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        envelope[c] = slow[c] = shaped[c] = level[c] = 0.0f;
        filter1[c] = filter2[c] = filter3[c] = {};
    }
}

int VeilEngine::cyclesPerBeatStep() const noexcept
{
    // Motion 0..1 maps to 0..5 whole cycles, and callers add half a cycle. For example, motion 0.5
    // gives round(2.5) = 3, so 3.5 cycles per beat.
    return (int) std::round (motion * 5.0f);
}

void VeilEngine::setParameters (float cutoffShapePercent, float resonancePercent, float texturePercent,
                                float motionPercent, float mixPercent) noexcept
{
    cutoffShape = std::clamp (cutoffShapePercent / 100.0f, 0.0f, 1.0f);
    resonance = std::clamp (resonancePercent / 100.0f, 0.0f, 1.0f);
    texture = std::clamp (texturePercent / 100.0f, 0.0f, 1.0f);
    motion = std::clamp (motionPercent / 100.0f, 0.0f, 1.0f);
    // Full wet is reached at about 80.6% mix, where dry bottoms out at 0.42.
    wet = std::clamp (mixPercent / 100.0f * 1.24f, 0.0f, 1.0f);
    dry = 1.0f - wet * 0.58f;
    // Cycles per sample: at 120 bpm, 44.1 kHz and motion 0, 2 beats/s × 0.5 = 1 Hz, about 2.27e-5
    // per sample. The phase is left where it is.
    phaseIncrement = bpm / 60.0 * (cyclesPerBeatStep() + 0.5) / sampleRate;
}

void VeilEngine::setTempo (double newBpm, double beatPosition) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
    const double cyclesPerBeat = cyclesPerBeatStep() + 0.5;
    phaseIncrement = bpm / 60.0 * cyclesPerBeat / sampleRate;
    // Re-locks the phase to the host's beat position. For example, beat 3 at 3.5 cycles per beat
    // is 10.5 cycles, giving phase 0.5; negative positions count as beat 0.
    phase = std::fmod (cyclesPerBeat * std::max (beatPosition, 0.0), 1.0);
}

void VeilEngine::setFreeTempo (double newBpm) noexcept
{
    if (newBpm > 0.0)
        bpm = newBpm;
    // Same rate as setTempo, but the phase keeps running from where it is.
    phaseIncrement = bpm / 60.0 * (cyclesPerBeatStep() + 0.5) / sampleRate;
}

float VeilEngine::filterGain (float cutoff) const noexcept
{
    // Returns 2·sin(π·cutoff/fs) clamped to [0.0015, 0.62]; at 44.1 kHz the top clamp is reached
    // near 4.4 kHz. processChunk applies the same formula and clamp to whole chunks.
    return std::clamp (2.0f * std::sin (cutoff * piOverSampleRate), 0.0015f, 0.62f);
}

float VeilEngine::filterDamping (float quality) noexcept
{
    // Returns 1/Q clamped, so Q above about 5.6 no longer lowers the damping and Q below about
    // 0.57 no longer raises it.
    return std::clamp (1.0f / quality, 0.18f, 1.75f);
}

bool VeilEngine::stateIsFinite() const noexcept
{
    // A NaN or infinity in any term makes the sum non-finite, as does an overflow of large finite
    // terms.
    float sum = 0.0f;
    for (int c = 0; c < 2; ++c)
        sum += envelope[c] + slow[c] + shaped[c] + level[c] + filter1[c].low + filter1[c].band
             + filter2[c].low + filter2[c].band + filter3[c].low + filter3[c].band;
    return std::isfinite (sum);
}

void VeilEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! active || wet <= 0.0f)
        return;

    const int numSamples = buffer.getNumSamples();
    // Only channels 0 and 1 are touched; a mono buffer processes channel 0 alone.
    const int channels = std::min (buffer.getNumChannels(), 2);
    float* out[2] { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        float* chunk[2] { out[0] + start, channels > 1 ? out[1] + start : nullptr };
        processChunk (chunk, channels, std::min (chunkSize, numSamples - start));
    }

    // A non-finite host sample latches in the recursive filters; start clean after such a block.
    if (! stateIsFinite())
        reset();
}

// Three passes: oscillator, filters and the shaper's argument per sample; the shaper's tanh for
// the chunk at once; then smoothing, level compensation and the output tanh, again at once.
void VeilEngine::processChunk (float* const* out, int channels, int numSamples) noexcept
{
    // Everything that depends only on the settings.
    const float L = smoothstep ((resonance * 0.31f + cutoffShape * 0.27f + texture * 0.24f + motion * 0.18f)
                                * std::clamp (wet, 0.0f, 1.0f));
    // L grows with every control and with wet, and lifts each curve below a little. Q runs from
    // 1.06 with everything at zero to 9.91 with full resonance and L at 1.
    const float cs = smoothstep (cutoffShape * 1.18f + L * 0.22f);
    const float Q = resonance * 7.6f + 1.06f + L * 1.25f;
    const float tx = smoothstep (texture * 1.02f + L * 0.16f);
    const float mo = smoothstep (motion * 1.02f + L * 0.2f);

    // Before the oscillator factor, the first cutoff spans from cutoffFloor with no envelope to
    // cutoffFloor + envelopeSpan once the envelope reaches 1/22.
    const float envelopeSpan = (cs * 4300.0f + 520.0f);
    const float cutoffFloor = cs * cs * 11800.0f + 95.0f;
    const float f2Scale = Q * 0.16f + 1.85f + tx * 1.1f;
    const float f3Base = cs * 9200.0f + 2600.0f;
    const float d1 = filterDamping (Q);
    const float d2 = filterDamping ((tx * 0.34f + 0.62f) * Q);
    const float d3 = filterDamping (Q * 0.06f + 0.76f);
    const float bandGain1 = resonance * 0.92f + 1.72f + L * 0.34f;
    const float bandGain2 = tx * 0.96f + 0.76f;
    const float slowInput = mo * 0.01f + 0.006f;
    const float p1HighGain = resonance * 0.16f + 0.18f;
    const float p1LowGain = cs * 0.14f + 0.68f;
    const float p1BandGain = Q * 0.05f + 0.42f + L * 0.16f;
    const float p1Notch1 = tx * 0.82f + 0.94f + L * 0.2f;
    const float p1Notch2 = mo * 0.34f + 0.36f;
    const float p1Scale = cs * 0.3f + 0.52f;
    const float p2LowGain = 0.88f - mo * 0.34f;
    const float p2BandGain = mo * 0.68f + 0.48f;
    const float p2HighGain = mo * 0.24f + 0.18f;
    const float p2Scale = resonance * 0.24f + 0.46f + L * 0.12f;
    const float p3Cross = tx * 0.3f + 0.28f;
    const float p3Scale = mo * 0.42f + 0.25f;
    const float p4Scale = L * (wet * 0.18f + 0.18f);
    const float argScale = Q * 0.09f + 1.0f;
    const float textureOffset = texture * 2.1f;
    // Each channel's oscillator sine sits 0.11 cycle either side of the shared phase, so the two
    // are 0.22 cycle apart.
    constexpr float channelOffset[2] { -0.11f * twoPi, 0.11f * twoPi };

    // Oscillator: the phase advances per sample; its sines for the whole chunk at once.
    float* lfoA = gain3Work;
    for (int i = 0; i < numSamples; ++i)
    {
        // The phase is kept in double and wrapped by its floor, so even a step above one cycle
        // lands back in [0, 1).
        phase += phaseIncrement;
        if (phase >= 1.0)
            phase -= std::floor (phase);

        const auto ph = (float) phase;
        lfoA[i] = twoPi * ph;
        // Runs half a sine cycle per oscillator cycle, shifted by texture by up to 2.1 radians.
        lfoBWork[i] = pi * ph + textureOffset;
        for (int c = 0; c < channels; ++c)
            lfoCWork[c][i] = twoPi * ph + channelOffset[c];
    }
    sinInPlace (lfoA, numSamples);
    sinInPlace (lfoBWork, numSamples);
    for (int c = 0; c < channels; ++c)
        sinInPlace (lfoCWork[c], numSamples);

    // The third filter follows the oscillator alone; lfoA's place is taken by the filter's gain.
    for (int i = 0; i < numSamples; ++i)
    {
        lfoBWork[i] = 0.5f + 0.5f * lfoBWork[i];
        // Third cutoff: f3Base plus up to 4200 Hz from the oscillator, clamped to 120..18000 Hz
        // and turned into π·f/fs. After the sine, the next loop finishes the 2·sin-and-clamp.
        gain3Work[i] = std::clamp (mo * (0.5f + 0.5f * lfoA[i]) * 4200.0f + f3Base, 120.0f, 18000.0f) * piOverSampleRate;
    }
    sinInPlace (gain3Work, numSamples);
    for (int i = 0; i < numSamples; ++i)
        gain3Work[i] = std::clamp (2.0f * gain3Work[i], 0.0015f, 0.62f);

    // The first two filters follow the oscillator and each channel's envelope.
    for (int c = 0; c < channels; ++c)
    {
        float env = envelope[c];
        for (int i = 0; i < numSamples; ++i)
        {
            // One-pole follower of the rectified input with a 0.994 pole, about 3.8 ms at 44.1
            // kHz; envelope[c] carries it across chunks.
            env = std::abs (out[c][i]) * 0.0059999824f + env * 0.994f;
            const float A = std::clamp (env * 22.0f, 0.0f, 1.0f);
            const float lfoC = 0.5f + 0.5f * lfoCWork[c][i];

            const float f1 = std::clamp (((lfoC * 3.7f + 0.78f) * mo + 0.58f + tx * lfoBWork[i] * 1.52f)
                                             * (envelopeSpan * A + cutoffFloor),
                                         45.0f, 15000.0f);
            // The second cutoff is the first times f2Scale, which ranges from 1.85 up to about
            // 4.5, with its own clamp.
            const float f2 = std::clamp (f2Scale * f1, 70.0f, 17000.0f);
            gain1Work[c][i] = f1 * piOverSampleRate;
            gain2Work[c][i] = f2 * piOverSampleRate;
        }
        envelope[c] = env;

        sinInPlace (gain1Work[c], numSamples);
        sinInPlace (gain2Work[c], numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            gain1Work[c][i] = std::clamp (2.0f * gain1Work[c][i], 0.0015f, 0.62f);
            gain2Work[c][i] = std::clamp (2.0f * gain2Work[c][i], 0.0015f, 0.62f);
        }
    }

    // The filters and the shaper's argument, per sample: channel 1's cross term reads channel 0's
    // slow value of the same sample.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g3 = gain3Work[i];
        for (int c = 0; c < channels; ++c)
        {
            const float x = out[c][i];
            // All three filters take the raw input x, side by side rather than in series.
            const float b1 = filter1[c].step (x, gain1Work[c][i], d1);
            const float b2 = filter2[c].step (x, gain2Work[c][i], d2);
            filter3[c].step (x, g3, d3);
            const float l3 = filter3[c].low;

            const float W = bandGain1 * b1 + bandGain2 * b2;
            // slow smooths the weighted band mix with the same 0.994 pole as the envelope.
            slow[c] = slow[c] * 0.994f + slowInput * W;

            const float p1 = ((p1HighGain * (x - l3) + p1LowGain * l3 + p1BandGain * W) * tx
                              + (x - p1Notch1 * b1 - p1Notch2 * b2) * (1.0f - tx))
                           * p1Scale;
            const float p2 = (p2LowGain * l3 + p2BandGain * W + p2HighGain * (x - l3)) * p2Scale;
            // Channel 0 reads channel 1's slow value from the previous sample. In mono, slow[1]
            // changes only during stereo blocks.
            const float p3 = (slow[c] - p3Cross * slow[1 - c]) * p3Scale;
            const float p4 = (W - x * 0.08f) * p4Scale;
            shaperTanh[c][i] = (p1 + p2 + p3 + p4) * argScale;
        }
    }

    const float shapedKeep = mo * 0.06f + 0.87f;
    // Scaled by 1 − shapedKeep so the smoother's steady-state gain is 0.9 − 0.018·Q, whatever
    // motion sets shapedKeep to.
    const float shapedGain = (0.9f - Q * 0.018f) * (1.0f - shapedKeep);
    const float wetGain = (0.88f - Q * 0.015f) * wet;

    // Each shaper[c][i] now holds tanh(arg); it is overwritten with the output stage's argument.
    // The smoothing and level follower are one-sample chains per channel: with two channels the
    // loop steps both, so their chains run side by side.
    const auto outputStage = [&] (int c, int i, float& sh, float& lv)
    {
        sh = shaperTanh[c][i] * shapedGain + shapedKeep * sh;
        lv = std::abs (sh) * 0.0034999847f + lv * 0.9965f;
        // Above level 0.26 the wet part is scaled by √(0.26/level); for example, a level of 1.04
        // halves it.
        const float comp = lv > 0.26f ? std::sqrt (0.26f / (lv + 0.000001f)) : 1.0f;
        shaperTanh[c][i] = (wetGain * comp * sh + out[c][i] * dry) * 0.96f;
    };

    for (int c = 0; c < channels; ++c)
        tanhInPlace (shaperTanh[c], numSamples);

    if (channels == 2)
    {
        float sh0 = shaped[0], lv0 = level[0], sh1 = shaped[1], lv1 = level[1];
        for (int i = 0; i < numSamples; ++i)
        {
            outputStage (0, i, sh0, lv0);
            outputStage (1, i, sh1, lv1);
        }
        shaped[0] = sh0;
        level[0] = lv0;
        shaped[1] = sh1;
        level[1] = lv1;
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                outputStage (c, i, shaped[c], level[c]);
    }

    for (int c = 0; c < channels; ++c)
    {
        // The second tanh bounds the dry-plus-wet mix before the final 0.97 scale.
        tanhInPlace (shaperTanh[c], numSamples);
        for (int i = 0; i < numSamples; ++i)
            out[c][i] = shaperTanh[c][i] * 0.97f;
    }
}
} // namespace talvor
