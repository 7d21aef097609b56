// The shared archive on its own, without a processor: two instances are two SharedArchive objects
// on one folder, and file operations that fail are made to fail through ArchiveStorage.

#include "ArchiveSharingFixture.h"
#include "RemnantNames.h"
#include "archive/ArchiveFileLock.h"
#include "archive/SharedArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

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

    // A writes; B, whose base is now older than the file, cannot read the file any more.
    a.archive->add (numberedRemnant (5));
    EXPECT_TRUE (a.archive->flush());
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r5" }));

    LogCounter log;
    b.storage->archiveUnreadable = true;
    b.archive->add (numberedRemnant (3));
    b.archive->add (numberedRemnant (4));
    EXPECT_FALSE (b.archive->flush());

    // Before the mend B wrote its own list blind, and the others then deleted what it lacked.
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r5" }));
    EXPECT_EQ (namesOf (f.read (f.files.backup)), juce::StringArray ({ "r1", "r2" }));
    EXPECT_TRUE (b.archive->isDirty());
    EXPECT_EQ (b.storage->writes, 0);
    EXPECT_EQ (log.lines.size(), 1) << "the failure is logged once";
    EXPECT_TRUE (b.archive->saveFailure().failing);

    // Readable again: B's retry merges A's remnant in and writes its own.
    b.storage->archiveUnreadable = false;
    EXPECT_TRUE (b.archive->flush());
    EXPECT_FALSE (b.archive->saveFailure().failing);

    EXPECT_FALSE (b.archive->isDirty());
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1", "r2", "r3", "r4", "r5" }));
    a.archive->sync();
    EXPECT_EQ (namesOf (a.archive->snapshot()), juce::StringArray ({ "r1", "r2", "r5", "r3", "r4" }));
}

// Waits (at most 5 s) until the condition holds; the writer works on a thread of its own.
template <typename Condition>
bool eventually (Condition condition)
{
    for (int waited = 0; waited < 5000; waited += 5)
    {
        if (condition())
            return true;
        juce::Thread::sleep (5);
    }
    return condition();
}

TEST (SharedArchive, AFailedSaveIsRetriedWithABackOff)
{
    Folder f;
    Instance a (f.files);
    LogCounter log;

    // The writer saves, fails, and tries again on its own once the disk takes writes again.
    a.storage->writesFail = true;
    a.archive->add (numberedRemnant (1));
    // The writer counts the attempt before it records the failure: wait for the record.
    ASSERT_TRUE (eventually ([&] { return a.archive->saveFailure().failing; }));
    EXPECT_GE (a.storage->writes, 1);
    EXPECT_TRUE (a.archive->isDirty());
    a.storage->writesFail = false;
    EXPECT_TRUE (eventually ([&] { return ! a.archive->isDirty(); }));
    EXPECT_FALSE (a.archive->saveFailure().failing);
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1" }));

    // Each failed save waits twice as long before the next: 1 s, 2 s, 4 s ... up to 30 s.
    a.storage->writesFail = true;
    a.archive->add (numberedRemnant (2));
    std::vector<int> delays;
    for (int attempt = 0; attempt < 7; ++attempt)
    {
        EXPECT_FALSE (a.archive->flush());
        delays.push_back (a.archive->nextRetryDelayMs());
    }
    EXPECT_EQ (delays, (std::vector<int> { 2000, 4000, 8000, 16000, 30000, 30000, 30000 }));
    EXPECT_EQ (log.lines.size(), 3) << "failing, written again, failing: not every retry";

    const auto failure = a.archive->saveFailure();
    EXPECT_TRUE (failure.failing);
    EXPECT_TRUE (failure.reason.contains ("could not be written")) << failure.reason;
    EXPECT_EQ (namesOf (f.read (f.files.archive)), juce::StringArray ({ "r1" }));
}

