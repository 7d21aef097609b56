/*
 * Tests of the fracture, offer and keeper cycle, run through a fixture with a seeded generator and
 * a hand-moved clock. Each test triggers fractures and offers, then advances time to reach the
 * keeper's verdict and the cooldown. Drawn settings and verdicts are checked against a
 * juce::Random replayed from the same seed, so the order of draws is part of what is tested. The
 * last tests drive FractureCycle directly through FakeCycleHost, with the state lock held around
 * each call whose name ends in Locked.
 */
#include "ArchiveFixture.h"
#include "processor/FractureCycle.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
TEST (FractureCycle, FreshFractureDrawsTwentyValuesInOrder)
{
    // Several seeds, so the match with the replayed draw does not hold by chance for one value.
    for (const juce::int64 seed : { 1, 42, 987654321 })
    {
        CycleFixture f (seed);
        f.processor->instance().triggerFracture();

        juce::Random reference (seed);
        const auto expected = replayFractureDraw (reference);
        const auto s = f.processor->instance().getCurrentSettings();
        // Only values from index 4 onward are compared with the replayed draw.
        for (int i = 4; i < EngineSettings::numValues; ++i)
            EXPECT_EQ (s.values()[i], expected.values[i]) << "value " << i << " seed " << seed;
        EXPECT_EQ (s.mirrorMotion, 0.0f);
        EXPECT_EQ (s.mirrorCharacter, 0.0f);
        EXPECT_TRUE (s.valid);

        // Recomputing the levels from the drawn values must reproduce the levels the fracture
        // stored.
        auto levelsOnly = s;
        computeLevels (levelsOnly);
        EXPECT_EQ (levelsOnly.erosionLevel, s.erosionLevel);
        EXPECT_EQ (levelsOnly.mirrorLevel, s.mirrorLevel);

        EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
        EXPECT_FALSE (f.processor->instance().isFromArchive());
        EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), -1);

        // Exactly 20 draws: the keeper's draw is the generator's 21st value.
        f.processor->instance().triggerOffer();
        bool verdict = false;
        f.processor->instance().getNotifications().onKeeperDecision = [&] (bool preserved) { verdict = preserved; };
        f.advance (2600);
        // With keeper bias 0, the result is preserved when 0.5 exceeds the generator's next float,
        // capped just below 1.
        EXPECT_EQ (verdict, 0.5f > std::min (reference.nextFloat(), 0.9999999f));
    }
}

TEST (FractureCycle, PitchShiftIsAlwaysAWholeOctaveStep)
{
    CycleFixture f (7);
    // Sixty fractures on one seed sample the pitch choice widely; every result must be one of five
    // steps, 25 apart.
    for (int i = 0; i < 60; ++i)
    {
        f.processor->instance().triggerFracture();
        const float p = f.processor->instance().getCurrentSettings().scatterPitchShift;
        EXPECT_TRUE (p == 0.0f || p == 25.0f || p == 50.0f || p == 75.0f || p == 100.0f) << p;
    }
}

TEST (FractureCycle, HostParameterFracturesOnRisingEdgesOnly)
{
    CycleFixture f;
    auto* fracture = f.processor->instance().getHostParameters().fracture;
    // The parameter is set to 1 before the first block, so that block sees a rising edge.
    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (1.0f);
    f.processBlock();
    const auto first = f.processor->instance().getCurrentSettings();
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);

    f.processBlock(); // held on: nothing more
    // The 26 settings floats are compared byte for byte. An unchanged result proves that a
    // parameter held at 1 draws no second fracture.
    EXPECT_EQ (std::memcmp (first.values(), f.processor->instance().getCurrentSettings().values(), sizeof (float) * 26), 0);

    // Dropping to 0 for one block re-arms the edge, so the next 1 fractures again.
    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (0.0f);
    f.processBlock();
    static_cast<juce::AudioProcessorParameter*> (fracture)->setValue (1.0f);
    f.processBlock();
    EXPECT_NE (std::memcmp (first.values(), f.processor->instance().getCurrentSettings().values(), sizeof (float) * 26), 0);
}

