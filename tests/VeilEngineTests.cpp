/*
 * Checks VeilEngine against VeilReference, a loop that runs one frame at a time, across parameter
 * sets and sample rates. It also tests the engine's filter gain, damping and tempo-locked
 * oscillator directly. Each comparison feeds both sides the same seeded noise, sets the same tempo
 * and beat position before every block, and allows a difference of at most 5e-4. The reference
 * records the lowest and highest filter gains it used, which are held to the clamps 0.0015 and
 * 0.62. Every engine is prepared with its rate before anything else is called on it.
 */
#include "EngineReferences.h"
#include "TestSignals.h"
#include "engines/VeilEngine.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// The fields are passed in the same order to the engine and the reference.
struct VeilCase
{
    float cutoff, resonance, texture, motion, mix;
    double sampleRate;
};

class VeilMatchesFormulas : public ::testing::TestWithParam<VeilCase> {};

// The reference also records every filter coefficient it used: together with the comparison this
// shows the cutoffs stayed inside their clamps at every rate.
TEST_P (VeilMatchesFormulas, OutputFollowsReferenceLoop)
{
    const auto p = GetParam();
    VeilEngine engine;
    engine.prepare (p.sampleRate);
    engine.setParameters (p.cutoff, p.resonance, p.texture, p.motion, p.mix);
    engine.setActive (true);

    VeilReference ref (p.sampleRate);
    ref.setParameters (p.cutoff, p.resonance, p.texture, p.motion, p.mix);

    juce::AudioBuffer<float> block (2, 512);
    float worst = 0.0f;
    // At 120 BPM two beats pass each second, so a block advances 512/rate·2 beats, for example
    // about 0.0232 at 44100.
    double beat = 3.7;
    for (int b = 0; b < 40; ++b)
    {
        // The host re-locks the oscillator every block.
        beat += 512.0 / p.sampleRate * 2.0;
        engine.setTempo (120.0, beat);
        ref.setTempo (120.0, beat);

        // The seed changes with every block. Blocks 3, 13, 23 and 33 are at full scale to drive
        // the filters harder.
        fillNoise (block, (std::uint32_t) b + 21, b % 10 == 3 ? 1.0f : 0.3f);
        juce::AudioBuffer<float> expected (block);
        // The reference runs frame by frame on a copy, while the engine takes the whole block at
        // once.
        for (int i = 0; i < 512; ++i)
        {
            float frame[2] { expected.getSample (0, i), expected.getSample (1, i) };
            ref.processFrame (frame, 2);
            expected.setSample (0, i, frame[0]);
            expected.setSample (1, i, frame[1]);
        }
        engine.process (block);
        worst = std::max ({ worst, maxAbsDifference (block, expected, 0), maxAbsDifference (block, expected, 1) });
    }
    EXPECT_LT (worst, 5.0e-4f);
    EXPECT_GE (ref.lowestGain, 0.0015);
    EXPECT_LE (ref.highestGain, 0.62);
}

INSTANTIATE_TEST_SUITE_P (Settings, VeilMatchesFormulas,
                          ::testing::Values (VeilCase { 50, 50, 50, 50, 50, 44100 },
                                             VeilCase { 100, 100, 100, 100, 100, 22050 }, // highest cutoffs at the lowest rate
                                             VeilCase { 0, 0, 0, 0, 100, 192000 },        // lowest cutoffs at the highest rate
                                             VeilCase { 80, 95, 20, 70, 40, 96000 },
                                             VeilCase { 30, 10, 90, 0, 85, 48000 }));

TEST (VeilEngine, FilterCoefficientsStayInsideTheirClamps)
{
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        VeilEngine engine;
        engine.prepare (rate);
        for (const float cutoff : { 45.0f, 120.0f, 15000.0f, 18000.0f })
        {
            const float g = engine.filterGain (cutoff);
            EXPECT_GE (g, 0.0015f);
            EXPECT_LE (g, 0.62f);
            // The expected value is 2·sin(π·f/rate), clamped. At 45 Hz and 192000 this gives about
            // 0.00147, which is raised to 0.0015. At 18000 Hz and 22050 it gives about 1.09, which
            // is lowered to 0.62.
            EXPECT_NEAR (g, std::clamp (2.0 * std::sin (M_PI * cutoff / rate), 0.0015, 0.62), 1.0e-6) << rate << " Hz, " << cutoff;
        }
    }
    EXPECT_EQ (VeilEngine::filterDamping (0.1f), 1.75f);
    EXPECT_EQ (VeilEngine::filterDamping (100.0f), 0.18f);
}

TEST (VeilEngine, OscillatorRunsHalfToFiveAndAHalfCyclesPerBeat)
{
    struct Case { float motion; double cyclesPerBeat; };
    // The cases fit 0.5 plus motion·5/100 rounded with halves up. Motion 9.9 gives 0.495, which
    // rounds to 0, so 0.5. Motion 10 gives 0.5, which rounds to 1, so 1.5.
    for (const auto c : { Case { 0, 0.5 }, Case { 9.9f, 0.5 }, Case { 10, 1.5 }, Case { 50, 3.5 } /* 2.5 rounds up */, Case { 100, 5.5 } })
    {
        VeilEngine engine;
        engine.prepare (48000.0);
        engine.setTempo (90.0, 0.0);
        engine.setParameters (50, 50, 50, c.motion, 100);
        // The increment is beats per second times cycles per beat over the rate. At 90 BPM and 3.5
        // cycles, that is 1.5·3.5/48000.
        EXPECT_DOUBLE_EQ (engine.getPhaseIncrement(), 90.0 / 60.0 * c.cyclesPerBeat / 48000.0) << "motion " << c.motion;

        // Re-locked to the beat grid: phase = frac(cycles per beat * beat position), never negative.
        engine.setTempo (90.0, 3.3);
        // For example, 3.5·3.3 = 11.55, which leaves a phase of 0.55.
        EXPECT_NEAR (engine.getPhase(), std::fmod (c.cyclesPerBeat * 3.3, 1.0), 1e-12);
        engine.setTempo (90.0, -2.0);
        EXPECT_EQ (engine.getPhase(), 0.0);
    }
}

TEST (VeilEngine, MonoBufferProcessesChannelZeroWithoutTheOtherSide)
{
    VeilEngine engine;
    engine.prepare (44100.0);
    engine.setParameters (70, 60, 80, 40, 100);
    engine.setActive (true);
    VeilReference ref (44100.0);
    ref.setParameters (70, 60, 80, 40, 100);

    juce::AudioBuffer<float> block (1, 2048);
    fillNoise (block, 4, 0.6f);
    juce::AudioBuffer<float> expected (block);
    for (int i = 0; i < 2048; ++i)
        ref.processFrame (expected.getWritePointer (0, i), 1);
    engine.process (block);
    EXPECT_LT (maxAbsDifference (block, expected, 0), 5.0e-4f);
    // The second-channel slot of slow stayed at zero, so the mono run never wrote state for
    // channel 1.
    EXPECT_EQ (ref.slow[1], 0.0);
}
} // namespace
} // namespace talvor::test
