/*
 * Tests two processors that share one archive folder through TwoInstances, with FlakyStorage and
 * ArchiveFileLock used for the failure and lock cases. Each instance keeps its own archive in
 * memory, and a save merges with what the other instance has written instead of overwriting it. A
 * change made elsewhere reaches an instance in one of three ways: when its own save takes in the
 * file, through sync(), or through the periodic look at the file that drainNotifications drives.
 * onDisk() flushes both instances' pending saves before reading, so file checks see every edit
 * made so far.
 */
#include "ArchiveSharingFixture.h"
#include "archive/ArchiveFileLock.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// The check matches by identityKey, so it holds even when the remnant has moved to another index.
bool holds (const std::vector<Remnant>& archive, const juce::String& identity)
{
    return std::any_of (archive.begin(), archive.end(), [&] (const Remnant& r) { return identityKey (r) == identity; });
}

TEST (ArchiveSharing, EachInstancesPreserveReachesTheFile)
{
    TwoInstances f ({ numberedRemnant (1) });

    f.a->instance().deleteRemnant (0);
    // preserve returns an empty key when the index it is given holds another remnant, so a
    // non-empty key shows the index stayed correct.
    const auto fromA = TwoInstances::preserve (*f.a, 11.0f);
    // B's remnant moves down to 0 while B's save takes in A's delete; preserve checks it.
    const auto fromB = TwoInstances::preserve (*f.b, 22.0f);

    const auto file = f.onDisk();
    EXPECT_EQ (file.size(), 2u);
    EXPECT_TRUE (holds (file, fromA));
    EXPECT_TRUE (holds (file, fromB));
    ASSERT_EQ (f.b->instance().getArchive().snapshot().size(), 2u) << "B's save brought in A's remnant";
    EXPECT_TRUE (identityKey (f.b->instance().getArchive().snapshot()[0]) == fromB);

    // A learns of B's remnant only at its sync, because B's save does not change A's memory.
    f.a->instance().getArchive().sync();
    EXPECT_EQ (f.a->instance().getArchive().snapshot().size(), 2u);
}

TEST (ArchiveSharing, AnotherInstancesChangeAppearsWithinASecondWithoutAWrite)
{
    TwoInstances f ({ numberedRemnant (1) });
    int notified = 0;
    f.b->instance().getNotifications().onStateChanged = [&] { ++notified; };
    // The counter is reset after this first drain, so only the pickup of A's change is counted.
    f.b->instance().drainNotifications(); // settles B's first look at the file
    notified = 0;

    const auto fromA = TwoInstances::preserve (*f.a, 11.0f);
    ASSERT_TRUE (f.a->instance().getArchive().flush());
    // The stamp is taken after A's flush to show later that B's pickup leaves the file untouched.
    const auto written = FileStamp::of (f.files.archive);

    // The drain runs every 10 ms and has the writer look at the file every hundredth time.
    for (int tick = 0; tick < 150 && f.b->instance().getArchive().snapshot().size() < 2; ++tick)
    {
        // The loop runs up to 150 ticks of 10 ms, half again the hundred ticks between looks, and
        // stops once B holds two remnants.
        f.b->instance().drainNotifications();
        juce::Thread::sleep (10);
    }
    // A last drain delivers any notification due from the final look.
    f.b->instance().drainNotifications();

    ASSERT_EQ (f.b->instance().getArchive().snapshot().size(), 2u);
    EXPECT_TRUE (identityKey (f.b->instance().getArchive().snapshot()[1]) == fromA);
    EXPECT_EQ (notified, 1) << "the editor hears of it once";
    EXPECT_EQ (FileStamp::of (f.files.archive), written) << "picking up changes writes nothing";
    // sync returns false when the file holds nothing new since B last took it in.
    EXPECT_FALSE (f.b->instance().getArchive().sync()) << "nothing new since";
}

