#include "CycleFixture.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
TEST (FractureCycle, FreshFractureDrawsTwentyValuesInOrder)
{
    for (const juce::int64 seed : { 1, 42, 987654321 })
    {
        CycleFixture f (seed);
        f.processor->triggerFracture();

        juce::Random reference (seed);
        const auto expected = replayFractureDraw (reference);
        const auto s = f.processor->getCurrentSettings();
        for (int i = 4; i < EngineSettings::numValues; ++i)
            EXPECT_EQ (s.values()[i], expected.values[i]) << "value " << i << " seed " << seed;
        EXPECT_EQ (s.mirrorMotion, 0.0f);
        EXPECT_EQ (s.mirrorCharacter, 0.0f);
        EXPECT_TRUE (s.valid);

        auto levelsOnly = s;
        computeLevels (levelsOnly);
        EXPECT_EQ (levelsOnly.erosionLevel, s.erosionLevel);
        EXPECT_EQ (levelsOnly.mirrorLevel, s.mirrorLevel);

        EXPECT_EQ (f.processor->getCycleState(), CycleState::liminal);
        EXPECT_FALSE (f.processor->isFromArchive());
        EXPECT_EQ (f.processor->getCurrentRemnantIndex(), -1);

        // Exactly 20 draws: the keeper's draw is the generator's 21st value.
        f.processor->triggerOffer();
        bool verdict = false;
        f.processor->onKeeperDecision = [&] (bool preserved) { verdict = preserved; };
        f.advance (2600);
        EXPECT_EQ (verdict, 0.5f > std::min (reference.nextFloat(), 0.9999999f));
    }
}

TEST (FractureCycle, PitchShiftIsAlwaysAWholeOctaveStep)
{
    CycleFixture f (7);
    for (int i = 0; i < 60; ++i)
    {
        f.processor->triggerFracture();
        const float p = f.processor->getCurrentSettings().scatterPitchShift;
        EXPECT_TRUE (p == 0.0f || p == 25.0f || p == 50.0f || p == 75.0f || p == 100.0f) << p;
    }
}

TEST (FractureCycle, HostParameterFracturesOnRisingEdgesOnly)
{
    CycleFixture f;
    auto* fracture = f.processor->getFractureParam();
    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (1.0f);
    f.processBlock();
    const auto first = f.processor->getCurrentSettings();
    EXPECT_EQ (f.processor->getCycleState(), CycleState::liminal);

    f.processBlock(); // held on: nothing more
    EXPECT_EQ (std::memcmp (first.values(), f.processor->getCurrentSettings().values(), sizeof (float) * 26), 0);

    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (0.0f);
    f.processBlock();
    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (1.0f);
    f.processBlock();
    EXPECT_NE (std::memcmp (first.values(), f.processor->getCurrentSettings().values(), sizeof (float) * 26), 0);
}

