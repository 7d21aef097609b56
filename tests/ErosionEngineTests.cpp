/*
 * Checks ErosionEngine against ErosionReference, a loop that applies the same formulas one sample
 * at a time, over six settings and sample rates. The remaining tests check its edges: a buffer
 * left untouched when inactive or dry, only two channels processed, a mono buffer matching channel
 * 0 of stereo, and prepare resetting carried state. Engine and reference are given identical
 * settings before each comparison.
 */
#include "ErosionReference.h"
#include "TestSignals.h"
#include "engines/ErosionEngine.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
struct ErosionCase
{
    float drive, tone, mix;
    double sampleRate;
};

class ErosionMatchesFormulas : public ::testing::TestWithParam<ErosionCase> {};

TEST_P (ErosionMatchesFormulas, OutputFollowsReferenceLoop)
{
    const auto p = GetParam();
    ErosionEngine engine;
    engine.prepare (p.sampleRate);
    engine.setParameters (p.drive, p.tone, p.mix);
    engine.setActive (true);

    ErosionReference ref;
    // The reference takes the rate as a plain field, set before setParameters, in the same order
    // as the engine's prepare and then setParameters.
    ref.sampleRate = p.sampleRate;
    ref.setParameters (p.drive, p.tone, p.mix);

    // Several blocks, so that state carried between blocks is checked too; loud enough to saturate,
    // with a burst in the middle so the transient path is exercised.
    juce::AudioBuffer<float> block (2, 512);
    float worst = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        // Seeds 7 to 14; block 4 is at full scale, the others at 0.25.
        fillNoise (block, (std::uint32_t) b + 7, b == 4 ? 1.0f : 0.25f);
        // The expected output is built from a copy taken before process overwrites the block,
        // passing each channel's index to the reference.
        juce::AudioBuffer<float> expected (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                expected.setSample (c, i, (float) ref.processSample (expected.getSample (c, i), c));

        engine.process (block);
        ASSERT_TRUE (allFinite (block));
        // Keeps the largest error over all eight blocks and both channels, so one 2e-4 tolerance
        // covers the whole run.
        worst = std::max ({ worst, maxAbsDifference (block, expected, 0), maxAbsDifference (block, expected, 1) });
    }
    EXPECT_LT (worst, 2.0e-4f) << "drive " << p.drive << " tone " << p.tone << " mix " << p.mix;
}

INSTANTIATE_TEST_SUITE_P (Settings, ErosionMatchesFormulas,
                          ::testing::Values (ErosionCase { 0, 50, 100, 44100 },   // shaper without drive, no tilt
                                             ErosionCase { 100, 0, 100, 48000 },  // darkest, hardest
                                             ErosionCase { 100, 100, 100, 96000 },
                                             ErosionCase { 37, 21, 64, 22050 },
                                             ErosionCase { 73, 88, 35, 192000 },
                                             ErosionCase { 50, 50, 150, 44100 })); // mix above 100 is not clamped

// Inactive, zero mix and negative mix must each leave every sample bit-identical.
TEST (ErosionEngine, LeavesBufferUntouchedWhenInactiveOrDry)
{
    struct Case { bool active; float mix; };
    for (const auto c : { Case { false, 100.0f }, Case { true, 0.0f }, Case { true, -20.0f } })
    {
        ErosionEngine engine;
        engine.prepare (48000.0);
        engine.setParameters (80.0f, 30.0f, c.mix);
        engine.setActive (c.active);

        juce::AudioBuffer<float> block (2, 256);
        fillNoise (block, 3);
        const juce::AudioBuffer<float> before (block);
        engine.process (block);
        EXPECT_TRUE (bitIdentical (block, before)) << "active " << c.active << " mix " << c.mix;
    }
}

TEST (ErosionEngine, ProcessesOnlyTheFirstTwoChannels)
{
    ErosionEngine engine;
    engine.prepare (48000.0);
    engine.setParameters (90.0f, 70.0f, 100.0f);
    engine.setActive (true);

    juce::AudioBuffer<float> block (3, 256);
    fillNoise (block, 11);
    const juce::AudioBuffer<float> before (block);
    engine.process (block);

    EXPECT_GT (maxAbsDifference (block, before, 0), 1.0e-3f);
    EXPECT_GT (maxAbsDifference (block, before, 1), 1.0e-3f);
    // Channel 2 must be exactly unchanged, not just close.
    EXPECT_EQ (maxAbsDifference (block, before, 2), 0.0f);
}

TEST (ErosionEngine, MonoBufferMatchesChannelZeroOfStereo)
{
    ErosionEngine mono, stereo;
    for (auto* e : { &mono, &stereo })
    {
        e->prepare (44100.0);
        e->setParameters (60.0f, 40.0f, 100.0f);
        e->setActive (true);
    }

    juce::AudioBuffer<float> stereoBlock (2, 300);
    fillNoise (stereoBlock, 5);
    juce::AudioBuffer<float> monoBlock (1, 300);
    // The mono buffer gets channel 0 of the stereo input only.
    monoBlock.copyFrom (0, 0, stereoBlock, 0, 0, 300);

    mono.process (monoBlock);
    stereo.process (stereoBlock);
    // Compared bitwise, so processing the second stereo channel must have no effect on channel 0's
    // result.
    EXPECT_EQ (std::memcmp (monoBlock.getReadPointer (0), stereoBlock.getReadPointer (0), 300 * sizeof (float)), 0);
}

TEST (ErosionEngine, PrepareClearsFollowersSoOutputRepeats)
{
    ErosionEngine engine;
    engine.prepare (48000.0);
    engine.setParameters (70.0f, 60.0f, 100.0f);
    engine.setActive (true);

    juce::AudioBuffer<float> input (2, 512);
    fillNoise (input, 9);

    juce::AudioBuffer<float> first (input);
    engine.process (first);
    juce::AudioBuffer<float> second (input);
    engine.process (second);
    EXPECT_FALSE (bitIdentical (first, second)) << "state should carry over between blocks";

    // Settings are applied again after prepare, in the same order as before the first block.
    engine.prepare (48000.0);
    engine.setParameters (70.0f, 60.0f, 100.0f);
    juce::AudioBuffer<float> afterPrepare (input);
    engine.process (afterPrepare);
    // Bit-identical to the first block, so after prepare the engine starts again from the state it
    // had before any processing.
    EXPECT_TRUE (bitIdentical (first, afterPrepare));
}
} // namespace
} // namespace talvor::test
