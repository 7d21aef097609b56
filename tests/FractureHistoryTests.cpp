#include "ArchiveFixture.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
std::vector<float> valuesOf (const EngineSettings& s)
{
    return { s.values(), s.values() + EngineSettings::numValues };
}

// Fractures n times and returns what each fracture played.
std::vector<std::vector<float>> fracture (TalvorInstance& instance, int n)
{
    std::vector<std::vector<float>> played;
    for (int i = 0; i < n; ++i)
    {
        instance.triggerFracture();
        played.push_back (valuesOf (instance.getCurrentSettings()));
    }
    return played;
}

// Back and forward walk the fragments in order and play each as a fresh result: liminal, on
// offer, not from the archive. A new fracture goes to the end; nothing stepped over is lost.
TEST (FractureHistory, BackAndForwardPlayEachFragmentAndANewFractureGoesToTheEnd)
{
    CycleFixture f (5);
    auto& instance = f.processor->instance();
    EXPECT_FALSE (instance.getHistoryState().canBack);

    const auto played = fracture (instance, 3);
    auto h = instance.getHistoryState();
    EXPECT_EQ (h.count, 3);
    EXPECT_EQ (h.position, 2);
    EXPECT_TRUE (h.canBack);
    EXPECT_FALSE (h.canForward);

    struct Step { bool forward; int position; bool canBack, canForward; };
    const Step steps[] = { { false, 1, true, true }, { false, 0, false, true }, { true, 1, true, true }, { true, 2, true, false } };
    for (const auto& step : steps)
    {
        instance.stepFractureHistory (step.forward);
        h = instance.getHistoryState();
        SCOPED_TRACE ("to " + std::to_string (step.position));
        EXPECT_EQ (h.position, step.position);
        EXPECT_EQ (h.canBack, step.canBack);
        EXPECT_EQ (h.canForward, step.canForward);
        EXPECT_EQ (valuesOf (instance.getCurrentSettings()), played[(size_t) step.position]);
        EXPECT_EQ (instance.getCycleState(), CycleState::liminal);
        EXPECT_FALSE (instance.isFromArchive());
    }

    instance.stepFractureHistory (false);
    instance.stepFractureHistory (false); // at the first entry
    const auto more = fracture (instance, 1);
    h = instance.getHistoryState();
    EXPECT_EQ (h.count, 4);
    EXPECT_EQ (h.position, 3);
    instance.stepFractureHistory (false);
    EXPECT_EQ (valuesOf (instance.getCurrentSettings()), played[2]);
}

TEST (FractureHistory, KeepsTheNewestThirtyTwo)
{
    CycleFixture f (6);
    auto& instance = f.processor->instance();
    const auto played = fracture (instance, FractureHistory::capacity + 3);
    EXPECT_EQ (instance.getHistoryState().count, FractureHistory::capacity);

    for (int i = 0; i < FractureHistory::capacity - 1; ++i)
        instance.stepFractureHistory (false);
    EXPECT_FALSE (instance.getHistoryState().canBack);
    EXPECT_EQ (valuesOf (instance.getCurrentSettings()), played[3]);
}

// An entry plays with the mutes and order it had when it was left, not those of the fracture or
// the recalled remnant that followed it.
TEST (FractureHistory, AnEntryComesBackWithItsMutesAndOrder)
{
    auto muted = makeRemnant ("muted", 20.0f);
    muted.muted = { true, true, true, true };
    muted.engineOrder = { 1, 0, 3, 2 };
    ArchiveFixture f ({ muted }, 7);
    auto& instance = f.processor->instance();
    instance.setMutePersistence (false);

    instance.triggerFracture();
    instance.setEngineMute (1, true);
    const int order[] = { 3, 2, 1, 0 };
    instance.setEngineOrder (order, 4);

    instance.triggerFracture(); // un-mutes: persistence is off
    EXPECT_FALSE (instance.isEngineMuted (1));
    const int other[] = { 0, 1, 2, 3 };
    instance.setEngineOrder (other, 4);

    instance.loadRemnant (0); // its own mutes and order
    EXPECT_TRUE (instance.isEngineMuted (0));

    instance.stepFractureHistory (false); // from the remnant: the newest fragment
    for (int e = 0; e < numEngines; ++e)
        EXPECT_FALSE (instance.isEngineMuted (e)) << e;
    EXPECT_EQ (instance.getEngineOrder(), defaultEngineOrder);

    instance.stepFractureHistory (false);
    EXPECT_TRUE (instance.isEngineMuted (1));
    EXPECT_FALSE (instance.isEngineMuted (0));
    EXPECT_EQ (instance.getEngineOrder(), (EngineOrder { 3, 2, 1, 0 }));

    instance.stepFractureHistory (true);
    EXPECT_FALSE (instance.isEngineMuted (1));
    EXPECT_EQ (instance.getEngineOrder(), defaultEngineOrder);
}