TEST (FractureCycle, OfferIsDryWhileTheKeeperDecidesAndVerdictComesAfter2600ms)
{
    for (const bool preserve : { true, false })
    {
        // seedForVerdict picks a seed whose verdict draw gives the wanted outcome.
        CycleFixture f (seedForVerdict (preserve));
        int verdicts = 0;
        // Starting from the opposite value means the check below fails unless a verdict actually
        // arrived.
        bool lastVerdict = ! preserve;
        f.processor->instance().getNotifications().onKeeperDecision = [&] (bool p) { ++verdicts; lastVerdict = p; };

        f.processor->instance().triggerFracture();
        f.processBlock();
        f.processor->instance().triggerOffer();
        EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::deciding);

        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, 99);
        // The copy of the input is the reference for the bit-for-bit check while deciding.
        const juce::AudioBuffer<float> dry (buffer);
        juce::MidiBuffer midi;
        f.processor->processBlock (buffer, midi);
        EXPECT_TRUE (bitIdentical (buffer, dry)) << "deciding passes the input";

        // At 2599 ms the verdict is still pending; the next millisecond must deliver exactly one.
        f.advance (2599);
        EXPECT_EQ (verdicts, 0);
        f.advance (1);
        ASSERT_EQ (verdicts, 1);
        EXPECT_EQ (lastVerdict, preserve);
        EXPECT_TRUE (f.processor->instance().isInCooldown());

        const auto archive = f.processor->instance().getArchive().snapshot();
        if (preserve)
        {
            ASSERT_EQ (archive.size(), 1u);
            EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
            EXPECT_TRUE (f.processor->instance().isFromArchive());
            EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), 0);
            // A preserved verdict moves the keeper bias to -1, and a loss (below) moves it to +1.
            EXPECT_EQ (f.processor->instance().getKeeperBias(), -1);
            // The save is forced here, so the file check on the next line does not depend on
            // timing.
            EXPECT_TRUE (f.processor->instance().getArchive().flush());
            EXPECT_TRUE (f.files.archive.existsAsFile()) << "a preserved remnant is saved";
            EXPECT_TRUE (archive[0].date.isNotEmpty() && archive[0].time.isNotEmpty());
        }
        else
        {
            EXPECT_TRUE (archive.empty());
            EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::idle);
            EXPECT_FALSE (f.processor->instance().getCurrentSettings().valid);
            // The bias moves to +1 after a loss.
            EXPECT_EQ (f.processor->instance().getKeeperBias(), 1);
            // A fresh seed gives a different block, so a passing comparison is not one left over
            // from the earlier block.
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
    // Counts state notifications, to show that the accepted fracture below queues one.
    f.processor->instance().getNotifications().onStateChanged = [&] { ++stateCalls; };
    f.processor->instance().triggerFracture();
    f.processor->instance().triggerOffer();
    f.advance (2600);
    ASSERT_EQ (f.processor->instance().getCycleState(), CycleState::idle);

    // The clock moves without running timers: at 2299 ms after the verdict, the fracture is
    // refused.
    f.clock.advance (2299);
    f.processor->instance().triggerFracture();
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::idle) << "still cooling down";

    // Once the clock passes the end, a fracture is accepted even before the cooldown's own end runs.
    f.clock.advance (1);
    f.processor->instance().triggerFracture();
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
    EXPECT_FALSE (f.processor->instance().isInCooldown());
    const int before = stateCalls;
    // The state-change callback fires only when notifications are drained, not at the fracture
    // itself.
    f.processor->instance().drainNotifications();
    EXPECT_GT (stateCalls, before);
}

