/*
 * Tests the processor's host-facing shell: its fixed capability answers, its bus and parameter
 * declarations, and which layouts it accepts. They also cover what prepareToPlay keeps and what it
 * recomputes, whether the reported tail covers the longest ring-out, and the bypass and stall
 * flags with their notifications. Each test builds its own processor, directly or through
 * ProcessorFixture, which prepares it at a chosen rate and block size before use.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvor::test
{
namespace
{
TEST (ProcessorShell, AnswersTheHostsFixedQuestions)
{
    TalvorAudioProcessor p;
    EXPECT_EQ (p.getName(), "Talvor");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsMPE());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // An index past the single program still gets the same name.
    EXPECT_EQ (p.getProgramName (7), "Default");

    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // All three buses must default to stereo and be enabled.
    for (auto* bus : { p.getBus (true, 0), p.getBus (true, 1), p.getBus (false, 0) })
    {
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST (ProcessorShell, DeclaresItsParametersInHostOrder)
{
    TalvorAudioProcessor p;
    struct Expected { const char* id; const char* name; float defaultValue; };
    // The array's order is the host order: entry i must be parameter index i. Defaults are
    // normalised values, so mutePersistence and globalMix start at 1 (on, and the top of their
    // range).
    const Expected expected[] = {
        { "fracture", "Fracture", 0.0f },           { "offer", "Offer", 0.0f },
        { "erosionBypass", "Erosion Bypass", 0.0f }, { "erosionSolo", "Erosion Solo", 0.0f },
        { "scatterBypass", "Scatter Bypass", 0.0f }, { "scatterSolo", "Scatter Solo", 0.0f },
        { "veilBypass", "Veil Bypass", 0.0f },       { "veilSolo", "Veil Solo", 0.0f },
        { "mirrorBypass", "Mirror Bypass", 0.0f },   { "mirrorSolo", "Mirror Solo", 0.0f },
        { "mutePersistence", "Mute Persistence", 1.0f },
        { "globalMix", "Global Mix", 1.0f },
        { "fractureTiming", "Fracture Timing", 0.0f }, // appended after the first twelve
    };

    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected[i].id);
        // A limit of 100 characters asks for the full name, so the comparison is not cut short.
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (ranged->getDefaultValue(), expected[i].defaultValue) << expected[i].id;
        EXPECT_FLOAT_EQ (ranged->getValue(), expected[i].defaultValue) << expected[i].id;
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_EQ (params[i]->getParameterIndex(), i);
        // The first eleven entries, the switches, must be boolean parameters; globalMix and
        // fractureTiming must not.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (params[i]) != nullptr, i < 11) << expected[i].id;
    }

    auto* mix = p.instance().getHostParameters().globalMix;
    EXPECT_EQ (mix->getNormalisableRange().start, 0.0f);
    EXPECT_EQ (mix->getNormalisableRange().end, 100.0f);
    EXPECT_EQ (mix->getNormalisableRange().interval, 1.0f);
    EXPECT_EQ (mix->getNormalisableRange().skew, 1.0f);
    // 0.404 of the 0–100 range is 40.4, which the interval of 1 snaps to 40.
    EXPECT_FLOAT_EQ (mix->convertFrom0to1 (0.404f), 40.0f) << "whole steps of 1";
}

TEST (ProcessorShell, SupportsMonoAndStereoWithMatchingOutput)
{
    using Set = juce::AudioChannelSet;
    // Each case gives the main input, sidechain and output sets, then whether the layout must be
    // accepted.
    struct Case { Set in, side, out; bool supported; const char* what; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), Set::stereo(), true, "stereo with stereo sidechain" },
        { Set::mono(), Set::mono(), Set::mono(), true, "mono with mono sidechain" },
        { Set::mono(), Set::stereo(), Set::mono(), true, "mono with stereo sidechain" },
        { Set::stereo(), Set::disabled(), Set::stereo(), true, "sidechain left disabled" },
        { Set::stereo(), Set::stereo(), Set::mono(), false, "stereo in, mono out" },
        { Set::mono(), Set::stereo(), Set::stereo(), false, "mono in, stereo out" },
        { Set::create5point1(), Set::stereo(), Set::create5point1(), false, "surround main" },
        { Set::stereo(), Set::create5point1(), Set::stereo(), false, "surround sidechain" },
        { Set::disabled(), Set::stereo(), Set::disabled(), false, "no main bus" },
    };

    TalvorAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = { c.in, c.side };
        layout.outputBuses = { c.out };
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported) << c.what;
    }

    // A layout with no sidechain bus at all must also be accepted.
    juce::AudioProcessor::BusesLayout mainOnly;
    mainOnly.inputBuses = { Set::stereo() };
    mainOnly.outputBuses = { Set::stereo() };
    EXPECT_TRUE (p.isBusesLayoutSupported (mainOnly));
}

TEST (ProcessorShell, PrepareKeepsThePlayingResultAndSizesTheCrossfade)
{
    ProcessorFixture f (44100.0);
    // The expected lengths fit 45 ms of samples, rounded down: 44100 × 0.045 = 1984.5 gives 1984
    // and 48000 × 0.045 gives 2160. At 1000 Hz, 45 samples falls under the floor of 64.
    EXPECT_EQ (f.processor->getTransitionLength(), 1984);

    const auto settings = erosionOnlySettings (55.0f, 45.0f, 80.0f);
    f.processor->instance().playSettings (settings);
    f.processNoise (1);

    // Re-preparing at a new rate and block size must keep the cycle state and the settings that
    // were playing, not reset them.
    f.processor->prepareToPlay (48000.0, 256);
    EXPECT_EQ (f.processor->getTransitionLength(), 2160);
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
    EXPECT_FLOAT_EQ (f.processor->instance().getCurrentSettings().erosionDrive, 55.0f);
    EXPECT_TRUE (f.processor->instance().getCurrentSettings().valid);

    f.processor->prepareToPlay (1000.0, 64);
    EXPECT_EQ (f.processor->getTransitionLength(), 64) << "at least 64 samples";
}

// A new rate reaches the result that is playing at once: after a re-prepare it sounds as if it
// had been played at the new rate from the start.
TEST (ProcessorShell, PrepareReappliesThePlayingSettingsAtTheNewRate)
{
    EngineSettings s;
    s.erosionDrive = 70; s.erosionTone = 20; s.erosionMix = 100;
    s.veilCutoffShape = 40; s.veilResonance = 50; s.veilMotion = 30; s.veilMix = 80;
    s.mirrorSpace = 30; s.mirrorDecay = 40; s.mirrorMix = 70;
    s.valid = true;

    // A standing beat position keeps Veil's oscillator phase the same in both.
    FixedPlayHead head;
    head.ppq = 1.25;
    // "moved" plays four blocks at 44.1 kHz and is then re-prepared at 96 kHz, while "fresh"
    // starts at 96 kHz. From block 10 on, both get the same noise seeds, so any leftover state
    // from the old rate would break bit identity.
    ProcessorFixture moved (44100.0), fresh (96000.0);
    moved.processor->setPlayHead (&head);
    fresh.processor->setPlayHead (&head);
    moved.processor->instance().playSettings (s);
    for (std::uint32_t b = 0; b < 4; ++b)
        moved.processNoise (b);
    moved.processor->prepareToPlay (96000.0, 512);
    fresh.processor->instance().playSettings (s);

    for (std::uint32_t b = 10; b < 30; ++b)
        ASSERT_TRUE (bitIdentical (moved.processNoise (b), fresh.processNoise (b))) << "block " << b;
    // The play head lives on the stack, so the processors must stop pointing at it before it goes
    // out of scope.
    moved.processor->setPlayHead (nullptr);
    fresh.processor->setPlayHead (nullptr);
}

// Hosts that suspend silent plug-ins must let the engines ring out: after the reported tail of
// silence the chain's output has fallen 60 dB below its peak.
TEST (ProcessorShell, TailCoversTheLongestRingOut)
{
    ProcessorFixture f (48000.0, 4096);
    const double tail = f.processor->getTailLengthSeconds();
    ASSERT_GT (tail, 4.0) << "at least Scatter's four seconds of capture";
    ASSERT_LT (tail, 60.0);

    EngineSettings s;
    s.scatterGrainSize = 100; s.scatterGrainDensity = 100; s.scatterSpray = 100; s.scatterPitchShift = 0; s.scatterMix = 100;
    s.mirrorSpace = 100; s.mirrorDecay = 100; s.mirrorShimmer = 100; s.mirrorReverse = 100; s.mirrorMix = 100;
    s.valid = true;
    f.processor->instance().playSettings (s);

    float peak = 0.0f, late = 0.0f;
    // A half-second noise burst: 0.5 × 48000 / 4096 = 5.86, truncated to 5, plus 1 gives 6 blocks.
    const int burstBlocks = (int) (0.5 * 48000.0 / 4096) + 1;
    // The silent stretch covers the reported tail rounded up to whole blocks; a 10 s tail gives
    // ceil(117.19) = 118. Only the 12 blocks after it count as late.
    const int silentBlocks = (int) std::ceil (tail * 48000.0 / 4096);
    for (int b = 0; b < burstBlocks + silentBlocks + 12; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 4096);
        if (b < burstBlocks)
            fillNoise (buffer, (std::uint32_t) b, 0.5f);
        else
            buffer.clear();
        f.process (buffer);
        const float level = std::max (buffer.getMagnitude (0, 0, 4096), buffer.getMagnitude (1, 0, 4096));
        if (b >= burstBlocks + silentBlocks)
            late = std::max (late, level);
        else
            peak = std::max (peak, level);
    }
    EXPECT_GT (peak, 0.1f);
    // 0.001 of the peak is 60 dB below it.
    EXPECT_LT (late, peak * 0.001f) << "still sounding " << tail << " s after the input stopped";
}

TEST (ProcessorShell, BypassAndStallFlagsNotifyOnce)
{
    ProcessorFixture f;
    int notifications = 0;
    f.processor->instance().getNotifications().onStateChanged = [&] { ++notifications; };

    juce::AudioBuffer<float> buffer (2, 64);
    fillNoise (buffer, 2);
    const juce::AudioBuffer<float> before (buffer);
    juce::MidiBuffer midi;

    // A bypassed block must leave the audio bit for bit as it was and raise the host-bypassed
    // flag. Notifications are counted when drained, so the two bypassed blocks together produce
    // one.
    f.processor->processBlockBypassed (buffer, midi);
    EXPECT_TRUE (bitIdentical (buffer, before));
    EXPECT_TRUE (f.processor->instance().isHostBypassed());
    f.processor->processBlockBypassed (buffer, midi);
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 1) << "a second bypassed block changes nothing";

    // An ordinary block clears the flag, and that change is the second notification.
    f.process (buffer);
    EXPECT_FALSE (f.processor->instance().isHostBypassed());
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 2);

    // Not stalled while blocks keep coming; stalled once 180 ms pass without one.
    EXPECT_FALSE (f.processor->instance().updateStalledFlag());
    // 220 ms exceeds the 180 ms threshold with margin for scheduler delay.
    std::this_thread::sleep_for (std::chrono::milliseconds (220));
    EXPECT_TRUE (f.processor->instance().updateStalledFlag());
    EXPECT_TRUE (f.processor->instance().isHostBypassed());
    // The flag stays raised, but updateStalledFlag returns true only on a change, so a second call
    // returns false.
    EXPECT_FALSE (f.processor->instance().updateStalledFlag()) << "reports only a change";

    f.process (buffer);
    EXPECT_FALSE (f.processor->instance().isHostBypassed());
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 3);

    f.processor->suspendProcessing (true);
    // A suspended processor needs no waiting period to count as stalled.
    EXPECT_TRUE (f.processor->instance().updateStalledFlag()) << "suspended counts as stalled at once";
    f.processor->suspendProcessing (false);
}

TEST (ProcessorShell, NeverProcessedIsNotStalled)
{
    TalvorAudioProcessor p;
    // With no block ever received, the time since the last block does not make it stalled.
    EXPECT_FALSE (p.instance().updateStalledFlag());
    EXPECT_FALSE (p.instance().isHostBypassed());
}
} // namespace
} // namespace talvor::test
