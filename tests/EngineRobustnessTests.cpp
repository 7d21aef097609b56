/*
 * Checks properties that must hold for all four engines. A buffer must stay bit-for-bit unchanged
 * when the engine is inactive, unprepared or at zero or negative mix. Only the first two channels
 * may be written. Output must stay finite under full-scale noise at each rate and setting, and
 * after NaN or infinite input. makeEngine hides each engine behind AnyEngine's std::function
 * members, whose lambdas hold the engine by shared_ptr so it lives as long as the copied
 * AnyEngine. A second group compares tanhInPlace with std::tanh by distance in units in the last
 * place.
 */
#include "TestSignals.h"
#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VectorMath.h"
#include "engines/VeilEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace talvor::test
{
namespace
{
// One engine behind a common face, so each property is checked for all four by one test.
struct AnyEngine
{
    std::function<void (double)> prepare;
    std::function<void (float)> setAll;   // every setting to the same percentage
    std::function<void (float)> setMix;
    std::function<void (bool)> setActive;
    std::function<void (juce::AudioBuffer<float>&)> process;
};

// Indices 0, 1 and 2 give Erosion, Scatter and Veil, and any other index gives Mirror. setMix
// keeps every other setting at fixed middle values, so that only the mix changes between cases.
AnyEngine makeEngine (int index)
{
    AnyEngine a;
    switch (index)
    {
        case 0:
        {
            auto e = std::make_shared<ErosionEngine>();
            a.prepare = [e] (double r) { e->prepare (r); };
            a.setAll = [e] (float v) { e->setParameters (v, v, v); };
            a.setMix = [e] (float m) { e->setParameters (60, 40, m); };
            a.setActive = [e] (bool on) { e->setActive (on); };
            a.process = [e] (auto& b) { e->process (b); };
            break;
        }
        case 1:
        {
            auto e = std::make_shared<ScatterEngine>();
            // A fixed seed, so each run of a test feeds Scatter the same random sequence.
            e->setRandomSeed (7);
            a.prepare = [e] (double r) { e->prepare (r); };
            a.setAll = [e] (float v) { e->setParameters (v, v, v, v, v, v, v); };
            a.setMix = [e] (float m) { e->setParameters (60, 90, 40, 70, 30, 80, m); };
            a.setActive = [e] (bool on) { e->setActive (on); };
            a.process = [e] (auto& b) { e->process (b); };
            break;
        }
        case 2:
        {
            auto e = std::make_shared<VeilEngine>();
            a.prepare = [e] (double r) { e->prepare (r); };
            a.setAll = [e] (float v) { e->setParameters (v, v, v, v, v); };
            a.setMix = [e] (float m) { e->setParameters (60, 90, 40, 70, m); };
            a.setActive = [e] (bool on) { e->setActive (on); };
            a.process = [e] (auto& b) { e->process (b); };
            break;
        }
        default:
        {
            auto e = std::make_shared<MirrorEngine>();
            // Mirror's process takes a second buffer. This 2×4096 noise buffer (seed 77) is
            // captured by the process lambda together with the engine, so it outlives makeEngine.
            auto side = std::make_shared<juce::AudioBuffer<float>> (2, 4096);
            fillNoise (*side, 77, 1.0f);
            a.prepare = [e] (double r) { e->prepare (r); };
            a.setAll = [e] (float v) { e->setParameters (v, v, v, v, v); };
            a.setMix = [e] (float m) { e->setParameters (60, 90, 40, 70, m); };
            a.setActive = [e] (bool on) { e->setActive (on); };
            a.process = [e, side] (auto& b) { e->process (b, side.get()); };
            break;
        }
    }
    return a;
}

// Ordered to match makeEngine's indices, for failure messages.
constexpr const char* engineNames[] { "Erosion", "Scatter", "Veil", "Mirror" };

TEST (Engines, LeaveTheBufferUntouchedWhenInactiveUnpreparedOrDry)
{
    struct Case { const char* what; bool prepare, active; float mix; };
    // Four cases per engine, sixteen in all, less the unprepared ones skipped below; the negative
    // mix must count as dry, like zero.
    for (int index = 0; index < 4; ++index)
        for (const auto c : { Case { "inactive", true, false, 100 }, Case { "zero mix", true, true, 0 },
                              Case { "negative mix", true, true, -10 }, Case { "unprepared", false, true, 100 } })
        {
            // Erosion and Veil have no buffers to prepare and run from their defaults.
            if (! c.prepare && (index == 0 || index == 2))
                continue;
            auto engine = makeEngine (index);
            if (c.prepare)
                engine.prepare (48000.0);
            engine.setMix (c.mix);
            engine.setActive (c.active);

            juce::AudioBuffer<float> block (2, 512);
            fillNoise (block, 12);
            const juce::AudioBuffer<float> before (block);
            // Three calls, so that state left by one call cannot alter a later block unnoticed.
            for (int b = 0; b < 3; ++b)
                engine.process (block);
            EXPECT_TRUE (bitIdentical (block, before)) << engineNames[index] << ": " << c.what;
        }
}

TEST (Engines, MonoBuffersWriteOnlyTheirOneChannelAndProcessingStopsAtTwo)
{
    for (int index = 0; index < 4; ++index)
    {
        auto engine = makeEngine (index);
        engine.prepare (44100.0);
        engine.setMix (100);
        engine.setActive (true);

        // Three channels: channel 0 must change by more than 1e-3, and channel 2 must come back
        // exactly as it went in.
        juce::AudioBuffer<float> block (3, 4096);
        fillNoise (block, 31, 0.8f);
        const juce::AudioBuffer<float> before (block);
        engine.process (block);
        EXPECT_GT (maxAbsDifference (block, before, 0), 1.0e-3f) << engineNames[index];
        EXPECT_EQ (maxAbsDifference (block, before, 2), 0.0f) << engineNames[index];

        // A one-channel buffer must be handled without touching a missing second channel; only
        // finiteness is checked here.
        juce::AudioBuffer<float> mono (1, 4096);
        fillNoise (mono, 31, 0.8f);
        engine.process (mono);
        EXPECT_TRUE (allFinite (mono)) << engineNames[index];
    }
}

// Full-scale noise at every rate the plug-in meets, with the settings at both ends and between.
struct FiniteCase { double sampleRate; float setting; };

class EnginesStayFinite : public ::testing::TestWithParam<FiniteCase> {};

TEST_P (EnginesStayFinite, UnderFullScaleNoise)
{
    const auto p = GetParam();
    for (int index = 0; index < 4; ++index)
    {
        auto engine = makeEngine (index);
        engine.prepare (p.sampleRate);
        engine.setAll (p.setting);
        engine.setActive (true);

        juce::AudioBuffer<float> block (2, 1024);
        // About 0.75 s of audio in whole blocks, e.g. 48000 × 0.75 = 36000, and 36000 / 1024 gives
        // 35 blocks; at 22050 Hz the cast gives 16537, then 16 blocks.
        const int blocks = (int) (p.sampleRate * 0.75) / 1024;
        for (int b = 0; b < blocks; ++b)
        {
            // A new seed per block gives fresh noise each time; ASSERT stops at the first block
            // that goes non-finite.
            fillNoise (block, (std::uint32_t) b + 5, 1.0f);
            engine.process (block);
            ASSERT_TRUE (allFinite (block)) << engineNames[index] << " at " << p.sampleRate << " Hz, setting " << p.setting << ", block " << b;
        }
    }
}

// Five rates times three settings give fifteen instances.
INSTANTIATE_TEST_SUITE_P (RatesAndSettings, EnginesStayFinite,
                          ::testing::ValuesIn ([] {
                              std::vector<FiniteCase> cases;
                              for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
                                  for (const float setting : { 0.0f, 37.0f, 100.0f })
                                      cases.push_back ({ rate, setting });
                              return cases;
                          }()));

TEST (Engines, RecoverFromNonFiniteInputWithinOneBlock)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (int index = 0; index < 4; ++index)
        for (const float bad : { nan, inf, -inf })
        {
            auto engine = makeEngine (index);
            engine.prepare (48000.0);
            engine.setMix (100);
            engine.setActive (true);

            juce::AudioBuffer<float> block (2, 512);
            fillNoise (block, 1, 0.5f);
            engine.process (block);

            fillNoise (block, 2, 0.5f);
            // One bad sample per channel, at different positions, so each channel's state is hit
            // separately.
            block.setSample (0, 100, bad);
            block.setSample (1, 300, bad);
            engine.process (block);

            // Five seconds of clean input, longer than any capture or delay line holds a sample.
            for (int b = 0; b < 480; ++b)
            {
                // Seeds start at 3, so this input differs from the two blocks fed above.
                fillNoise (block, (std::uint32_t) b + 3, 0.5f);
                engine.process (block);
                ASSERT_TRUE (allFinite (block)) << engineNames[index] << " with " << bad << ", block " << b;
            }
        }
}
} // namespace
} // namespace talvor::test

