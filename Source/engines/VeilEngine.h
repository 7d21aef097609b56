#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace talvor
{
// Engine 2: state-variable filters moved by the input envelope and a tempo-locked oscillator,
// recombined through a cross-coupled shaper with level compensation.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
class VeilEngine
{
public:
    // Two-pole state-variable filter; the coefficients are recomputed every sample because the
    // cutoffs move every sample.
    struct StateVariableFilter
    {
        float low = 0.0f;
        float band = 0.0f;

        float step (float x, float g, float d) noexcept
        {
            band = (x - low - d * band) * g + band;
            low = band * g + low;
            return band;
        }
    };

    void prepare (double newSampleRate);
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float cutoffShape, float resonance, float texture, float motion, float mixPercent) noexcept;
    // Re-locks the oscillator to the host's beat grid; beatPosition in quarter notes.
    void setTempo (double newBpm, double beatPosition) noexcept;
    // Takes the tempo and lets the oscillator run on from where it is (no beat grid to follow).
    void setFreeTempo (double newBpm) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    float getMix() const noexcept { return wet; }

    // Channels 0 and 1 in place (only channel 0 of a mono buffer); untouched when inactive or
    // with no wet signal.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The filter coefficients for a cutoff in Hz and a quality, with their clamps.
    float filterGain (float cutoff) const noexcept;
    static float filterDamping (float quality) noexcept;

    double getPhase() const noexcept { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }

private:
    static constexpr int chunkSize = 256;

    void processChunk (float* const* out, int channels, int numSamples) noexcept;
    int cyclesPerBeatStep() const noexcept;
    bool stateIsFinite() const noexcept;

    double sampleRate = 44100.0;
    double bpm = 120.0;
    float cutoffShape = 0.0f, resonance = 0.0f, texture = 0.0f, motion = 0.0f;
    float wet = 0.0f;
    float dry = 1.0f;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    float piOverSampleRate = 0.0f;

    float envelope[2] {};
    StateVariableFilter filter1[2], filter2[2], filter3[2];
    float slow[2] {};
    float shaped[2] {};
    float level[2] {};
    bool active = false;

    float shaperTanh[2][chunkSize] {};

    // One chunk's oscillator and filter gains, worked out before the filters run so that their
    // sines go through the vector routine.
    float lfoBWork[chunkSize] {};
    float gain3Work[chunkSize] {};
    float lfoCWork[2][chunkSize] {};
    float gain1Work[2][chunkSize] {};
    float gain2Work[2][chunkSize] {};
};
} // namespace talvor
