/*
 * Drives the processor's archive operations through ArchiveFixture, which writes the given
 * remnants to an archive file and builds a processor over it. The operations covered are recall
 * and its mix-ceiling rules, edits that save at once, deletion, merging and severing, scarring,
 * and the guards that turn away hidden, invalid, out-of-range or stale targets. Most tests act on
 * p.instance() and then check the in-memory snapshot, or the file as read back by f.reloaded(). A
 * few tests use RemnantArchive on its own, with no processor or file. Host parameter values are
 * checked only after drainNotifications, since the tests expect the host to see a change only
 * then.
 */
#include "ArchiveFixture.h"
#include "RemnantNames.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
TEST (ArchiveOperations, ConstructionLoadsTheArchiveFile)
{
    // Both remnants come from the archive file written before construction, and no remnant is
    // current yet, so the index is -1.
    ArchiveFixture f ({ makeRemnant ("a", 10), makeRemnant ("bb", 20) });
    const auto archive = f.processor->instance().getArchive().snapshot();
    ASSERT_EQ (archive.size(), 2u);
    EXPECT_EQ (archive[1].name, "bb");
    EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), -1);
}

TEST (ArchiveOperations, RecallAppliesTheCeilingRules)
{
    // The third makeRemnant argument becomes the remnant's maxMix, its mix ceiling, so the three
    // remnants have ceilings of 60, 100 and 80.
    ArchiveFixture f ({ makeRemnant ("sixty", 10, 60), makeRemnant ("hundred", 20, 100), makeRemnant ("eighty", 30, 80) });
    auto& p = *f.processor;

    // Recalling from the default state puts both the mix and the ceiling at 60 and moves the cycle
    // to liminal.
    p.instance().loadRemnant (0);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 60.0f);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 60.0f);
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);
    EXPECT_TRUE (p.instance().isFromArchive());
    EXPECT_EQ (p.instance().getRemnantName(), "sixty");
    EXPECT_FLOAT_EQ (p.instance().getCurrentSettings().erosionDrive, 10.0f);
    // The host's globalMix parameter is read only after the drain, which is when the recalled
    // value is expected to reach it.
    p.instance().drainNotifications();
    EXPECT_FLOAT_EQ (p.instance().getHostParameters().globalMix->get(), 60.0f);

    // The ceiling goes from 60 to 100, and the mix, which sat at the old lowered ceiling of 60, is
    // raised to 100 with it.
    p.instance().loadRemnant (1);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 100.0f) << "leaving a lowered ceiling raises the mix";

    p.instance().setGlobalMix (70.0f);
    // The mix of 70 is already below the new ceiling of 80, so recall keeps it.
    p.instance().loadRemnant (2);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 70.0f);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 80.0f);

    // A mix of 95 asked for under a ceiling of 80 is stored as 80.
    p.instance().setGlobalMix (95.0f);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 80.0f) << "the mix never exceeds the ceiling";

    // Recall does not save.
    const auto modified = f.files.archive.getLastModificationTime();
    // An unchanged file modification time shows that loadRemnant wrote nothing.
    p.instance().loadRemnant (0);
    EXPECT_EQ (f.files.archive.getLastModificationTime(), modified);
}

TEST (ArchiveOperations, HostMixAboveTheCeilingIsClampedAndWrittenBack)
{
    ArchiveFixture f ({ makeRemnant ("sixty", 10, 60) });
    auto& p = *f.processor;
    p.instance().loadRemnant (0);
    p.instance().drainNotifications();

    // A normalised value of 1.0 is the top of the host range, above the remnant's 60 ceiling, and
    // the clamp is expected to show within two blocks.
    static_cast<juce::AudioProcessorParameter*> (p.instance().getHostParameters().globalMix)->setValue (1.0f);
    f.processBlock();
    f.processBlock();
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 60.0f);
    p.instance().drainNotifications();
    EXPECT_FLOAT_EQ (p.instance().getHostParameters().globalMix->get(), 60.0f) << "the ceiling sync corrects the host";
    // A further block after the host has been corrected shows that the mix does not bounce back
    // above 60.
    f.processBlock();
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 60.0f);
}

