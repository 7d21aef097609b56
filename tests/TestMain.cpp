#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// A message manager exists for the whole run (parameters and timers expect one); tests drive
// message-thread work themselves instead of running the loop.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