TEST (ArchiveSharing, DeletedElsewhereStaysDeletedAndTakesTheCurrentRemnantWithIt)
{
    auto x = numberedRemnant (1, "x"), y = numberedRemnant (2, "y"), z = numberedRemnant (3, "z");
    y.maxMix = 60.0f;
    TwoInstances f ({ x, y, z });
    auto& a = *f.a;
    auto& b = *f.b;

    b.instance().loadRemnant (1); // B plays y
    a.instance().deleteRemnant (0);
    // In B's stale list index 2 is z, and B's save takes in A's delete, so the star lands on z,
    // which is now at index 1.
    b.instance().setRemnantFavourite (2, true); // B still shows x

    EXPECT_EQ (namesOf (f.onDisk()), juce::StringArray ({ "y", "z" }));
    EXPECT_TRUE (f.onDisk()[1].favourite);
    EXPECT_EQ (namesOf (b.instance().getArchive().snapshot()), juce::StringArray ({ "y", "z" }));
    // B's current index follows y from 1 to 0 and keeps y's 60 ceiling.
    EXPECT_EQ (b.instance().getCurrentRemnantIndex(), 0) << "y moved down and is still current";
    EXPECT_FLOAT_EQ (b.instance().getGlobalMixCeiling(), 60.0f);

    // A, which has not seen B's star, deletes y, B's current remnant.
    a.instance().deleteRemnant (0);
    // A's save merged in B's star, even though A never loaded it.
    EXPECT_EQ (namesOf (f.onDisk()), juce::StringArray ({ "z" }));
    EXPECT_TRUE (f.onDisk()[0].favourite) << "A's save kept B's star";

    // sync reports the change, and because y is gone from the file, B clears its current remnant
    // exactly as a local delete would.
    ASSERT_TRUE (b.instance().getArchive().sync());
    EXPECT_EQ (namesOf (b.instance().getArchive().snapshot()), juce::StringArray ({ "z" }));
    EXPECT_EQ (b.instance().getCurrentRemnantIndex(), -1) << "as if deleted in B";
    EXPECT_FALSE (b.instance().isFromArchive());
    EXPECT_FLOAT_EQ (b.instance().getGlobalMixCeiling(), 100.0f);
}

TEST (ArchiveSharing, RenameInOneAndStarInTheOtherBothSurvive)
{
    TwoInstances f ({ numberedRemnant (1, "x"), numberedRemnant (2, "y"), numberedRemnant (3, "z") });

    // Each edit is flushed before the next, and A's sync then brings in B's star, so the file and
    // both memories must agree.
    f.a->instance().renameRemnant (1, "night");
    f.a->instance().getArchive().flush();
    f.b->instance().setRemnantFavourite (1, true);
    f.b->instance().getArchive().flush();
    f.a->instance().getArchive().sync();

    for (const auto& archive : { f.onDisk(), f.a->instance().getArchive().snapshot(), f.b->instance().getArchive().snapshot() })
    {
        ASSERT_EQ (namesOf (archive), juce::StringArray ({ "x", "night", "z" }));
        EXPECT_TRUE (archive[1].favourite);
    }
}

TEST (ArchiveSharing, ScarInOneAndPreserveInTheOtherBothSurvive)
{
    TwoInstances f ({ numberedRemnant (1, "source") });
    auto& a = *f.a;
    // A's seed loses the morph, and B preserves while A's verdict is still pending.
    a.instance().setRandomSeed (seedForVerdict (false));
    a.instance().loadRemnant (0);
    a.instance().setMorphMode (true);
    a.instance().triggerFracture();
    a.instance().triggerOffer();

    const auto fromB = TwoInstances::preserve (*f.b, 22.0f);

    f.clock.advance (2600);
    // One scar takes the source's default ceiling to 90.
    a.instance().drainNotifications(); // the keeper loses the morph and scars its source

    const auto file = f.onDisk();
    // On failure the message lists the names in the file, in A and in B.
    ASSERT_EQ (file.size(), 2u) << namesOf (file).joinIntoString (", ") << " / A: "
                                << namesOf (f.a->instance().getArchive().snapshot()).joinIntoString (", ") << " / B: "
                                << namesOf (f.b->instance().getArchive().snapshot()).joinIntoString (", ");
    EXPECT_EQ (file[0].fate, "SCARRED");
    EXPECT_FLOAT_EQ (file[0].maxMix, 90.0f);
    EXPECT_TRUE (identityKey (file[1]) == fromB);

    f.a->instance().getArchive().sync();
    f.b->instance().getArchive().sync();
    EXPECT_EQ (f.b->instance().getArchive().snapshot()[0].fate, "SCARRED");
    EXPECT_EQ (f.a->instance().getArchive().snapshot().size(), 2u);
}