TEST (ArchiveOperations, HiddenOrInvalidRemnantsAreNotRecalled)
{
    // Remnant 0 is hidden by a merge, and remnant 2 lists its identity key, so it stays hidden
    // after loading.
    auto hidden = makeRemnant ("hidden", 10);
    hidden.hiddenByMerge = true;
    auto merged = makeRemnant ("merged", 30);
    merged.origin = "MERGED";
    merged.mergedSourceKeys.add (identityKey (hidden)); // what keeps it hidden
    ArchiveFixture f ({ hidden, makeRemnant ("ok", 20), merged });
    // Tamper with the second remnant on disk so its seal no longer matches.
    auto tree = createArchiveTree (f.processor->instance().getArchive().snapshot());
    tree.getChild (1).setProperty ("erosion_drive", 21.0, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    f.files.archive.replaceWithData (out.getData(), out.getDataSize());
    f.create (1);

    ASSERT_TRUE (f.processor->instance().getArchive().snapshot()[1].invalid);
    // Index 0 is hidden, 1 is invalid and 5 is out of range, so none of these recalls may change
    // the current index or the cycle state.
    f.processor->instance().loadRemnant (0);
    f.processor->instance().loadRemnant (1);
    f.processor->instance().loadRemnant (5);
    EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), -1);
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::idle);
}

TEST (ArchiveOperations, EditsAreSavedAtOnce)
{
    ArchiveFixture f ({ makeRemnant ("a", 10), makeRemnant ("bb", 20) });
    auto& p = *f.processor;

    // The name is kept exactly as typed, spaces included, while the collection is trimmed and
    // upper-cased, so "  vocals " is stored as VOCALS.
    p.instance().renameRemnant (0, "  spaced name  ");
    p.instance().setRemnantFavourite (1, true);
    p.instance().setRemnantCollection (0, "  vocals ");
    // "Unbound" is expected to be stored as DEFAULT.
    p.instance().setRemnantCollection (1, "Unbound");

    // f.reloaded() reads the file back, so these checks show that each edit was saved without an
    // explicit flush.
    auto stored = f.reloaded();
    ASSERT_EQ (stored.size(), 2u);
    EXPECT_EQ (stored[0].name, "  spaced name  ");
    EXPECT_TRUE (stored[1].favourite);
    EXPECT_EQ (stored[0].collection, "VOCALS");
    EXPECT_EQ (stored[1].collection, "DEFAULT");

    // An unrecognised collection name also comes back as DEFAULT.
    p.instance().setRemnantCollection (0, "polka");
    EXPECT_EQ (f.reloaded()[0].collection, "DEFAULT");

    // An out-of-range rename changes nothing, and the file still holds two remnants.
    p.instance().renameRemnant (9, "nobody");
    EXPECT_EQ (f.reloaded().size(), 2u);
}

TEST (ArchiveOperations, DeleteKeepsTheCurrentRemnantCurrent)
{
    ArchiveFixture f ({ makeRemnant ("a", 10), makeRemnant ("bb", 20, 50), makeRemnant ("ccc", 30) });
    auto& p = *f.processor;
    p.instance().loadRemnant (1);
    // Deleting a row above the current one moves the current index from 1 to 0 and keeps that
    // remnant's 50 ceiling.
    p.instance().deleteRemnant (0);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 0);
    EXPECT_EQ (p.instance().getArchive().snapshot()[0].name, "bb");
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 50.0f);

    // Deleting the current remnant clears the index and the archive link and resets the ceiling to
    // 100, but it does not stop playback.
    p.instance().deleteRemnant (0); // the current one
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), -1);
    EXPECT_FALSE (p.instance().isFromArchive());
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 100.0f);
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal) << "the sound keeps playing";
    EXPECT_EQ (f.reloaded().size(), 1u);
}

TEST (ArchiveOperations, MergeNeedsTwoToFourUsableRemnants)
{
    ArchiveFixture f ({ makeRemnant ("a", 10), makeRemnant ("bb", 20), makeRemnant ("ccc", 30), makeRemnant ("dddd", 40),
                        makeRemnant ("eeeee", 50) });
    auto& p = *f.processor;

    // The duplicate 3 counts once and 9 is out of range, which leaves one usable remnant, below
    // the minimum of two, so nothing is added.
    p.instance().mergeRemnants ({ 3, 3, 9 });
    EXPECT_EQ (p.instance().getArchive().snapshot().size(), 5u) << "one usable remnant";
    // Five indexes are over the limit of four, so the archive keeps its five remnants.
    p.instance().mergeRemnants ({ 0, 1, 2, 3, 4 });
    EXPECT_EQ (p.instance().getArchive().snapshot().size(), 5u) << "five is too many";
}

