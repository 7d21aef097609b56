#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace talvor
{
// Engine 3: a comb-and-allpass space per channel with a saturated input and a shaped, cross-fed
// output, plus a reversed layer read from a capture of the input, an input-following intensity, a
// slow stereo wobble, and ducking keyed by the host's sidechain.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
//
// The reversed layer: the input is cut into segments of segmentLength samples. While segment n
// plays, the layer reads, from its last sample to its first, the stretch of input that ended
// readOffset - segmentLength + 1 samples before segment n began. The read head therefore steps one
// sample back in the capture for every sample forward, starting at least fadeLength samples behind
// the write head, and each segment fades in and out so the jumps between segments are silent.
// The capture is made long enough for the longest segment read this way (about 6.9 s).
class MirrorEngine
{
public:
    static constexpr int combsPerChannel = 6;
    static constexpr int allpassesPerChannel = 4;

    void prepare (double newSampleRate);

    // How long the engine can keep sounding after its input stops: the reversed layer's read-back
    // of the capture, then the combs ringing at the largest decay down to -60 dB.
    static double tailSeconds (double sampleRate) noexcept;
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float space, float decay, float shimmer, float reverse, float mixPercent) noexcept;
    void setTempo (double newBpm) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    bool isPrepared() const noexcept { return prepared; }
    float getMix() const noexcept { return wet; }

    // Channels 0 and 1 in place (a mono buffer feeds both sides from channel 0 and only channel 0
    // is written); untouched when inactive, unprepared or with no wet signal. sidechain may be null.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept;

    // Read-only views for tests.
    float getAttack() const noexcept { return attack; }
    float getRelease() const noexcept { return release; }
    double getTempo() const noexcept { return bpm; }
    float getDuckGain (int channel) const noexcept { return duckGain[channel]; }
    int getSegmentLength() const noexcept { return segmentLength; }
    int getReadOffset() const noexcept { return readOffset; }
    int getFadeLength() const noexcept { return fadeLength; }
    int getCaptureLength() const noexcept { return captureLength; }

    // The age (samples behind the newest captured sample) the reversed layer reads at a position
    // inside its segment.
    int reversedReadAge (int positionInSegment) const noexcept
    {
        return readOffset - segmentLength + 1 + 2 * positionInSegment;
    }

private:
    struct DelayLine
    {
        float* data = nullptr;
        int size = 0; // length + 1
        int index = 0;
        float feedback = 0.0f;
    };

    static constexpr int chunkSize = 256;

    void processChunk (float* left, float* right, const float* sideLeft, const float* sideRight,
                       int duckedSamples, int numSamples) noexcept;
    void runTank (const float* const* input, int channels, int numSamples) noexcept;
    void shapeTankOutput (int channel, int numSamples) noexcept;
    float reversed (int k) noexcept;
    float duck (float s, int k) noexcept;
    int segmentLengthFor (float spaceAmount) const noexcept;
    int readOffsetFor (float spaceAmount, int segment) const noexcept;
    bool stateIsFinite() const noexcept;

    double sampleRate = 44100.0;
    double bpm = 120.0;
    float space = 0.0f, decay = 0.0f, shimmer = 0.0f, reverse = 0.0f;
    float coupling = 0.0f, colour = 0.0f;
    float combFeedback = 0.5f;
    float wet = 0.0f, dry = 1.0f;
    float width = 1.0f;
    float stepAmount = 0.0f, preTone = 0.0f, fold = 0.016f, reverseGain = 0.2f;
    float shimmerDrive = 0.0f, sineAmount = 0.0f, outputDrive = 1.0f, envelopeDepth = 0.46f;
    float duckDepth = 0.82f;
    float attack = 0.965f, release = 0.999f;

    std::vector<float> capture[2];
    int captureLength = 0;
    int history = 0; // samples captured since the last reset; older ones read as silence
    int writeIndex = 0, segmentPos = 0;
    int segmentLength = 0, readOffset = 0;
    int fadeLength = 16;

    std::vector<float> delayMemory;
    DelayLine combs[2][combsPerChannel];
    DelayLine allpasses[2][allpassesPerChannel];
    bool delaysDirty = false; // the processor resets on every idle block; clear only what was used

    float pre1[2] {}, pre2[2] {}, tone[2] {}, damped[2] {}, slowLow[2] {}, highLow[2] {};
    float reverseSmooth[2] {};
    float envelope[2] {};
    float sidechainEnvelope[2] {};
    float duckGain[2] { 1.0f, 1.0f };
    double lfoPhase = 0.0;

    bool active = false, prepared = false;

    // Per-chunk scratch: tanh arguments gathered so they can be evaluated together.
    float inputStage[2][chunkSize] {};
    float shaperA[2][chunkSize] {};
    float shaperB[2][chunkSize] {};
    float dampedAt[2][chunkSize] {};
    float sineWork[2][chunkSize] {}; // the tank's sine term, then the output's wobble

};
} // namespace talvor