TEST (ArchiveSharing, ARenameWithAStaleIndexIsIgnored)
{
    TwoInstances f ({ numberedRemnant (1, "x"), numberedRemnant (2, "y") });
    auto& b = *f.b;
    // The view is taken before the delete and stands for the rows and the revision that B's page
    // shows.
    const auto shown = b.instance().getArchive().view(); // what B's page lists: x at 0, y at 1

    f.a->instance().deleteRemnant (0);
    f.a->instance().getArchive().flush();
    // The loop waits up to three poll periods for B's background merge to drop x.
    for (int tick = 0; tick < 3 * SharedArchive::ticksPerPoll && b.instance().getArchive().view().remnants.size() == 2; ++tick)
    {
        b.instance().drainNotifications(); // the background merge moves y to 0
        juce::Thread::sleep (5);
    }

    const auto merged = b.instance().getArchive().view();
    ASSERT_EQ (namesOf (merged.remnants), juce::StringArray ({ "y" }));
    EXPECT_NE (merged.revision, shown.revision);

    // The page renames the row it shows at 0, x, on every keystroke.
    b.instance().renameRemnant (0, "x typed", stableKey (shown.remnants[0]));
    // A key for x at an index that now holds y is refused both in memory and in the file.
    EXPECT_EQ (namesOf (b.instance().getArchive().snapshot()), juce::StringArray ({ "y" }));
    EXPECT_EQ (namesOf (f.onDisk()), juce::StringArray ({ "y" }));

    // y's own key at the same index is accepted and saved.
    b.instance().renameRemnant (0, "y typed", stableKey (merged.remnants[0]));
    EXPECT_EQ (namesOf (f.onDisk()), juce::StringArray ({ "y typed" }));
}

TEST (ArchiveSharing, APreservedRemnantWhoseSaveFailedReachesTheFileLater)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    // The processor takes ownership of the storage, and the disk reference stays valid so the test
    // can switch failures on and off.
    auto storage = std::make_unique<FlakyStorage> (ArchiveFiles::inFolder (folder.getFile()));
    auto& disk = *storage;
    TalvorAudioProcessor p (std::move (storage));
    ManualClock clock;
    p.instance().setClock (&clock);
    // The seed is one whose verdict keeps the result.
    p.instance().setRandomSeed (seedForVerdict (true));

    disk.writesFail = true; // the folder is on a disk that is full, or gone for a while
    p.instance().triggerFracture();
    p.instance().triggerOffer();
    clock.advance (2600);
    p.instance().drainNotifications();

    // The preserve survives in memory as the current remnant, with no file written and the archive
    // left dirty.
    ASSERT_EQ (p.instance().getArchive().snapshot().size(), 1u) << "PRESERVED";
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 0);
    EXPECT_FALSE (disk.files.archive.exists());
    EXPECT_TRUE (p.instance().getArchive().isDirty());

    disk.writesFail = false;
    // With writes working again, a flush writes the pending remnant and clears the dirty flag.
    EXPECT_TRUE (p.instance().getArchive().flush());

    EXPECT_FALSE (p.instance().getArchive().isDirty());
    const auto file = readArchiveFile (disk.files.archive);
    ASSERT_TRUE (file.has_value());
    ASSERT_EQ (file->remnants.size(), 1u);
    EXPECT_EQ (identityKey (file->remnants[0]), identityKey (p.instance().getArchive().snapshot()[0]));
}

TEST (ArchiveSharing, IncomingRemnantsGoThroughTheSameMerge)
{
    auto x = numberedRemnant (1, "x"), y = numberedRemnant (2, "y");
    TwoInstances f ({ x, y });
    f.b->instance().setRemnantFavourite (1, true);

    // A project's copy of the archive, as a host-state restore hands it over.
    auto extinctY = y;
    extinctY.fate = "EXTINCT";
    extinctY.maxMix = 0.0f;
    // Y's copy in the project is extinct with a ceiling of 0, and the project also has a remnant
    // the file lacks.
    const std::vector<Remnant> project { extinctY, numberedRemnant (3, "from the project") };

    // mergeIncoming returns true when it changes the archive. The stronger fate from the project
    // replaces y's, B's star stays, and the new remnant is appended.
    EXPECT_TRUE (f.a->instance().getArchive().mergeIncoming (project));
    const auto file = f.onDisk();
    ASSERT_EQ (namesOf (file), juce::StringArray ({ "x", "y", "from the project" }));
    EXPECT_TRUE (file[1].favourite) << "B's star";
    EXPECT_EQ (file[1].fate, "EXTINCT");
    EXPECT_FLOAT_EQ (file[1].maxMix, 0.0f);

    // A second identical restore changes nothing and returns false.
    EXPECT_FALSE (f.a->instance().getArchive().mergeIncoming (project)) << "a second restore adds nothing";
    EXPECT_EQ (f.onDisk().size(), 3u);
}