namespace talvor::test
{
namespace
{
// Reinterprets each float's bits as a 32-bit integer. For two floats of the same sign, the integer
// difference counts the representable floats between them and cannot overflow. When the signs
// differ, only +0 and -0 compare equal and give 0; any other pair gives the largest int, so the
// test fails.
int ulpDistance (float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof ia);
    std::memcpy (&ib, &b, sizeof ib);
    if ((ia < 0) != (ib < 0))
        return a == b ? 0 : std::numeric_limits<int>::max();
    return std::abs (ia - ib);
}
} // namespace

TEST (VectorMath, TanhStaysWithinFourUlpOfTheStandardLibrary)
{
    // Every length up to a few lanes, so the tail path is covered, and values from denormal-small
    // to saturated, including the non-finite ones the engines may meet.
    std::vector<float> values;
    // Steps by a factor of 1.07 from 1e-30 to 30, roughly a thousand magnitudes, each paired with
    // its negative.
    for (float v = 1.0e-30f; v < 30.0f; v *= 1.07f)
        values.insert (values.end(), { v, -v });
    values.insert (values.end(), { 0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() });

    // Short lengths first, then the whole list, so both short runs and long ones go through
    // tanhInPlace.
    for (int count : { 1, 2, 3, 4, 5, 7, (int) values.size() })
    {
        std::vector<float> computed (values.begin(), values.begin() + count);
        tanhInPlace (computed.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_LE (ulpDistance (computed[(size_t) i], std::tanh (values[(size_t) i])), 4) << "tanh(" << values[(size_t) i] << ")";
    }

    // NaN is checked alone, since a distance in units in the last place says nothing useful for
    // it; it only has to stay NaN.
    float nan = std::numeric_limits<float>::quiet_NaN();
    tanhInPlace (&nan, 1);
    EXPECT_TRUE (std::isnan (nan));
}
} // namespace talvor::test