// The keeper's odds follow the bias: p = clamp(bias * 0.105 + 0.5, 0.18, 0.82). Each preserve
// lowers the bias by one and each loss raises it, within -3..3. So bias 3 gives 0.815 and bias -3
// gives 0.185, and the clamp never binds inside that range.
TEST (FractureCycle, KeeperOddsMoveAgainstTheRunOfLuck)
{
    const juce::int64 seed = 2024;
    CycleFixture f (seed);
    juce::Random reference (seed);
    int bias = 0;
    bool verdict = false;
    f.processor->instance().getNotifications().onKeeperDecision = [&] (bool p) { verdict = p; };

    for (int round = 0; round < 40; ++round)
    {
        f.processor->instance().triggerFracture();
        // The replay consumes the fracture's draws, so the reference's next float is the verdict
        // draw.
        replayFractureDraw (reference);
        ASSERT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
        f.processor->instance().triggerOffer();
        f.advance (2600);

        const float p = std::clamp ((float) bias * 0.105f + 0.5f, 0.18f, 0.82f);
        const bool expected = p > std::min (reference.nextFloat(), 0.9999999f);
        ASSERT_EQ (verdict, expected) << "round " << round << " bias " << bias;
        bias = std::clamp (bias + (expected ? -1 : 1), -3, 3);
        ASSERT_EQ (f.processor->instance().getKeeperBias(), bias);
        // Waiting out the cooldown lets the next round's fracture be accepted.
        f.advance (2300);
        ASSERT_FALSE (f.processor->instance().isInCooldown());
    }
}

TEST (FractureCycle, RecalledRemnantCannotBeOfferedAgain)
{
    CycleFixture f (seedForVerdict (true));
    f.processor->instance().triggerFracture();
    f.processor->instance().triggerOffer();
    f.advance (2600);
    f.advance (2300);
    // After preserve plus cooldown, the kept remnant is what plays.
    ASSERT_TRUE (f.processor->instance().isFromArchive());

    // Reloading the kept remnant and offering it must leave the state liminal, not deciding.
    f.processor->instance().loadRemnant (0);
    f.processor->instance().triggerOffer();
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
}

// The page pulses the host parameter and fractures itself; a host that plays the pulse back
// (write or touch automation) must not fracture a second time.
TEST (FractureCycle, PageFractureWithAnEchoingHostFracturesOnce)
{
    // Stands in for a host that records edits to the fracture parameter, to be played back later
    // as automation.
    struct EchoingHost final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == fractureParamIndex)
                recorded.push_back (value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<float> recorded;
    };

    CycleFixture f (21);
    EchoingHost host;
    f.processor->addListener (&host);
    auto* fracture = static_cast<juce::AudioProcessorParameter*> (f.processor->instance().getHostParameters().fracture);

    // The page's fracture: the pulse, then the fracture itself.
    f.processor->instance().pulseFractureParameter();
    f.processor->instance().triggerFracture();
    // The pulse shows up to the host as 1 followed by 0.
    ASSERT_EQ (host.recorded, (std::vector<float> { 1.0f, 0.0f }));

    // A block reads the parameter as it stands, then the host echoes the edit one value a block.
    f.processBlock();
    f.processor->removeListener (&host);
    for (const float v : host.recorded)
    {
        f.clock.advance (30);
        fracture->setValue (v);
        f.processBlock();
    }

    // A single fracture on seed 21 must account for every drawn value; a second draw from the echo
    // would change them.
    juce::Random reference (21);
    const auto expected = replayFractureDraw (reference);
    const auto s = f.processor->instance().getCurrentSettings();
    for (int i = 4; i < EngineSettings::numValues; ++i)
        ASSERT_EQ (s.values()[i], expected.values[i]) << "value " << i << ": more than one fracture drew";

    // A real host edge later still fractures.
    f.clock.advance (2000);
    fracture->setValue (1.0f);
    f.processBlock();
    EXPECT_NE (std::memcmp (s.values(), f.processor->instance().getCurrentSettings().values(), sizeof (float) * 26), 0);
}

// While the keeper decides, what is on offer stays on offer: recall, morph, merge and playing
// other settings are refused, and the verdict judges the offered result.
TEST (FractureCycle, NothingReplacesTheOfferedResultWhileTheKeeperDecides)
{
    // Two archived remnants, and a seed whose verdict preserves.
    ArchiveFixture f ({ makeRemnant ("kept", 10.0f), makeRemnant ("other", 20.0f) }, seedForVerdict (true));
    auto& p = *f.processor;
    p.instance().triggerFracture();
    const auto offered = p.instance().getCurrentSettings();
    p.instance().triggerOffer();
    ASSERT_EQ (p.instance().getCycleState(), CycleState::deciding);

    // Recall, morph mode, merge and play are each tried while deciding, and each must leave the
    // offer untouched.
    p.instance().loadRemnant (0);
    p.instance().setMorphMode (true);
    p.instance().mergeRemnants ({ 0, 1 });
    p.instance().playSettings (erosionOnlySettings());
    EXPECT_EQ (p.instance().getCycleState(), CycleState::deciding);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), -1);
    EXPECT_EQ (p.instance().getArchive().snapshot().size(), 2u) << "no merge";

    f.advance (2600);
    const auto archive = p.instance().getArchive().snapshot();
    // The two original remnants plus the one preserved, which lands at index 2.
    ASSERT_EQ (archive.size(), 3u);
    EXPECT_EQ (std::memcmp (archive.back().settings.values(), offered.values(), sizeof (float) * 26), 0)
        << "the preserved remnant is the result that was offered";
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 2);
}