// The keeper's word is final: a judged fragment leaves the history, lost or preserved; steps are
// refused while the keeper decides and during the cooldown.
TEST (FractureHistory, AJudgedFragmentLeavesAndStepsWaitForTheKeeper)
{
    for (const bool preserved : { false, true })
    {
        SCOPED_TRACE (preserved ? "preserved" : "lost");
        // The verdict's draw follows the draws of three fractures.
        juce::int64 seed = 1;
        for (;; ++seed)
        {
            juce::Random r (seed);
            for (int i = 0; i < 3; ++i)
                replayFractureDraw (r);
            if ((0.5f > std::min (r.nextFloat(), 0.9999999f)) == preserved)
                break;
        }
        CycleFixture f (seed);
        auto& instance = f.processor->instance();
        const auto played = fracture (instance, 3);
        instance.stepFractureHistory (false); // the middle one is offered

        instance.triggerOffer();
        EXPECT_FALSE (instance.getHistoryState().canBack);
        instance.stepFractureHistory (false);
        EXPECT_EQ (instance.getCycleState(), CycleState::deciding);

        f.advance (FractureCycle::keeperDelayMs);
        auto h = instance.getHistoryState();
        EXPECT_EQ (h.count, 2);
        EXPECT_EQ (h.position, -1);
        EXPECT_FALSE (h.canBack); // cooldown
        EXPECT_EQ (instance.getArchive().snapshot().size(), preserved ? 1u : 0u);

        f.advance (FractureCycle::cooldownMs);
        h = instance.getHistoryState();
        EXPECT_TRUE (h.canBack);
        instance.stepFractureHistory (false);
        EXPECT_EQ (valuesOf (instance.getCurrentSettings()), played[2]);
        instance.stepFractureHistory (false);
        EXPECT_EQ (valuesOf (instance.getCurrentSettings()), played[0]);
    }
}

// A morph comes back as a morph while its source is in the archive: its ceiling, and a loss
// scars the source. Once the source is deleted it plays as a fresh fragment.
TEST (FractureHistory, AMorphEntryKeepsItsSourceWhileTheSourceIsThere)
{
    ArchiveFixture f ({ makeRemnant ("source", 30.0f, 60.0f), makeRemnant ("other", 70.0f) }, 3);
    auto& instance = f.processor->instance();

    instance.loadRemnant (0);
    instance.setMorphMode (true);
    instance.triggerFracture(); // morph of "source"
    const auto morph = valuesOf (instance.getCurrentSettings());
    instance.loadRemnant (1);
    instance.triggerFracture(); // fresh
    EXPECT_FALSE (instance.isMorphFragmentActive());

    instance.stepFractureHistory (false);
    EXPECT_EQ (valuesOf (instance.getCurrentSettings()), morph);
    EXPECT_TRUE (instance.isMorphFragmentActive());
    EXPECT_EQ (instance.getCurrentRemnantIndex(), 0);
    EXPECT_FLOAT_EQ (instance.getGlobalMixCeiling(), 60.0f);

    instance.stepFractureHistory (true);
    EXPECT_FLOAT_EQ (instance.getGlobalMixCeiling(), 100.0f);
    instance.deleteRemnant (0);
    instance.stepFractureHistory (false);
    EXPECT_EQ (valuesOf (instance.getCurrentSettings()), morph);
    EXPECT_FALSE (instance.isMorphFragmentActive());
    EXPECT_EQ (instance.getCurrentRemnantIndex(), -1);
}

// A project keeps the history: the settings, mutes, order and a morph's source (found again by
// its identity). Nothing of it sounds after the restore. An older project has none.
TEST (FractureHistory, AProjectKeepsTheHistory)
{
    ArchiveFixture f ({ makeRemnant ("source", 30.0f) }, 4);
    auto& instance = f.processor->instance();
    instance.loadRemnant (0);
    instance.setMorphMode (true);
    instance.triggerFracture();
    instance.setEngineMute (2, true);
    const auto morph = valuesOf (instance.getCurrentSettings());
    const auto played = fracture (instance, 2);
    const auto state = stateOf (*f.processor);

    ArchiveFixture g ({ makeRemnant ("unrelated", 10.0f), makeRemnant ("source", 30.0f) }, 9);
    auto& restored = g.processor->instance();
    g.processor->setStateInformation (state.getData(), (int) state.getSize());
    auto h = restored.getHistoryState();
    EXPECT_EQ (h.count, 3);
    EXPECT_EQ (h.position, -1);
    EXPECT_EQ (restored.getCycleState(), CycleState::idle);

    restored.stepFractureHistory (false);
    EXPECT_EQ (valuesOf (restored.getCurrentSettings()), played[1]);
    restored.stepFractureHistory (false);
    restored.stepFractureHistory (false);
    EXPECT_EQ (valuesOf (restored.getCurrentSettings()), morph);
    EXPECT_TRUE (restored.isEngineMuted (2));
    EXPECT_TRUE (restored.isMorphFragmentActive());
    EXPECT_EQ (restored.getCurrentRemnantIndex(), 1);

    // A state from before the history: the child is simply not there.
    auto tree = parseValueTreeBytes (state.getData(), state.getSize());
    tree.removeChild (tree.getChildWithName ("FractureHistory"), nullptr);
    const auto older = bytesOf (tree);
    CycleFixture h2 (2);
    h2.processor->setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (h2.processor->instance().getHistoryState().count, 0);
}

// Damaged entries are skipped, the rest kept; values are limited to 0..100.
TEST (FractureHistory, DamagedEntriesInAProjectAreSkipped)
{
    CycleFixture f (8);
    fracture (f.processor->instance(), 3);
    const auto state = stateOf (*f.processor);
    auto tree = parseValueTreeBytes (state.getData(), state.getSize());
    auto history = tree.getChildWithName ("FractureHistory");
    ASSERT_EQ (history.getNumChildren(), 3);
    history.getChild (0).setProperty ("values", "1,2,3", nullptr);
    history.getChild (1).setProperty ("muted", "x,0,0,0", nullptr);
    auto values = juce::StringArray::fromTokens (history.getChild (2).getProperty ("values").toString(), ",", {});
    values.set (5, "1e30");
    history.getChild (2).setProperty ("values", values.joinIntoString (","), nullptr);
    const auto bytes = bytesOf (tree);

    CycleFixture g (9);
    g.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
    auto& restored = g.processor->instance();
    ASSERT_EQ (restored.getHistoryState().count, 1);
    restored.stepFractureHistory (false);
    EXPECT_EQ (restored.getCurrentSettings().values()[5], 100.0f);
}
} // namespace
} // namespace talvor::test