TEST (ArchiveOperations, MergeAveragesHidesSourcesAndBecomesCurrent)
{
    // a, b and c have ceilings of 70, 40 and the default, fates of SCARRED, EXTINCT and none, and
    // drives of 10, 30 and 50.
    auto a = makeRemnant ("a", 10, 70, "SCARRED");
    auto b = makeRemnant ("bb", 30, 40, "EXTINCT");
    auto c = makeRemnant ("ccc", 50);
    a.muted = { true, false, true, false };
    b.muted = { true, true, false, false };
    c.muted = { false, true, false, false };
    a.engineOrder = { 2, 0, 1, 3 };
    c.settings.mirrorMotion = 90.0f;
    ArchiveFixture f ({ a, b, c });
    auto& p = *f.processor;

    p.instance().mergeRemnants ({ 0, 1, 2 });
    const auto archive = p.instance().getArchive().snapshot();
    ASSERT_EQ (archive.size(), 4u);
    const auto& m = archive[3];
    EXPECT_EQ (m.origin, "MERGED");
    // The merge takes the strongest fate among its sources, EXTINCT from b, and the lowest
    // ceiling, 40.
    EXPECT_EQ (m.fate, "EXTINCT");
    EXPECT_FLOAT_EQ (m.maxMix, 40.0f);
    // The drives 10, 30 and 50 average to 30.
    EXPECT_NEAR (m.settings.erosionDrive, 30.0f, 1.0e-4f);
    EXPECT_NEAR (m.settings.mirrorMix, 60.0f, 1.0e-4f);
    // mirrorMotion is expected to be 0, even though c alone carries 90.
    EXPECT_EQ (m.settings.mirrorMotion, 0.0f);
    // Each slot follows the majority of the three sources: slot 0 is muted in a and b, slot 1 in b
    // and c, slot 2 only in a, and slot 3 in none.
    EXPECT_EQ (m.muted, (std::array<bool, 4> { true, true, false, false })) << "muted by 2 of 3";
    // a's order is the only non-default one among the sources, and the merge is expected to carry
    // it.
    EXPECT_EQ (m.engineOrder, (EngineOrder { 2, 0, 1, 3 }));
    ASSERT_EQ (m.mergedSourceKeys.size(), 3);
    // Source keys are listed in source order, so the first one is a's.
    EXPECT_EQ (m.mergedSourceKeys[0], identityKey (archive[0]));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (archive[(size_t) i].hiddenByMerge);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 3);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 40.0f);
    EXPECT_EQ (f.reloaded().size(), 4u);

    // Severing reveals the sources and removes the merge, which was current.
    p.instance().severRemnant (3);
    const auto after = p.instance().getArchive().snapshot();
    ASSERT_EQ (after.size(), 3u);
    for (const auto& r : after)
        EXPECT_FALSE (r.hiddenByMerge);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), -1);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 100.0f);
    EXPECT_EQ (f.reloaded().size(), 3u);
}

TEST (ArchiveOperations, LostMorphScarsItsSourceAndPreservedMorphInheritsIt)
{
    // The fixture's seed is chosen so that the verdict on the offer loses the morph.
    ArchiveFixture f ({ makeRemnant ("source", 40, 60) }, seedForVerdict (false));
    auto& p = *f.processor;
    p.instance().loadRemnant (0);
    p.instance().setMorphMode (true);
    EXPECT_TRUE (p.instance().getMorphMode());

    // A fracture in morph mode keeps the recalled remnant's 60 ceiling in force.
    p.instance().triggerFracture();
    EXPECT_TRUE (p.instance().isMorphFragmentActive());
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 60.0f);

    // The blend: each value halfway between the draw and the remnant.
    juce::Random reference (seedForVerdict (false));
    // A Random with the same seed replays the fracture's draw, so the expected blend can be
    // computed outside the processor.
    const auto drawn = replayFractureDraw (reference);
    const auto source = p.instance().getArchive().snapshot()[0].settings;
    const auto blended = p.instance().getCurrentSettings();
    // Values before index 4 are not checked. Each value after it should be the clamped midpoint,
    // so a draw of 80 against a remnant value of 40 gives 60.
    for (int i = 4; i < EngineSettings::numValues; ++i)
        EXPECT_FLOAT_EQ (blended.values()[i], std::clamp ((drawn.values[i] + source.values()[i]) / 2.0f, 0.0f, 100.0f)) << i;

    p.instance().triggerOffer();
    // Advancing the clock 2600 ms after the offer settles the verdict, and the loss scars the
    // source from 60 to 50, which is saved to the file.
    f.advance (2600);
    const auto scarred = p.instance().getArchive().snapshot()[0];
    EXPECT_FLOAT_EQ (scarred.maxMix, 50.0f);
    EXPECT_EQ (scarred.fate, "SCARRED");
    EXPECT_FLOAT_EQ (f.reloaded()[0].maxMix, 50.0f);
}