TEST (FractureCycle, OfferIsDryWhileTheKeeperDecidesAndVerdictComesAfter2600ms)
{
    for (const bool preserve : { true, false })
    {
        CycleFixture f (seedForVerdict (preserve));
        int verdicts = 0;
        bool lastVerdict = ! preserve;
        f.processor->onKeeperDecision = [&] (bool p) { ++verdicts; lastVerdict = p; };

        f.processor->triggerFracture();
        f.processBlock();
        f.processor->triggerOffer();
        EXPECT_EQ (f.processor->getCycleState(), CycleState::deciding);

        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, 99);
        const juce::AudioBuffer<float> dry (buffer);
        juce::MidiBuffer midi;
        f.processor->processBlock (buffer, midi);
        EXPECT_TRUE (bitIdentical (buffer, dry)) << "deciding passes the input";

        f.advance (2599);
        EXPECT_EQ (verdicts, 0);
        f.advance (1);
        ASSERT_EQ (verdicts, 1);
        EXPECT_EQ (lastVerdict, preserve);
        EXPECT_TRUE (f.processor->isInCooldown());

        const auto archive = f.processor->getArchiveSnapshot();
        if (preserve)
        {
            ASSERT_EQ (archive.size(), 1u);
            EXPECT_EQ (f.processor->getCycleState(), CycleState::liminal);
            EXPECT_TRUE (f.processor->isFromArchive());
            EXPECT_EQ (f.processor->getCurrentRemnantIndex(), 0);
            EXPECT_EQ (f.processor->getKeeperBias(), -1);
            EXPECT_TRUE (f.files.archive.existsAsFile()) << "a preserved remnant is saved at once";
            EXPECT_TRUE (archive[0].date.isNotEmpty() && archive[0].time.isNotEmpty());
        }
        else
        {
            EXPECT_TRUE (archive.empty());
            EXPECT_EQ (f.processor->getCycleState(), CycleState::idle);
            EXPECT_FALSE (f.processor->getCurrentSettings().valid);
            EXPECT_EQ (f.processor->getKeeperBias(), 1);
            fillNoise (buffer, 100);
            const juce::AudioBuffer<float> dry2 (buffer);
            f.processor->processBlock (buffer, midi);
            EXPECT_TRUE (bitIdentical (buffer, dry2)) << "a lost result leaves the sound dry";
        }
    }
}

TEST (FractureCycle, CooldownRefusesFracturesFor2300ms)
{
    CycleFixture f (seedForVerdict (false));
    int stateCalls = 0;
    f.processor->onStateChanged = [&] { ++stateCalls; };
    f.processor->triggerFracture();
    f.processor->triggerOffer();
    f.advance (2600);
    ASSERT_EQ (f.processor->getCycleState(), CycleState::idle);

    f.clock.advance (2299);
    f.processor->triggerFracture();
    EXPECT_EQ (f.processor->getCycleState(), CycleState::idle) << "still cooling down";

    // Once the clock passes the end, a fracture is accepted even before the cooldown's own end runs.
    f.clock.advance (1);
    f.processor->triggerFracture();
    EXPECT_EQ (f.processor->getCycleState(), CycleState::liminal);
    EXPECT_FALSE (f.processor->isInCooldown());
    const int before = stateCalls;
    f.processor->drainNotifications();
    EXPECT_GT (stateCalls, before);
}

TEST (FractureCycle, KeeperOddsMoveAgainstTheRunOfLuck)
{
    const juce::int64 seed = 2024;
    CycleFixture f (seed);
    juce::Random reference (seed);
    int bias = 0;
    bool verdict = false;
    f.processor->onKeeperDecision = [&] (bool p) { verdict = p; };

    for (int round = 0; round < 40; ++round)
    {
        f.processor->triggerFracture();
        replayFractureDraw (reference);
        ASSERT_EQ (f.processor->getCycleState(), CycleState::liminal);
        f.processor->triggerOffer();
        f.advance (2600);

        const float p = std::clamp ((float) bias * 0.105f + 0.5f, 0.18f, 0.82f);
        const bool expected = p > std::min (reference.nextFloat(), 0.9999999f);
        ASSERT_EQ (verdict, expected) << "round " << round << " bias " << bias;
        bias = std::clamp (bias + (expected ? -1 : 1), -3, 3);
        ASSERT_EQ (f.processor->getKeeperBias(), bias);
        f.advance (2300);
        ASSERT_FALSE (f.processor->isInCooldown());
    }
}

TEST (FractureCycle, RecalledRemnantCannotBeOfferedAgain)
{
    CycleFixture f (seedForVerdict (true));
    f.processor->triggerFracture();
    f.processor->triggerOffer();
    f.advance (2600);
    f.advance (2300);
    ASSERT_TRUE (f.processor->isFromArchive());

    f.processor->loadRemnant (0);
    f.processor->triggerOffer();
    EXPECT_EQ (f.processor->getCycleState(), CycleState::liminal);
}

} // namespace
} // namespace talvor::test
