#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace talvor
{
// Engine 1: grains replayed from the last four seconds, with the rupture stutter section.
// Owned by the processor; prepare runs with audio stopped, everything else on the audio thread.
class ScatterEngine
{
public:
    static constexpr int maxGrains = 64;

    struct Grain
    {
        bool active = false;
        float position = 0.0f;  // read position in the capture, deliberately not wrapped
        float increment = 1.0f; // read step per output sample, negative for a backwards grain
        int length = 0;
        int age = 0;
        float amplitude = 0.0f;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
    };

    void prepare (double newSampleRate);

    // How long grains can keep sounding after the input stops: one started on the oldest captured
    // sample plays for up to the capture's length.
    static double tailSeconds (double sampleRate) noexcept { return 2.0 * (int) (sampleRate * 4.0) / sampleRate; }
    void reset() noexcept;

    // Percentages 0..100.
    void setParameters (float grainSize, float grainDensity, float spray, float pitchShift, float formant,
                        float rupture, float mixPercent) noexcept;
    void setTempo (double newBpm) noexcept;

    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }
    bool isPrepared() const noexcept { return prepared; }
    float getMix() const noexcept { return wet; }

    // Tests seed the spawn draws to compare against a reference.
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    // Spawns into every free slot at once. One spawn per interval never keeps more than about 56
    // grains alive, so tests and benchmarks reach the 64-grain worst case this way.
    void fillFreeGrainSlots() noexcept;

    // Channels 0 and 1 in place (a mono buffer is captured and written on channel 0 only);
    // untouched when inactive, unprepared or with no wet signal.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Read-only views for tests and diagnostics.
    float getPitchRatio() const noexcept { return pitchRatio; }
    float getGrainSize() const noexcept { return size; }
    float getSpawnInterval() const noexcept { return interval; }
    int getFadeLength() const noexcept { return fadeLength; }
    int getCaptureLength() const noexcept { return captureLength; }
    const std::array<Grain, maxGrains>& getGrains() const noexcept { return grains; }

private:
    static constexpr int chunkSize = 256;

    void processChunk (float* left, float* right, int numSamples) noexcept;
    void renderGrain (Grain& grain, int from, int to, bool stereo) noexcept;
    // Reads and sums one grain's run; returns its position after the run.
    template <bool fromThisChunk>
    float readGrain (const Grain& grain, int from, int run, bool stereo) noexcept;
    void applyTempoSnap() noexcept;
    float uniform() noexcept;
    void spawnGrain (int atWriteIndex) noexcept;
    int limitLength (int length) const noexcept;

    double sampleRate = 44100.0;
    double bpm = 120.0;

    int captureLength = 0;
    std::vector<float> capture[2];
    int writeIndex = 0;
    std::array<Grain, maxGrains> grains {};

    float interval = 4410.0f;
    float phase = 0.0f;
    float freeSize = 8820.0f, freeInterval = 4410.0f;
    float syncedSize = 8820.0f, syncedInterval = 4410.0f;
    float sync = 0.18f;
    float size = 8820.0f;
    float spray = 0.0f, pitchRatio = 1.0f, formant = 0.0f, rupture = 0.0f;
    float smoothing = 0.88f;
    float wet = 0.5f, dry = 0.5f;
    float smoothed[2] {};
    float held[2] {};
    int holdCountdown = 0;
    int holdPeriod = 4096;
    juce::Random random;
    bool active = false;
    bool prepared = false;
    int fadeLength = 220;

    // The capture is only cleared when something was written since the last clear: the processor
    // resets the engine on every idle block.
    bool captureDirty = false;

    float shapedLeft[chunkSize] {}, shapedRight[chunkSize] {};

    // One chunk's work, grain by grain: the input as it goes into the capture (written there once
    // the grains have read), each sample's grain sums and count, one grain's window.
    float incomingLeft[chunkSize] {}, incomingRight[chunkSize] {};
    float sumLeft[chunkSize] {}, sumRight[chunkSize] {};
    int grainCount[chunkSize] {};
    float window[chunkSize] {};
    int chunkStart = 0; // writeIndex at the chunk's first sample
};
} // namespace talvor
