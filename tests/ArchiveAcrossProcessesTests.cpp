#include "CycleFixture.h"
#include "archive/ArchiveFileLock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace talvor::test
{
namespace
{
// Points the user's archive folder at a fresh temporary folder for as long as it lives; child
// processes started meanwhile inherit it.
struct ScopedConfigHome
{
    ScopedConfigHome()
    {
        folder.getFile().createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigHome()
    {
        if (previous.isEmpty())
            ::unsetenv ("XDG_CONFIG_HOME");
        else
            ::setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
    }

    const juce::String previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    juce::TemporaryFile folder;
};

// This test binary, running only the given disabled test of this group.
juce::StringArray childCommand (const char* testName)
{
    return { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
             "--gtest_also_run_disabled_tests",
             juce::String ("--gtest_filter=ArchiveAcrossProcesses.") + testName };
}

juce::StringArray linesStartingWith (const juce::String& output, const juce::String& prefix)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (prefix))
            found.add (line.fromFirstOccurrenceOf (prefix, false, false));
    return found;
}

// Run only as the child of the test below: prints the identity of every remnant that a freshly
// constructed processor finds in the user's archive.
TEST (ArchiveAcrossProcesses, DISABLED_ChildListsTheUsersArchive)
{
    TalvorAudioProcessor processor;
    for (const auto& remnant : processor.instance().getArchive().snapshot())
        std::printf ("remnant-identity:%s\n", identityKey (remnant).toRawUTF8());
    SUCCEED();
}

TEST (ArchiveAcrossProcesses, APreservedRemnantReachesAnotherProcess)
{
    const ScopedConfigHome home;

    juce::String identity;
    {
        // The processor's own default location: $XDG_CONFIG_HOME/Vonmir Audio/Talvor.
        TalvorAudioProcessor processor;
        ManualClock clock;
        processor.instance().setClock (&clock);
        processor.instance().setRandomSeed (seedForVerdict (true));
        processor.instance().triggerFracture();
        processor.instance().triggerOffer();
        clock.advance (2600);
        processor.instance().drainNotifications();

        const auto archive = processor.instance().getArchive().snapshot();
        ASSERT_EQ (archive.size(), 1u);
        identity = identityKey (archive[0]);
    }

    const auto file = home.folder.getFile().getChildFile ("Vonmir Audio/Talvor/TalvorArchive.talvor");
    EXPECT_TRUE (file.existsAsFile());

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (childCommand ("DISABLED_ChildListsTheUsersArchive")));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("remnant-identity:" + identity + "\n")) << output;
}

// Run only as the child of the test below: takes the archive lock and keeps it until killed.
TEST (ArchiveAcrossProcesses, DISABLED_ChildHoldsTheArchiveLock)
{
    const ArchiveFileLock lock (ArchiveFiles::forUser().lock, 0);
    ASSERT_TRUE (lock.isLocked());
    std::printf ("holding the lock\n");
    std::fflush (stdout);
    juce::Thread::sleep (120000);
}

TEST (ArchiveAcrossProcesses, AKilledHolderLeavesNoStaleLock)
{
    const ScopedConfigHome home;
    const auto files = ArchiveFiles::forUser();

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (childCommand ("DISABLED_ChildHoldsTheArchiveLock")));

    // Byte by byte: a longer read waits for the pipe to fill.
    juce::String output;
    char byte = 0;
    while (! output.contains ("holding the lock\n") && child.readProcessOutput (&byte, 1) == 1)
        output += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);
    ASSERT_TRUE (output.contains ("holding the lock\n")) << output;

    EXPECT_FALSE (ArchiveFileLock (files.lock, 50).isLocked()) << "another process holds it";

    ASSERT_TRUE (child.kill()); // SIGKILL: no destructor, no unlock
    ASSERT_TRUE (child.waitForProcessToFinish (10000));

    EXPECT_TRUE (ArchiveFileLock (files.lock, 0).isLocked()) << "the kernel released it with its holder";

    TalvorAudioProcessor processor;
    processor.instance().playSettings (erosionOnlySettings (33.0f));
    processor.instance().getArchive().preserve().index;
    EXPECT_TRUE (processor.instance().getArchive().flush());
    const auto stored = readArchiveFile (files.archive);
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->remnants.size(), 1u);
}

// Run only as the child of the test below: preserves fracture results for a few seconds,
// following other processes' changes between saves, then prints the identity of each.
TEST (ArchiveAcrossProcesses, DISABLED_ChildPreservesInALoop)
{
    TalvorAudioProcessor processor;
    // Distinct draws in each child, whatever TALVOR_SEED says.
    processor.instance().setRandomSeed (juce::Random::getSystemRandom().nextInt64() ^ ((juce::int64) ::getpid() << 24));

    juce::StringArray preserved;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;

    while (juce::Time::getMillisecondCounterHiRes() < until && preserved.size() < 150)
    {
        processor.instance().triggerFracture();
        const int index = processor.instance().getArchive().preserve().index;
        const auto kept = processor.instance().getArchive().snapshot()[(size_t) index];
        ASSERT_EQ (kept.settings.erosionDrive, processor.instance().getCurrentSettings().erosionDrive) << "the position it was given";
        preserved.add (identityKey (kept));

        if (preserved.size() % 3 == 0)
            processor.instance().getArchive().sync();
    }

    for (const auto& key : preserved)
        std::printf ("preserved:%s\n", key.toRawUTF8());
}

TEST (ArchiveAcrossProcesses, TwoProcessesPreservingAtOnceLoseNothing)
{
    const ScopedConfigHome home;

    juce::ChildProcess first, second;
    ASSERT_TRUE (first.start (childCommand ("DISABLED_ChildPreservesInALoop")));
    ASSERT_TRUE (second.start (childCommand ("DISABLED_ChildPreservesInALoop")));

    // Each prints only at its end, so reading one to its end does not hold up the other.
    const auto firstOutput = first.readAllProcessOutput();
    const auto secondOutput = second.readAllProcessOutput();
    ASSERT_TRUE (first.waitForProcessToFinish (120000));
    ASSERT_TRUE (second.waitForProcessToFinish (120000));
    EXPECT_EQ (first.getExitCode(), 0u) << firstOutput;
    EXPECT_EQ (second.getExitCode(), 0u) << secondOutput;

    const auto fromFirst = linesStartingWith (firstOutput, "preserved:");
    const auto fromSecond = linesStartingWith (secondOutput, "preserved:");
    ASSERT_GE (fromFirst.size(), 2) << firstOutput;
    ASSERT_GE (fromSecond.size(), 2) << secondOutput;

    const auto stored = readArchiveFile (ArchiveFiles::forUser().archive);
    ASSERT_TRUE (stored.has_value());
    juce::StringArray inFile;
    for (const auto& r : stored->remnants)
        inFile.add (identityKey (r));

    EXPECT_EQ (inFile.size(), fromFirst.size() + fromSecond.size()) << "nothing lost, nothing twice";
    for (const auto& key : fromFirst)
        EXPECT_TRUE (inFile.contains (key)) << "lost from the first: " << key;
    for (const auto& key : fromSecond)
        EXPECT_TRUE (inFile.contains (key)) << "lost from the second: " << key;
}
} // namespace
} // namespace talvor::test