TEST (FractureCycle, AVerdictThatFindsNothingOnOfferChangesNothing)
{
    // The third makeRemnant argument sets the remnant's maxMix, checked below as 60.
    ArchiveFixture f ({ makeRemnant ("kept", 10.0f, 60.0f) }, seedForVerdict (false));
    auto& p = *f.processor;
    p.instance().loadRemnant (0);
    int verdicts = 0;
    p.instance().getNotifications().onKeeperDecision = [&] (bool) { ++verdicts; };

    // A recalled remnant is playing, so nothing is on offer; the call must produce no verdict and
    // no side effect.
    p.instance().keeperDecide();

    EXPECT_EQ (verdicts, 0);
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 0);
    EXPECT_EQ (p.instance().getKeeperBias(), 0);
    EXPECT_FALSE (p.instance().isInCooldown());
    const auto archive = p.instance().getArchive().snapshot();
    ASSERT_EQ (archive.size(), 1u);
    EXPECT_EQ (archive[0].maxMix, 60.0f);
    EXPECT_TRUE (archive[0].fate.isEmpty());
}

// FractureCycle alone, with a host of its own, a hand-moved clock and a seeded generator.
struct FakeCycleHost final : FractureCycle::Host
{
    // Returns null for any index outside the list.
    const Remnant* remnantAt (int index) const noexcept override
    {
        return index >= 0 && index < (int) remnants.size() ? &remnants[(size_t) index] : nullptr;
    }
    bool mutesPersist() const noexcept override { return true; }
    void setEngineMutes (const std::array<bool, numEngines>&) noexcept override {}
    std::array<bool, numEngines> engineMutes() const noexcept override { return {}; }
    EngineOrder engineOrder() const noexcept override { return defaultEngineOrder; }
    void setEngineOrder (const EngineOrder&) noexcept override {}
    void setMixCeiling (float c, bool toCeiling) noexcept override { ceiling = c; mixToCeiling = toCeiling; }
    void settingsChanged() noexcept override { ++settingsChanges; }
    void stateChanged() noexcept override { ++stateChanges; }
    // When full, returns an empty Kept, so the archive refuses the result. Otherwise it appends
    // "new" with maxMix 70 and reports its index and key.
    Kept preserveRemnant() override
    {
        if (full)
            return {};
        remnants.push_back (makeRemnant ("new", 1.0f, 70.0f));
        Kept kept { (int) remnants.size() - 1, expectedKeyOf (remnants.back()) };
        // A restore's merge on a host thread, between the append and the verdict's lock.
        if (mergeMovesTheList)
            remnants.insert (remnants.begin(), makeRemnant ("from the file", 2.0f));
        return kept;
    }
    void scarMorphSource() override { ++scars; }
    // Ignores the hint and searches the whole list for the key, so a moved remnant is still found.
    int findRemnant (int hint, const juce::String& key) const override
    {
        for (int i = 0; i < (int) remnants.size(); ++i)
            if (isExpectedRemnant (remnants[(size_t) i], key))
                return i;
        juce::ignoreUnused (hint);
        return -1;
    }

    bool full = false;
    bool mergeMovesTheList = false;

    std::vector<Remnant> remnants;
    float ceiling = -1.0f;
    bool mixToCeiling = false;
    int settingsChanges = 0, stateChanges = 0, scars = 0;
};