TEST (SharedArchive, TwoInstancesThatMissTheLockTogetherKeepBothRemnants)
{
    // Another writer holds the lock throughout, so both save unlocked, at once, on a disk slow
    // enough that both have looked at the file before either renames over it.
    Folder f;
    ASSERT_TRUE (saveArchiveFile (f.files, { numberedRemnant (1) }));
    Instance a (f.files), b (f.files);
    const ArchiveFileLock held (f.files.lock, 0);
    ASSERT_TRUE (held.isLocked());
    a.storage->lingerMsAfterCheck = 200;
    b.storage->lingerMsAfterCheck = 200;

    a.archive->add (numberedRemnant (2));
    b.archive->add (numberedRemnant (3));
    std::thread other ([&] { EXPECT_TRUE (b.archive->flush (5000)); });
    EXPECT_TRUE (a.archive->flush (5000));
    other.join();

    auto names = namesOf (f.read (f.files.archive));
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "r1 r2 r3");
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
    a.archive->flush();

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
    b.archive->flush();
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
    a.archive->flush();
    a.archive->add (numberedRemnant (5));
    a.archive->flush();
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
    a.archive->flush();
    b.archive->edit ([] (RemnantArchive& list) { return list.merge ({ 0, 1 }, juce::Time (2026, 2, 7, 22, 0, 0, 0, true)) >= 0; });
    b.archive->flush();

    a.archive->sync();
    auto list = a.archive->snapshot();
    ASSERT_EQ (namesOf (list), juce::StringArray ({ "x renamed", "y", "" }));
    EXPECT_TRUE (list[0].hiddenByMerge);
    EXPECT_FALSE (list[2].mergedSourceKeys.contains (identityKey (list[0]))) << "the key still has the old name";

    a.archive->edit ([] (RemnantArchive& l) { return l.revealMergeSources (2) && (l.remove (2), true); });
    a.archive->flush();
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
//==================================================================================================
// Whatever goes wrong around the file, every remnant a user did not delete ends up in it: the
// union of what the instances kept, with the user's deletions taken out.
TEST (SharedArchive, NothingLeavesTheFileUnlessAUserDeletedIt)
{
    struct World
    {
        Folder f;
        std::unique_ptr<Instance> a, b;

        void open()
        {
            a = std::make_unique<Instance> (f.files);
            b = std::make_unique<Instance> (f.files);
        }
        void closeAll()
        {
            a.reset();
            b.reset();
        }
    };

    struct Case
    {
        const char* what;
        std::function<void (World&)> run;
        juce::StringArray expected; // in the file afterwards, in any order
        juce::StringArray deleted;  // deleted by a user, so not in the file
    };

    const auto rename = [] (Instance& i, const juce::String& from, const juce::String& to)
    {
        const auto list = i.archive->snapshot();
        for (int k = 0; k < (int) list.size(); ++k)
            if (list[(size_t) k].name == from)
                return i.archive->rename (k, to, stableKey (list[(size_t) k]));
        return false;
    };
    const auto remove = [] (Instance& i, const juce::String& name)
    {
        return i.archive->edit ([&] (RemnantArchive& l)
                                {
                                    for (int k = 0; k < l.size(); ++k)
                                        if (l[k].name == name)
                                            return (l.remove (k), true);
                                    return false;
                                });
    };

    const Case cases[] = {
        { "unreadable file",
          [&] (World& w)
          {
              // A writes first, so the file B cannot read is no longer the one it knows.
              w.a->archive->add (numberedRemnant (4));
              EXPECT_TRUE (w.a->archive->flush());
              w.b->storage->archiveUnreadable = true;
              w.b->archive->add (numberedRemnant (3));
              remove (*w.b, "r1");
              EXPECT_FALSE (w.b->archive->flush());
              EXPECT_TRUE (w.b->archive->saveFailure().failing);
              w.b->storage->archiveUnreadable = false;
          },
          { "r2", "r3", "r4" }, { "r1" } },

        { "full disk",
          [&] (World& w)
          {
              w.a->storage->writesFail = true;
              w.a->archive->add (numberedRemnant (3));
              rename (*w.a, "r2", "r2 renamed");
              w.b->archive->add (numberedRemnant (4));
              EXPECT_FALSE (w.a->archive->flush());
              EXPECT_TRUE (w.b->archive->flush());
              w.a->storage->writesFail = false;
          },
          { "r1", "r2 renamed", "r3", "r4" }, {} },

        { "rename storm",
          [&] (World& w)
          {
              for (int k = 0; k < 50; ++k)
              {
                  rename (*w.a, k == 0 ? juce::String ("r1") : "r1 " + juce::String (k - 1), "r1 " + juce::String (k));
                  if (k == 25)
                      w.b->archive->add (numberedRemnant (3));
              }
              EXPECT_LT (w.a->storage->writes.load(), 10) << "the writer coalesces the keys";
          },
          { "r1 49", "r2", "r3" }, {} },

        { "close with pending changes",
          [&] (World& w)
          {
              w.a->archive->add (numberedRemnant (3));
              rename (*w.b, "r2", "r2 renamed");
              w.closeAll(); // nothing flushed by hand
          },
          { "r1", "r2 renamed", "r3" }, {} },

        { "two instances editing at once",
          [&] (World& w)
          {
              // Made before the threads start: glibc's time-zone code (mktime) is locked in a way
              // ThreadSanitizer cannot see.
              std::vector<Remnant> forB, forA;
              for (int k = 0; k < 20; ++k)
              {
                  forB.push_back (numberedRemnant (100 + k));
                  forA.push_back (numberedRemnant (200 + k));
              }
              std::thread other ([&]
              {
                  for (const auto& r : forB)
                      w.b->archive->add (r);
              });
              for (const auto& r : forA)
                  w.a->archive->add (r);
              remove (*w.a, "r2");
              other.join();
          },
          [] { juce::StringArray names { "r1" };
               for (int k = 0; k < 20; ++k)
                   names.addArray ({ "r" + juce::String (100 + k), "r" + juce::String (200 + k) });
               return names; }(),
          { "r2" } },
    };

    for (const auto& c : cases)
    {
        World w;
        ASSERT_TRUE (saveArchiveFile (w.f.files, { numberedRemnant (1), numberedRemnant (2) }));
        w.open();
        c.run (w);

        for (auto* instance : { w.a.get(), w.b.get() })
        {
            if (instance != nullptr)
            {
                EXPECT_TRUE (instance->archive->flush()) << c.what;
            }
        }
        w.closeAll();

        const auto onDisk = namesOf (w.f.read (w.f.files.archive));
        for (const auto& name : c.expected)
            EXPECT_TRUE (onDisk.contains (name)) << c.what << ": " << name << " is not in " << onDisk.joinIntoString (", ");
        for (const auto& name : c.deleted)
            EXPECT_FALSE (onDisk.contains (name)) << c.what << ": " << name << " came back";
        EXPECT_EQ (onDisk.size(), c.expected.size()) << c.what << ": " << onDisk.joinIntoString (", ");
    }
}

