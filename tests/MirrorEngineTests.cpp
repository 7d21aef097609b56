#include "EngineReferences.h"
#include "TestSignals.h"
#include "engines/MirrorEngine.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
struct MirrorCase
{
    const char* name;
    float space, decay, shimmer, reverse, mix;
    double sampleRate;
    int channels;
    bool sidechain;
    double seconds;
};

void PrintTo (const MirrorCase& c, std::ostream* os) { *os << c.name; }

class MirrorMatchesFormulas : public ::testing::TestWithParam<MirrorCase> {};

TEST_P (MirrorMatchesFormulas, OutputFollowsReferenceLoop)
{
    const auto p = GetParam();
    MirrorEngine engine;
    engine.prepare (p.sampleRate);
    engine.setParameters (p.space, p.decay, p.shimmer, p.reverse, p.mix);
    engine.setActive (true);
    engine.setTempo (128.0);

    MirrorReference ref (p.sampleRate);
    ref.setParameters (p.space, p.decay, p.shimmer, p.reverse, p.mix);
    ref.setTempo (128.0);
    ASSERT_EQ (engine.getSegmentLength(), ref.segmentLength);
    ASSERT_EQ (engine.getReadOffset(), ref.readOffset);

    const int blockSize = 512;
    const int blocks = (int) (p.sampleRate * p.seconds) / blockSize;
    juce::AudioBuffer<float> block (p.channels, blockSize);
    juce::AudioBuffer<float> side (2, blockSize);
    float worst = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        // Bursts, so the envelope, the ducking and the reversed segments all move.
        fillNoise (block, (std::uint32_t) b + 40, (b / 8) % 2 == 0 ? 0.8f : 0.05f);
        fillNoise (side, (std::uint32_t) b + 900, (b / 5) % 2 == 0 ? 0.9f : 0.0f);
        juce::AudioBuffer<float> expected (block);
        for (int i = 0; i < blockSize; ++i)
        {
            float frame[2] { expected.getSample (0, i), p.channels > 1 ? expected.getSample (1, i) : 0.0f };
            const float sideFrame[2] { side.getSample (0, i), side.getSample (1, i) };
            ref.processFrame (frame, p.channels > 1, p.sidechain ? sideFrame : nullptr);
            for (int c = 0; c < p.channels; ++c)
                expected.setSample (c, i, frame[c]);
        }
        engine.process (block, p.sidechain ? &side : nullptr);
        for (int c = 0; c < p.channels; ++c)
            worst = std::max (worst, maxAbsDifference (block, expected, c));
    }
    EXPECT_LT (worst, 2.0e-4f);
}

// The long cases run past several segments and past the longest read-back of the reversed layer.
INSTANTIATE_TEST_SUITE_P (Settings, MirrorMatchesFormulas,
    ::testing::Values (MirrorCase { "centre", 50, 50, 50, 50, 100, 44100, 2, false, 7.0 },
                       MirrorCase { "widestWithSidechain", 100, 100, 100, 100, 100, 22050, 2, true, 12.0 },
                       MirrorCase { "dryColourless", 0, 0, 0, 0, 30, 48000, 2, true, 4.0 },
                       MirrorCase { "mono", 30, 70, 40, 90, 90, 48000, 1, true, 4.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MirrorEngine, ReleaseFollowsTheBeatWithTempoClampedToTwentyToThreeHundred)
{
    struct Case { double bpm, releaseBpm; };
    for (const auto c : { Case { 120, 120 }, Case { 10, 20 }, Case { 400, 300 } })
    {
        MirrorEngine engine;
        engine.prepare (48000.0);
        engine.setTempo (c.bpm);
        EXPECT_EQ (engine.getTempo(), c.bpm) << "the stored tempo keeps the host's value";
        // After one beat the release has closed 95 % of a step: coefficient^beat = 0.05.
        const double beat = 60.0 / c.releaseBpm * 48000.0;
        EXPECT_NEAR (std::pow ((double) engine.getRelease(), beat), 0.05, 0.002) << c.bpm;
        EXPECT_NEAR (std::pow ((double) engine.getAttack(), 480.0), 0.05, 0.002);
    }
}

TEST (MirrorEngine, LoudSidechainDucksToTheFloorAndTheGainRelaxesWithoutIt)
{
    MirrorEngine engine;
    engine.prepare (48000.0);
    engine.setParameters (40, 100, 0, 0, 100);
    engine.setActive (true);

    // A full-scale square on the sidechain.
    juce::AudioBuffer<float> block (2, 512), side (2, 512);
    side.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            side.setSample (c, i, (i % 2 == 0) ? 1.0f : -1.0f);
    for (int b = 0; b < 40; ++b)
    {
        fillNoise (block, (std::uint32_t) b, 0.5f);
        engine.process (block, &side);
    }
    // duckDepth = 0.8 * 0.42 + 0.7 + 1 * 0.18 = 1.216, so the target is below zero: the state goes
    // under 0.18 and only the applied gain stops there (checked against the formulas above).
    const float ducked = engine.getDuckGain (0);
    EXPECT_LT (ducked, 0.18f);

    // Without a sidechain: 1 - g moves by 0.999 per sample.
    block.clear();
    engine.process (block, nullptr);
    EXPECT_NEAR (engine.getDuckGain (0), 1.0 - (1.0 - ducked) * std::pow (0.999, 512), 1.0e-4);
    const juce::AudioBuffer<float> shortSide (2, 100);
    engine.process (block, &shortSide); // shorter than the block: the last 412 samples relax
    EXPECT_LT (engine.getDuckGain (1), 1.0f);
}

TEST (MirrorEngine, ReversedLayerReadsEachSegmentBackwardsFromCapturedAudio)
{
    // The output comparison above checks the engine against the same schedule written separately;
    // here the schedule itself: one sample further back for every sample forward (backwards at the
    // original speed), starting more than a fade behind the newest sample, never older than the
    // capture keeps, at every space and rate.
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
        for (const float space : { 0.0f, 43.0f, 100.0f })
        {
            MirrorEngine engine;
            engine.prepare (rate);
            engine.setParameters (space, 50, 50, 100, 100);
            const int segment = engine.getSegmentLength();
            EXPECT_GT (engine.reversedReadAge (0), engine.getFadeLength());
            for (const int p : { 0, 1, segment / 2, segment - 2 })
            {
                // age grows by 2 per sample while the write head moves by 1: the read index moves back by 1.
                EXPECT_EQ (engine.reversedReadAge (p + 1) - engine.reversedReadAge (p), 2);
            }
            EXPECT_EQ (engine.reversedReadAge (segment - 1), engine.getReadOffset() + segment - 1);
            EXPECT_LT (engine.reversedReadAge (segment - 1), engine.getCaptureLength()) << rate << " Hz, space " << space;
        }
}
} // namespace
} // namespace talvor::test
