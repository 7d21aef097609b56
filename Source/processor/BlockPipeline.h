#pragma once

#include "EngineRack.h"
#include "common/EngineOrder.h"

#include <array>

namespace talvor
{
// What one block's DSP needs from the instance's control state, copied once per block.
struct BlockView
{
    bool active = false;
    bool deltaMode = false;
    float globalMix = 100.0f;
    EngineOrder order = defaultEngineOrder;
    std::array<bool, numEngines> muted {};
};

// A fracture that starts inside the block (at a grid point of the host's timeline): from
// `offset` on, the block plays `settings`, with the live offsets, as `view` says. offset 0: none.
struct BlockSplit
{
    int offset = 0;
    BlockView view;
    EngineSettings settings;
    ModulatedParameters modulated;
};

// The audio thread's output stage: runs the engine chain in the view's order with per-engine
// mute fades and loudness matching, matches the chain's loudness to the input and mixes it
// against the dry signal (global mix, delta mode).
//
// Changes never step: new settings or a new order while sounding carry the previous output's
// offset from the new one into the new sound and let it decay; a delta toggle ramps the dry
// part's gain; entering the sounding state needs neither, because the engines' fades start at
// zero and the chain then equals the dry signal.
//
// Audio thread only (prepare with audio stopped). Never allocates in process once prepared for
// the block size.
class BlockPipeline
{
public:
    // Sizes the scratch buffers and clears the output stage. smoothedMix starts at the mix.
    void prepare (double sampleRate, int maximumBlockSize, float globalMix);
    // Grows the scratch buffers (allocates) when a host sends more than it announced.
    void ensureCapacity (int numSamples);

    // The next sounding block takes new settings or a new order: de-click from the previous output.
    void startTransition() noexcept { transitionPending = true; }
    // The mix jumps to a restored value instead of gliding to it.
    void resetSmoothedMix (float globalMix) noexcept { smoothedMix = globalMix / 100.0f; }

    // Processes the main channels (one or two) in place. Outside the sounding state the block is
    // left untouched and the stage is reset; the sidechain (or null) reaches Mirror only.
    void process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain,
                  const BlockView& view, EngineRack& engines) noexcept;

    int getTransitionLength() const noexcept { return transitionLength; }
    bool isTransitioning() const noexcept { return transitionRemaining > 0; }

private:
    void reset() noexcept;
    void runEngineSlot (int engine, juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>* sidechain,
                        bool muted, EngineRack& engines) noexcept;
    void finalMix (juce::AudioBuffer<float>& work, const float* target, const BlockView& view) noexcept;

    int transitionLength = 64;
    int transitionRemaining = 0;
    bool transitionPending = false;
    bool offsetPending = false; // the de-click takes its offset at the next sample
    bool sounding = false;   // the previous block ran the chain
    float smoothedMix = 1.0f;
    float dryWeight = 1.0f;  // 1 normal output, 0 delta; ramps over transitionLength
    float lastOutput[2] {};  // last sample written, per channel
    float lastDry[2] {};     // its dry input
    float declickOffset[2] {};
    float outputGainMatch[2] { 1.0f, 1.0f };
    float muteFade[numEngines][2] {};
    float engineGainMatch[numEngines][2] { { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } };

    juce::AudioBuffer<float> dryCopy, slotInput, sidechainCopy;
};
} // namespace talvor