TEST (FractureCycleAlone, TimersFollowTheInjectedClockAndVerdictsNeedAnOffer)
{
    FakeCycleHost host;
    StateLock lock;
    ManualClock clock;
    juce::Random random (seedForVerdict (true));
    FractureCycle cycle (host, lock, clock, random);

    // Before any offer, keeperDecide returns none.
    EXPECT_EQ (cycle.keeperDecide(), FractureCycle::Verdict::none) << "nothing on offer";

    // The *Locked calls expect the state lock to be held by the caller.
    lock.lock();
    cycle.fractureLocked();
    cycle.offerLocked();
    lock.unlock();
    EXPECT_TRUE (cycle.isDeciding());
    // Exactly one settings change, from the fracture; the offer adds none.
    EXPECT_EQ (host.settingsChanges, 1);

    // Timers fire only when runDueTimers is called and the injected clock has reached the delay.
    clock.advance (FractureCycle::keeperDelayMs - 1);
    EXPECT_EQ (cycle.runDueTimers().verdict, FractureCycle::Verdict::none);
    clock.advance (1);
    EXPECT_EQ (cycle.runDueTimers().verdict, FractureCycle::Verdict::preserved);
    EXPECT_EQ (cycle.remnantIndex(), 0);
    EXPECT_TRUE (cycle.isFromArchive());
    EXPECT_EQ (cycle.remnantName(), "new");
    // The ceiling is the kept remnant's maxMix of 70, applied with the mix pushed to it.
    EXPECT_EQ (host.ceiling, 70.0f);
    EXPECT_TRUE (host.mixToCeiling);
    EXPECT_EQ (cycle.keeperBiasValue(), -1);

    lock.lock();
    // During cooldown the fracture is refused, so settingsChanges stays at 1.
    cycle.fractureLocked(); // cooling down
    lock.unlock();
    EXPECT_EQ (host.settingsChanges, 1);
    clock.advance (FractureCycle::cooldownMs);
    EXPECT_TRUE (cycle.runDueTimers().cooldownEnded);
    EXPECT_FALSE (cycle.isInCooldown());
    cycle.releaseRetiredNames();
}

} // namespace
// The keeper's PRESERVED must mean kept: a result the archive cannot take stays on offer, and the
// kept remnant is found by its key when a merge moved the list before the verdict's lock.
TEST (FractureCycleAlone, APreservedResultIsTheRemnantKeptOrStaysOnOffer)
{
    for (const bool full : { false, true })
    {
        FakeCycleHost host;
        host.full = full;
        // The list moves only when the archive can take the result, so each branch tests one
        // thing.
        host.mergeMovesTheList = ! full;
        host.remnants.push_back (makeRemnant ("old", 3.0f));
        StateLock lock;
        ManualClock clock;
        juce::Random random (seedForVerdict (true));
        FractureCycle cycle (host, lock, clock, random);

        lock.lock();
        cycle.fractureLocked();
        cycle.offerLocked();
        lock.unlock();
        const auto offered = cycle.settings();

        clock.advance (FractureCycle::keeperDelayMs);
        const auto verdict = cycle.runDueTimers().verdict;

        if (full)
        {
            // A full archive gives notKept: the result keeps sounding, stays on offer, leaves the
            // bias and list alone and starts no cooldown.
            EXPECT_EQ (verdict, FractureCycle::Verdict::notKept);
            EXPECT_EQ (cycle.state(), CycleState::liminal) << "still sounding";
            EXPECT_FALSE (cycle.isFromArchive()) << "and on offer again";
            EXPECT_EQ (cycle.keeperBiasValue(), 0) << "the odds did not move";
            EXPECT_FALSE (cycle.isInCooldown());
            EXPECT_EQ (cycle.settings().erosionDrive, offered.erosionDrive);
            EXPECT_EQ (host.remnants.size(), 1u);
        }
        else
        {
            EXPECT_EQ (verdict, FractureCycle::Verdict::preserved);
            // "old", then "new" appended, then "from the file" inserted at the front, which pushes
            // "new" from index 1 to index 2.
            ASSERT_EQ (host.remnants.size(), 3u);
            EXPECT_EQ (cycle.remnantIndex(), 2) << "found by key, not at the position of the append";
            EXPECT_EQ (host.remnants[(size_t) cycle.remnantIndex()].name, "new");
            EXPECT_EQ (cycle.keeperBiasValue(), -1);
        }
    }
}
} // namespace talvor::test
