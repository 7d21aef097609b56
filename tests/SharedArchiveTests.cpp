// The shared archive on its own, without a processor: two instances are two SharedArchive objects
// on one folder, and file operations that fail are made to fail through ArchiveStorage.

#include "ArchiveSharingFixture.h"
#include "RemnantNames.h"
#include "archive/SharedArchive.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// Counts what the archive writes to the log.
struct LogCounter final : juce::Logger
{
    LogCounter() { juce::Logger::setCurrentLogger (this); }
    ~LogCounter() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

struct Instance
{
    Instance (const ArchiveFiles& files)
    {
        auto s = std::make_unique<FlakyStorage> (files);
        storage = s.get();
        archive = std::make_unique<SharedArchive> (std::move (s), lock);
        archive->load();
    }

    StateLock lock;
    FlakyStorage* storage = nullptr;
    std::unique_ptr<SharedArchive> archive;
};

struct Folder
{
    Folder() { folder.getFile().createDirectory(); }

    std::vector<Remnant> read (const juce::File& file) const
    {
        auto loaded = readArchiveFile (file);
        return loaded ? loaded->remnants : std::vector<Remnant> {};
    }

    juce::TemporaryFile folder;
    ArchiveFiles files = ArchiveFiles::inFolder (folder.getFile());
};

TEST (SharedArchive, AnInstanceThatCannotReadTheFileWritesNothingAndLosesNothing)
{
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1) }));
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1), numberedRemnant (2) }));
    Instance a (f.files), b (f.files);

    LogCounter log;
    b.storage->archiveUnreadable = true;
    b.archive->add (numberedRemnant (3));
    b.archive->add (numberedRemnant (4));

    // Before the mend B wrote its own list blind, and the others then deleted what it lacked.
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2" }));
    EXPECT_EQ (namesOf (f.read (f.files.backup)), juce::StringArray ({ "r1" }));
    EXPECT_TRUE (b.archive->isDirty());
    EXPECT_EQ (b.storage->writes, 0);
    EXPECT_EQ (log.lines.size(), 1) << "the failure is logged once";

    a.archive->add (numberedRemnant (5));
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r5" }));

    // Readable again: B's retry merges A's remnant in and writes its own.
    b.storage->archiveUnreadable = false;
    for (int tick = 0; tick < SharedArchive::longestRetryTicks && b.archive->isDirty(); ++tick)
        b.archive->tick();

    EXPECT_FALSE (b.archive->isDirty());
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r3", "r4", "r5" }));
    a.archive->sync();
    EXPECT_EQ (namesOf (a.archive->snapshot()), juce::StringArray ({ "r1", "r2", "r5", "r3", "r4" }));
}

TEST (SharedArchive, AFailedSaveIsRetriedWithABackOff)
{
    Folder f;
    Instance a (f.files);
    LogCounter log;

    a.storage->writesFail = true;
    a.archive->add (numberedRemnant (1));
    ASSERT_TRUE (a.archive->isDirty());
    EXPECT_EQ (a.storage->writes, 1);

    // Retries after 100 ticks (1 s at the drain's 10 ms), then 200, then 400: each waits twice as long.
    std::vector<int> retryTicks;
    int lastWrites = a.storage->writes;
    for (int tick = 1; tick <= 700; ++tick)
    {
        a.archive->tick();
        if (a.storage->writes != lastWrites)
        {
            retryTicks.push_back (tick);
            lastWrites = a.storage->writes;
        }
    }
    EXPECT_EQ (retryTicks, (std::vector<int> { 100, 300, 700 }));
    EXPECT_EQ (log.lines.size(), 1) << "logged once, not at every retry";
    EXPECT_FALSE (f.files.archive.exists());

    a.storage->writesFail = false;
    for (int tick = 0; tick < SharedArchive::longestRetryTicks && a.archive->isDirty(); ++tick)
        a.archive->tick();
    EXPECT_FALSE (a.archive->isDirty());
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1" }));
}

