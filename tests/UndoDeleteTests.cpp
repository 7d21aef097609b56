#include "ArchiveFixture.h"
#include "ArchiveSharingFixture.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
juce::StringArray keysOf (const std::vector<Remnant>& remnants)
{
    juce::StringArray keys;
    for (const auto& r : remnants)
        keys.add (identityKey (r));
    return keys;
}

// Undo brings back the same remnant, whole (seal, name, vessel, fate, provenance), where it was;
// the last deletion first; the current remnant stays current.
TEST (UndoDelete, TheSameRemnantComesBackWhereItWasLastDeletionFirst)
{
    std::vector<Remnant> remnants;
    for (int n = 1; n <= 5; ++n)
        remnants.push_back (numberedRemnant (n));
    remnants[1].collection = "VOCALS";
    remnants[1].fate = fates::scarred;
    remnants[1].maxMix = 70.0f;
    remnants[1].origin = origins::morphed;
    remnants[1].morphSourceKey = stableKey (remnants[0]);
    remnants[1].morphSourceName = "r1";
    remnants[3].favourite = true;
    ArchiveFixture f (remnants);
    auto& instance = f.processor->instance();
    const auto before = keysOf (instance.getArchive().snapshot());

    instance.loadRemnant (4);
    instance.deleteRemnant (1);
    instance.deleteRemnant (2); // r4, now at 2
    EXPECT_EQ (instance.getCurrentRemnantIndex(), 2);
    auto undo = instance.getUndoState();
    EXPECT_EQ (undo.count, 2);
    EXPECT_EQ (undo.name, "r4");

    instance.undoDeleteRemnant();
    EXPECT_EQ (instance.getUndoState().name, "r2");
    instance.undoDeleteRemnant();
    EXPECT_EQ (instance.getUndoState().count, 0);

    const auto after = instance.getArchive().snapshot();
    EXPECT_EQ (keysOf (after), before);
    EXPECT_EQ (instance.getCurrentRemnantIndex(), 4);
    EXPECT_FALSE (after[1].invalid);
    EXPECT_EQ (after[1].collection, "VOCALS");
    EXPECT_EQ (after[1].fate, fates::scarred);
    EXPECT_EQ (after[1].maxMix, 70.0f);
    EXPECT_EQ (after[1].morphSourceKey, stableKey (remnants[0]));
    EXPECT_TRUE (after[3].favourite);
    EXPECT_EQ (keysOf (f.reloaded()), before);

    instance.undoDeleteRemnant(); // nothing left: nothing changes
    EXPECT_EQ (keysOf (instance.getArchive().snapshot()), before);
}

TEST (UndoDelete, KeepsTheLastTwentyDeletions)
{
    std::vector<Remnant> remnants;
    for (int n = 0; n < 25; ++n)
        remnants.push_back (numberedRemnant (n));
    ArchiveFixture f (remnants);
    auto& instance = f.processor->instance();
    for (int n = 0; n < 25; ++n)
        instance.deleteRemnant (0);
    EXPECT_EQ (instance.getUndoState().count, ArchiveOperations::maxUndoDeletes);
    for (int n = 0; n < 25; ++n)
        instance.undoDeleteRemnant();
    const auto back = instance.getArchive().snapshot();
    ASSERT_EQ (back.size(), 20u);
    EXPECT_EQ (back.front().name, "r5"); // the first five deletions are beyond undo
    EXPECT_EQ (back.back().name, "r24");
}

// Another instance changed the archive meanwhile: the remnant goes back after the remnant it
// followed, the other instance's changes stay, and the other instance sees it come back. When the
// remnant is back already (a project restored elsewhere), undo adds no twin.
TEST (UndoDelete, GoesBackBesideItsNeighbourAfterAnotherInstancesEdits)
{
    TwoInstances f ({ numberedRemnant (1), numberedRemnant (2), numberedRemnant (3) });
    auto& a = f.a->instance();
    auto& b = f.b->instance();

    a.deleteRemnant (2); // r3
    ASSERT_TRUE (a.getArchive().flush());
    b.getArchive().sync();
    b.deleteRemnant (0); // r1
    b.renameRemnant (0, "renamed r2");
    const auto fromB = TwoInstances::preserve (*f.b, 44.0f);
    ASSERT_TRUE (b.getArchive().flush());
    a.getArchive().sync();

    a.undoDeleteRemnant();
    const auto list = a.getArchive().snapshot();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].name, "renamed r2");
    EXPECT_EQ (list[1].name, "r3");
    EXPECT_EQ (identityKey (list[2]), fromB);

    // The other instance takes it in as it takes in any remnant added elsewhere: at its end.
    ASSERT_TRUE (a.getArchive().flush());
    b.getArchive().sync();
    auto inB = keysOf (b.getArchive().snapshot());
    EXPECT_EQ (inB, (juce::StringArray { keysOf (list)[0], keysOf (list)[2], keysOf (list)[1] }));

    // r3 deleted again in A, then brought back in B by a project that holds it.
    a.deleteRemnant (1);
    ASSERT_TRUE (a.getArchive().flush());
    b.getArchive().sync();
    ASSERT_EQ (b.getArchive().snapshot().size(), 2u);
    b.getArchive().mergeIncoming ({ list[1] });
    ASSERT_TRUE (b.getArchive().flush());
    a.getArchive().sync();
    ASSERT_EQ (a.getArchive().snapshot().size(), 3u);
    a.undoDeleteRemnant();
    EXPECT_EQ (a.getArchive().snapshot().size(), 3u);
    EXPECT_EQ (a.getUndoState().count, 0);
}

// A merged remnant's deletion reveals its sources; undoing it hides them again.
TEST (UndoDelete, AMergedRemnantHidesItsSourcesAgain)
{
    ArchiveFixture f ({ numberedRemnant (1), numberedRemnant (2), numberedRemnant (3) });
    auto& instance = f.processor->instance();
    instance.mergeRemnants ({ 0, 1 });
    auto list = instance.getArchive().snapshot();
    ASSERT_EQ (list.size(), 4u);
    ASSERT_TRUE (list[0].hiddenByMerge && list[1].hiddenByMerge);

    instance.deleteRemnant (3);
    list = instance.getArchive().snapshot();
    EXPECT_FALSE (list[0].hiddenByMerge || list[1].hiddenByMerge);

    instance.undoDeleteRemnant();
    list = instance.getArchive().snapshot();
    ASSERT_EQ (list.size(), 4u);
    EXPECT_EQ (list[3].origin, origins::merged);
    EXPECT_TRUE (list[0].hiddenByMerge && list[1].hiddenByMerge);
    EXPECT_FALSE (list[2].hiddenByMerge);
}
} // namespace
} // namespace talvor::test
