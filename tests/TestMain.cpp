#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// A message manager exists for the whole run (parameters and timers expect one); tests drive
// message-thread work themselves instead of running the loop.
//
// Processors and instances keep their archive in the user's configuration folder. So that a run
// never reads or writes the archive of whoever runs it, each run gets a folder of its own, removed
// at the end. Child processes that tests start inherit their parent's (TALVOR_TESTS_CONFIG says
// one was chosen already).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string ownFolder;
    if (std::getenv ("TALVOR_TESTS_CONFIG") == nullptr)
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/talvor-tests-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
        {
            std::fprintf (stderr, "cannot make a configuration folder for the tests in %s\n", pattern.c_str());
            return 1;
        }
        ownFolder = pattern;
        setenv ("XDG_CONFIG_HOME", ownFolder.c_str(), 1);
        setenv ("TALVOR_TESTS_CONFIG", ownFolder.c_str(), 1);
    }

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (! ownFolder.empty())
        juce::File (ownFolder).deleteRecursively();
    return result;
}