TEST (ArchiveOperations, ScarringTenTimesMakesARemnantExtinct)
{
    // Each scar lowers maxMix by 10, so nine scars take the default 100 down to 10 while the fate
    // is SCARRED, and the tenth reaches 0 and EXTINCT.
    RemnantArchive archive;
    archive.append (makeRemnant ("x", 10));
    for (int i = 0; i < 9; ++i)
        archive.scar (0);
    EXPECT_FLOAT_EQ (archive[0].maxMix, 10.0f);
    EXPECT_EQ (archive[0].fate, "SCARRED");
    archive.scar (0);
    EXPECT_FLOAT_EQ (archive[0].maxMix, 0.0f);
    EXPECT_EQ (archive[0].fate, "EXTINCT");
}

TEST (ArchiveOperations, AFateOnlyEverGetsStronger)
{
    // Each row scars once. The fate never weakens, the ceiling drops by 10 but not below 0, and
    // scar reports true even when the ceiling is already 0.
    struct Case { const char* fate; float maxMix; const char* after; float maxMixAfter; };
    const Case cases[] = {
        { "", 100.0f, "SCARRED", 90.0f },
        { "SCARRED", 10.0f, "EXTINCT", 0.0f },
        { "EXTINCT", 50.0f, "EXTINCT", 40.0f }, // extinct by inheritance, with a ceiling left
        { "EXTINCT", 0.0f, "EXTINCT", 0.0f },
    };

    for (const auto& c : cases)
    {
        RemnantArchive archive;
        archive.append (makeRemnant ("x", 10, c.maxMix, c.fate));
        ASSERT_TRUE (archive.scar (0));
        EXPECT_EQ (archive[0].fate, c.after) << c.fate << " " << c.maxMix;
        EXPECT_FLOAT_EQ (archive[0].maxMix, c.maxMixAfter) << c.fate << " " << c.maxMix;
    }
}

TEST (ArchiveOperations, DeletingAMergeRevealsTheSourcesNoOtherMergeHolds)
{
    auto a = makeRemnant ("a", 10), b = makeRemnant ("bb", 20), c = makeRemnant ("ccc", 30);
    a.hiddenByMerge = b.hiddenByMerge = c.hiddenByMerge = true;
    // Both merges hide b. Removing one must keep b hidden while the other still lists b's key.
    Remnant ab, bc; // two merges sharing b, as two instances merging at once can leave them
    ab.origin = bc.origin = "MERGED";
    ab.name = "ab";
    bc.name = "bc";
    ab.mergedSourceKeys = { identityKey (a), identityKey (b) };
    bc.mergedSourceKeys = { identityKey (b), identityKey (c) };

    RemnantArchive archive;
    archive.replaceAll ({ a, b, c, ab, bc });
    // The lambda collects each remnant's hiddenByMerge flag in archive order.
    const auto hidden = [&] { std::vector<bool> h; for (const auto& r : archive.all()) h.push_back (r.hiddenByMerge); return h; };

    // Removing ab reveals a, while b stays hidden through bc. bc then moves to index 3, so the
    // second remove(3) takes bc and reveals b and c.
    archive.remove (3);
    EXPECT_EQ (hidden(), (std::vector<bool> { false, true, true, false })) << "b is still bc's";
    archive.remove (3);
    EXPECT_EQ (hidden(), (std::vector<bool> { false, false, false }));
}