TEST (ArchiveSharing, ALegacyImportIsWrittenOnceAndSharedLikeAnySave)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());
    // An empty archive file is written beside the legacy file, and the legacy remnants are still
    // expected to be imported into it.
    saveArchiveFile (files, {});
    files.legacy.replaceWithText (R"(<Archive>
                                       <Remnant name="old one" date="1 Jan 2024" time="1:00:00am" erosion_drive="30" erosion_mix="50"/>
                                       <Remnant name="old two" date="1 Jan 2024" time="1:00:01am" erosion_drive="70" erosion_mix="90"/>
                                     </Archive>)");

    TalvorAudioProcessor a (files);
    a.instance().getArchive().flush();
    const auto imported = readArchiveFile (files.archive);
    ASSERT_TRUE (imported.has_value());
    EXPECT_EQ (namesOf (imported->remnants), juce::StringArray ({ "old one", "old two" }));

    // B reads the imported remnants from the archive file.
    TalvorAudioProcessor b (files);
    EXPECT_EQ (namesOf (b.instance().getArchive().snapshot()), juce::StringArray ({ "old one", "old two" }));

    // A must know the file it wrote, or B's star would look like a rival copy of its own.
    b.instance().setRemnantFavourite (1, true);
    // B's star is flushed, and A's sync must take it as an update to the file it wrote.
    b.instance().getArchive().flush();
    a.instance().getArchive().sync();
    ASSERT_EQ (a.instance().getArchive().snapshot().size(), 2u);
    EXPECT_TRUE (a.instance().getArchive().snapshot()[1].favourite);
}

TEST (ArchiveSharing, ASaveThatCannotHaveTheLockStillMergesAndWrites)
{
    TwoInstances f ({ numberedRemnant (1) });
    const auto fromB = TwoInstances::preserve (*f.b, 22.0f);

    // Another writer that never lets go.
    const ArchiveFileLock held (f.files.lock, 0);
    ASSERT_TRUE (held.isLocked());

    const auto fromA = TwoInstances::preserve (*f.a, 11.0f);
    EXPECT_TRUE (f.b->instance().getArchive().flush (5000));
    // Both flushes are expected to succeed while the lock is held, and the file then holds the
    // original remnant plus both new ones.
    EXPECT_TRUE (f.a->instance().getArchive().flush (5000)) << "written after a second's wait for the lock";
    const auto file = f.onDisk();
    EXPECT_EQ (file.size(), 3u);
    EXPECT_TRUE (holds (file, fromA));
    EXPECT_TRUE (holds (file, fromB));
}

TEST (ArchiveSharing, TwoLockHoldersInOneProcessExcludeEachOther)
{
    // Two instances in one host share a process: a per-process lock would let both in.
    juce::TemporaryFile folder;
    // The folder is not created here, so taking the lock has to create the folder and the file.
    const auto lockFile = folder.getFile().getChildFile ("TalvorArchive.talvor.lock");

    {
        const ArchiveFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isLocked()) << "creates the folder and the file";
        // A second holder in the same process waits 20 ms and fails while the first still holds
        // the lock.
        const ArchiveFileLock second (lockFile, 20);
        EXPECT_FALSE (second.isLocked());
    }

    // Once both holders go out of scope, the lock can be taken again at once.
    const ArchiveFileLock afterwards (lockFile, 0);
    EXPECT_TRUE (afterwards.isLocked());
    EXPECT_TRUE (lockFile.existsAsFile()) << "the lock file is never removed";
    // The folder still holds the lock file, so it is removed recursively.
    folder.getFile().deleteRecursively();
}
} // namespace
} // namespace talvor::test