TEST (SharedArchive, ADamagedFileIsMovedAsideAndTheBackupFoldedIn)
{
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1), numberedRemnant (2) }));
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1), numberedRemnant (2), numberedRemnant (3) }));
    Instance a (f.files);
    ASSERT_EQ (a.archive->snapshot().size(), 3u);

    // Something truncates the file behind the instances' backs; the backup holds r1 and r2.
    const juce::MemoryBlock damaged ("Archive", 7);
    ASSERT_TRUE (f.files.archive.replaceWithData (damaged.getData(), damaged.getSize()));
    a.archive->edit ([] (RemnantArchive& list) { list.remove (2); return true; }); // deletes r3

    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2" }));
    EXPECT_EQ (namesOf (f.read (f.files.backup)), juce::StringArray ({ "r1", "r2" })) << "the last good backup stays";
    const auto aside = f.files.archive.getSiblingFile ("TalvorArchive.damaged.talvor");
    ASSERT_TRUE (aside.existsAsFile());
    juce::MemoryBlock kept;
    aside.loadFileAsData (kept);
    EXPECT_EQ (kept, damaged);

    // A second damaged file gets a name of its own too.
    ASSERT_TRUE (f.files.archive.replaceWithData (damaged.getData(), damaged.getSize()));
    Instance b (f.files);
    b.archive->add (numberedRemnant (4));
    EXPECT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.getParentDirectory().findChildFiles (juce::File::findFiles, false, "TalvorArchive.damaged*").size(), 2);
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r4" }));
}

TEST (SharedArchive, AMissingFileGivesWayToItsBackup)
{
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1), numberedRemnant (2) }));
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1), numberedRemnant (2), numberedRemnant (3) }));
    // A crash between the steps of a replace, or a sync tool, took the archive file.
    ASSERT_TRUE (f.files.archive.deleteFile());

    Instance a (f.files);
    EXPECT_EQ (namesOf (a.archive->snapshot()), juce::StringArray ({ "r1", "r2" }));

    // Two saves later the backup still holds them: the first save writes them back.
    a.archive->add (numberedRemnant (4));
    a.archive->add (numberedRemnant (5));
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r4", "r5" }));
    EXPECT_EQ (namesOf (f.read (f.files.backup)), juce::StringArray ({ "r1", "r2", "r4" }));
}

TEST (SharedArchive, ARenameElsewhereDoesNotHideAMergeSourceForGood)
{
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1, "x"), numberedRemnant (2, "y") }));
    Instance a (f.files), b (f.files);

    // A renames x while B, which has not seen that, merges x and y.
    a.archive->rename (0, "x renamed");
    b.archive->edit ([] (RemnantArchive& list) { return list.merge ({ 0, 1 }, juce::Time (2026, 2, 7, 22, 0, 0, 0, true)) >= 0; });

    a.archive->sync();
    auto list = a.archive->snapshot();
    ASSERT_EQ (namesOf (list), juce::StringArray ({ "x renamed", "y", "" }));
    EXPECT_TRUE (list[0].hiddenByMerge);
    EXPECT_FALSE (list[2].mergedSourceKeys.contains (identityKey (list[0]))) << "the key still has the old name";

    a.archive->edit ([] (RemnantArchive& l) { return l.revealMergeSources (2) && (l.remove (2), true); });
    list = a.archive->snapshot();
    ASSERT_EQ (namesOf (list), juce::StringArray ({ "x renamed", "y" }));
    EXPECT_FALSE (list[0].hiddenByMerge);
    EXPECT_FALSE (list[1].hiddenByMerge);
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "x renamed", "y" }));
}

TEST (SharedArchive, EditsCheckTheExpectedRemnant)
{
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1, "x"), numberedRemnant (2, "y") }));
    Instance a (f.files);
    const auto before = a.archive->snapshot();
    const auto x = before[0], y = before[1];

    struct Case { juce::String key; bool applies; };
    const Case cases[] = {
        { {}, true },
        { stableKey (x), true },
        { expectedKeyOf (x), true },
        { stableKey (y), false },
        { expectedKeyOf (y), false },
        { stableKey (x) + "#" + computeKeeperSeal (y, 2), false }, // same second, other values
        { identityKey (x), false },
    };

    for (const auto& c : cases)
    {
        const auto revision = a.archive->revision();
        EXPECT_EQ (a.archive->setFavourite (0, ! a.archive->snapshot()[0].favourite, c.key), c.applies) << c.key;
        EXPECT_EQ (a.archive->revision() != revision, c.applies) << c.key;
    }

    EXPECT_TRUE (a.archive->rename (0, "x2", expectedKeyOf (x))) << "a rename keeps both keys";
    EXPECT_TRUE (a.archive->setCollection (0, "drums", stableKey (x)));
    EXPECT_FALSE (a.archive->scar (1, stableKey (x)));
    EXPECT_FALSE (a.archive->rename (2, "out of range"));
}
} // namespace
} // namespace talvor::test