// An archive grown beyond what this build holds is shown (its first maxRemnants) and never
// written: not by an edit, not on close, and its backup stays as it was.
TEST (SharedArchive, AnArchiveBeyondTheLimitsIsOpenedReadOnly)
{
    Folder f;
    juce::ValueTree root ("Archive");
    for (int i = 0; i < maxRemnants + 3; ++i)
        root.appendChild (juce::ValueTree ("Remnant").setProperty ("name", "r" + juce::String (i), nullptr), nullptr);
    juce::MemoryOutputStream bytes;
    root.writeToStream (bytes);
    ASSERT_TRUE (f.files.archive.replaceWithData (bytes.getData(), bytes.getDataSize()));
    ASSERT_TRUE (f.files.backup.replaceWithText ("the previous backup"));

    const auto before = f.files.archive.loadFileAsString();
    {
        // Opened and closed without an edit: nothing was lost, so closing does not say so.
        LogCounter log;
        {
            Instance untouched (f.files);
        }
        EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("closing with")) << log.lines.joinIntoString ("\n");
    }
    {
        LogCounter log;
        Instance a (f.files);
        const auto list = a.archive->snapshot();
        ASSERT_EQ (list.size(), (size_t) maxRemnants);
        EXPECT_EQ (list.back().name, "r" + juce::String (maxRemnants - 1));

        const auto failure = a.archive->saveFailure();
        EXPECT_TRUE (failure.failing) << "shown as not saved from the start";
        EXPECT_TRUE (failure.reason.contains ("read-only")) << failure.reason;

        a.archive->rename (0, "renamed");
        a.archive->add (numberedRemnant (1));
        EXPECT_FALSE (a.archive->flush());
        EXPECT_EQ (a.storage->writes, 0);
        a.archive->close();
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("closing with")) << "edits that stay unsaved are";
    }

    EXPECT_EQ (f.files.archive.loadFileAsString(), before);
    EXPECT_EQ (f.files.backup.loadFileAsString(), "the previous backup");
}
} // namespace
} // namespace talvor::test
