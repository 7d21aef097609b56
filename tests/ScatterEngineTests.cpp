#include "EngineReferences.h"
#include "TestSignals.h"
#include "engines/ScatterEngine.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
struct ScatterCase
{
    const char* name;
    float size, density, spray, pitch, formant, rupture, mix;
    double sampleRate, bpm;
    int channels;
    bool fillSlots = false;
};

void PrintTo (const ScatterCase& c, std::ostream* os) { *os << c.name; }

class ScatterMatchesFormulas : public ::testing::TestWithParam<ScatterCase> {};

// Two seconds of grains, seeded identically in the engine and in a loop written from the formulas.
TEST_P (ScatterMatchesFormulas, OutputFollowsReferenceLoop)
{
    const auto p = GetParam();
    constexpr juce::int64 seed = 0x5eed;

    ScatterEngine engine;
    engine.prepare (p.sampleRate);
    engine.setRandomSeed (seed);
    engine.setTempo (p.bpm);
    engine.setParameters (p.size, p.density, p.spray, p.pitch, p.formant, p.rupture, p.mix);
    engine.setActive (true);

    ScatterReference ref (p.sampleRate, seed);
    ref.bpm = p.bpm;
    ref.setParameters (p.size, p.density, p.spray, p.pitch, p.formant, p.rupture, p.mix);

    if (p.fillSlots)
    {
        // Every slot busy from the start: the spawns that fall due meanwhile must be skipped,
        // drawing nothing, and the clock must still drop by one interval each time.
        engine.fillFreeGrainSlots();
        for (int i = 0; i < ScatterEngine::maxGrains; ++i)
            ref.spawn();
    }

    const int blockSize = 480;
    const int blocks = (int) (p.sampleRate * 2.0) / blockSize;
    juce::AudioBuffer<float> block (p.channels, blockSize);
    float worst = 0.0f;
    int mostGrains = 0;
    for (int b = 0; b < blocks; ++b)
    {
        fillNoise (block, (std::uint32_t) b + 1, 0.7f);
        juce::AudioBuffer<float> expected (block);
        for (int i = 0; i < blockSize; ++i)
            ref.processSample (*expected.getWritePointer (0, i), p.channels > 1 ? expected.getWritePointer (1, i) : nullptr);

        engine.process (block);
        for (int c = 0; c < p.channels; ++c)
            worst = std::max (worst, maxAbsDifference (block, expected, c));

        int busy = 0;
        for (const auto& g : engine.getGrains())
            busy += g.active ? 1 : 0;
        mostGrains = std::max (mostGrains, busy);
    }
    EXPECT_LT (worst, 1.0e-4f);
    EXPECT_GT (ref.draws, 20 + (p.fillSlots ? 64 * 5 : 0)) << "the case should spawn grains";
    if (p.fillSlots)
    {
        EXPECT_EQ (mostGrains, ScatterEngine::maxGrains);
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, ScatterMatchesFormulas,
    ::testing::Values (ScatterCase { "centre", 50, 50, 50, 50, 50, 50, 100, 48000, 120, 2 },
                       ScatterCase { "quarterSpeedNoRupture", 20, 70, 10, 0, 0, 0, 80, 44100, 97, 2 },
                       ScatterCase { "fourTimesHardRupture", 80, 30, 90, 100, 100, 100, 100, 96000, 140, 2 },
                       ScatterCase { "allSlotsBusy", 100, 100, 100, 75, 60, 40, 100, 44100, 60, 2, true },
                       ScatterCase { "mono", 35, 80, 40, 25, 30, 70, 60, 22050, 174, 1 },
                       // Short slow grains close behind the write head: they read samples captured
                       // earlier in the same block.
                       ScatterCase { "quarterSpeedCloseBehind", 0, 100, 0, 0, 0, 0, 100, 8000, 120, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ScatterEngine, PitchRatiosAreWholeOctaves)
{
    // Halves round away from zero: 12.5 is -1.5 octaves, so -2.
    struct Case { float pitch; float ratio; };
    for (const auto c : { Case { 0, 0.25f }, Case { 12.5f, 0.25f }, Case { 12.6f, 0.5f }, Case { 37.5f, 0.5f }, Case { 50, 1 },
                          Case { 62.5f, 2 }, Case { 87.5f, 4 }, Case { 100, 4 } })
    {
        ScatterEngine engine;
        engine.prepare (48000.0);
        engine.setParameters (50, 50, 50, c.pitch, 50, 50, 100);
        EXPECT_EQ (engine.getPitchRatio(), c.ratio) << "pitchShift " << c.pitch;
    }
}

TEST (ScatterEngine, GrainSizeAndIntervalSnapTowardsNoteValues)
{
    // At 120 bpm and 48 kHz a beat is 24000 samples. grainSize 0 gives 1200 free samples (nearest
    // note 1/8 beat = 3000); density 100 gives 750 free samples between spawns (nearest 1/16 = 1500).
    ScatterEngine engine;
    engine.prepare (48000.0);
    engine.setTempo (120.0);
    engine.setParameters (0, 100, 0, 50, 0, 0, 100);
    const float sync = 0.18f;
    EXPECT_NEAR (engine.getGrainSize(), 3000.0f * sync + 1200.0f * (1 - sync), 0.01f);
    EXPECT_NEAR (engine.getSpawnInterval(), 1500.0f * sync + 750.0f * (1 - sync), 0.01f);

    // Formant 100 raises the pull to 0.42; a tempo change re-snaps without new settings.
    engine.setParameters (0, 100, 0, 50, 100, 0, 100);
    engine.setTempo (60.0);
    EXPECT_NEAR (engine.getGrainSize(), 6000.0f * 0.42f + 1200.0f * 0.58f, 0.01f);
    engine.setTempo (-5.0); // ignored
    EXPECT_NEAR (engine.getGrainSize(), 6000.0f * 0.42f + 1200.0f * 0.58f, 0.01f);
}

TEST (ScatterEngine, BackwardsGrainStartsOneFadeBehindTheWriteHead)
{
    // spray 0 still leaves 8 % of the capture as range; find a backwards grain and check it reads
    // towards older audio from writeIndex - fadeLength - range * u6.
    ScatterEngine engine;
    engine.prepare (48000.0);
    engine.setRandomSeed (99);
    engine.setParameters (10, 100, 0, 50, 100, 100, 100);
    engine.setActive (true);

    juce::AudioBuffer<float> block (2, 1);
    bool found = false;
    for (int i = 0; i < 48000 && ! found; ++i)
    {
        block.clear();
        engine.process (block);
        for (const auto& g : engine.getGrains())
            if (g.active && g.age == 1 && g.increment < 0.0f)
            {
                // After one sample: position = start - 1, start <= writeIndex - fade (writeIndex == i).
                const float start = g.position + 1.0f;
                EXPECT_LE (start, (float) (i - engine.getFadeLength()));
                EXPECT_GE (start, (float) (i - engine.getFadeLength()) - 0.08f * (float) (engine.getCaptureLength() - g.length - 1) - 1.0f);
                EXPECT_EQ (g.increment, -1.0f);
                found = true;
            }
    }
    EXPECT_TRUE (found);
}
} // namespace
} // namespace talvor::test