TEST (ArchiveOperations, AnUnexpectedRemnantAtTheIndexIsLeftAlone)
{
    ArchiveFixture f ({ makeRemnant ("a", 10), makeRemnant ("bb", 20), makeRemnant ("ccc", 30) });
    auto& p = *f.processor;
    const auto before = p.instance().getArchive().view();
    const auto& list = before.remnants;
    // Row 1's key is passed for row 0, as a page would do after its rows had shifted.
    const auto wrong = stableKey (list[1]); // what the page holds for a row that has moved

    struct Case { const char* what; std::function<void (const juce::String&)> call; };
    // Each case aims at index 0 with the wrong key. The merge case pairs that key with row 2's
    // correct one.
    const Case cases[] = {
        { "loadRemnant", [&] (const juce::String& k) { p.instance().loadRemnant (0, k); } },
        { "setRemnantFavourite", [&] (const juce::String& k) { p.instance().setRemnantFavourite (0, true, k); } },
        { "renameRemnant", [&] (const juce::String& k) { p.instance().renameRemnant (0, "typed", k); } },
        { "setRemnantCollection", [&] (const juce::String& k) { p.instance().setRemnantCollection (0, "DRUMS", k); } },
        { "deleteRemnant", [&] (const juce::String& k) { p.instance().deleteRemnant (0, k); } },
        { "mergeRemnants", [&] (const juce::String& k) { p.instance().mergeRemnants ({ 0, 2 }, { k, stableKey (list[2]) }); } },
        { "severRemnant", [&] (const juce::String& k) { p.instance().severRemnant (0, k); } },
    };

    const auto fileBefore = f.reloaded();
    for (const auto& c : cases)
    {
        c.call (wrong);
        const auto after = p.instance().getArchive().view();
        // A refused call leaves the revision, the current index and the names in the file all
        // unchanged.
        EXPECT_EQ (after.revision, before.revision) << c.what;
        EXPECT_EQ (after.currentIndex, -1) << c.what;
        EXPECT_EQ (namesOf (f.reloaded()), namesOf (fileBefore)) << c.what;
    }

    // The right identity, in either form, goes through.
    p.instance().renameRemnant (0, "typed", stableKey (list[0]));
    p.instance().setRemnantFavourite (0, true, expectedKeyOf (list[0]));
    p.instance().loadRemnant (0, stableKey (list[0]));
    const auto after = p.instance().getArchive().view();
    EXPECT_EQ (after.remnants[0].name, "typed");
    EXPECT_TRUE (after.remnants[0].favourite);
    EXPECT_EQ (after.currentIndex, 0);
    // Accepted edits move the revision away from the one taken before.
    EXPECT_NE (after.revision, before.revision);
}

TEST (ArchiveOperations, PreservedMorphTakesProvenanceFromItsSource)
{
    auto source = makeRemnant ("src", 10, 70, "SCARRED");
    // With the morph flag set and a source given, the result is MORPHED and inherits the source's
    // fate and its 70 ceiling.
    const auto r = RemnantArchive::makePreserved (source.settings, { false, true, false, false }, { 3, 2, 1, 0 },
                                                  true, &source, juce::Time (2026, 2, 7, 21, 5, 3));
    EXPECT_EQ (r.origin, "MORPHED");
    EXPECT_EQ (r.fate, "SCARRED");
    EXPECT_FLOAT_EQ (r.maxMix, 70.0f);
    // morphSourceKey ends with the source's time, after a '|'.
    EXPECT_EQ (r.morphSourceKey, "7 Mar 2026|" + source.time);
    EXPECT_EQ (r.morphSourceName, "src");
    // date and time are formatted from the given juce::Time, whose month argument is zero-based
    // and whose hour 21 is shown as pm.
    EXPECT_EQ (r.date, "7 Mar 2026");
    EXPECT_EQ (r.time, "9:05:03pm");
    EXPECT_EQ (r.muted, (std::array<bool, 4> { false, true, false, false }));

    // With the flag clear, nothing is inherited from the source, and the result has no origin or
    // fate, a ceiling of 100 and the DEFAULT collection.
    const auto plain = RemnantArchive::makePreserved (source.settings, {}, defaultEngineOrder, false, &source,
                                                      juce::Time (2026, 0, 1, 9, 0, 0));
    EXPECT_EQ (plain.origin, "");
    EXPECT_EQ (plain.fate, "");
    EXPECT_FLOAT_EQ (plain.maxMix, 100.0f);
    EXPECT_EQ (plain.collection, "DEFAULT");
}

TEST (ArchiveOperations, EngineOrderOfARecalledRemnantIsStored)
{
    ArchiveFixture f ({ makeRemnant ("a", 10) });
    f.processor->instance().loadRemnant (0);
    const int order[] = { 3, 1 };
    // Only two engines are given, and the file is expected to hold the full four-slot order {3, 1,
    // 2, 0} for the recalled remnant.
    f.processor->instance().setEngineOrder (order, 2);
    EXPECT_EQ (f.reloaded()[0].engineOrder, (EngineOrder { 3, 1, 2, 0 }));
}
} // namespace
} // namespace talvor::test
