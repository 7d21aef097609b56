#include "CycleFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvor::test
{
namespace
{
// Run only as the child of the test below: prints the identity of every remnant that a freshly
// constructed processor finds in the user's archive.
TEST (ArchiveAcrossProcesses, DISABLED_ChildListsTheUsersArchive)
{
    TalvorAudioProcessor processor;
    for (const auto& remnant : processor.getArchiveSnapshot())
        std::printf ("remnant-identity:%s\n", identityKey (remnant).toRawUTF8());
    SUCCEED();
}

TEST (ArchiveAcrossProcesses, APreservedRemnantReachesAnotherProcess)
{
    juce::TemporaryFile configHome;
    ASSERT_TRUE (configHome.getFile().createDirectory());
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", configHome.getFile().getFullPathName().toRawUTF8(), 1);

    juce::String identity;
    {
        // The processor's own default location: $XDG_CONFIG_HOME/Vonmir Audio/Talvor.
        TalvorAudioProcessor processor;
        ManualClock clock;
        processor.setClock (&clock);
        processor.setRandomSeed (seedForVerdict (true));
        processor.triggerFracture();
        processor.triggerOffer();
        clock.advance (2600);
        processor.drainNotifications();

        const auto archive = processor.getArchiveSnapshot();
        ASSERT_EQ (archive.size(), 1u);
        identity = identityKey (archive[0]);
    }

    const auto file = configHome.getFile().getChildFile ("Vonmir Audio/Talvor/TalvorArchive.talvor");
    EXPECT_TRUE (file.existsAsFile());

    juce::ChildProcess child;
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=ArchiveAcrossProcesses.DISABLED_ChildListsTheUsersArchive" };
    ASSERT_TRUE (child.start (command));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("remnant-identity:" + identity + "\n")) << output;

    if (previous.isEmpty())
        ::unsetenv ("XDG_CONFIG_HOME");
    else
        ::setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
}
} // namespace
} // namespace talvor::test
