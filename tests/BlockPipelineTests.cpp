/*
 * Runs the processor's block pipeline end to end through ProcessorFixture: idle pass-through,
 * agreement of an Erosion-only chain with PipelineReference, settled mix and delta behaviour,
 * syncing of the host's mix, solo, mute and order parameters, channel layouts, host tempo, beat
 * and sidechain delivery, notification traffic, and non-finite or empty input. Each test builds
 * fresh fixtures, sets state through the processor's instance, then feeds seeded noise or sine
 * blocks and compares outputs either bit for bit or within a tolerance. Because fills are seeded
 * by block number and the random seed can be fixed, two renders with equal inputs can be compared
 * as whole sample vectors.
 */
#include "ArchiveFixture.h"
#include "PipelineReference.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
using Set = juce::AudioChannelSet;

// Asks for one main input, one sidechain input and a main output of the same set, and returns
// whether the processor accepted the layout, so callers assert on it before preparing again.
bool setLayout (TalvorAudioProcessor& p, Set main, Set side)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { main, side };
    layout.outputBuses = { main };
    return p.setBusesLayout (layout);
}

// With no settings played the instance is idle, so every block must come out bit-identical to its
// input, even with a partial mix, with delta on, or with both; four channels also cover the
// sidechain bus.
TEST (BlockPipeline, IdlePassesInputBitIdenticalWhateverMixAndDelta)
{
    struct Case { float mix; bool delta; };
    for (const auto c : { Case { 100.0f, false }, Case { 0.0f, true }, Case { 37.0f, false }, Case { 100.0f, true } })
    {
        // A fresh fixture for each case, so no smoothed mix or other state carries over from the
        // case before.
        ProcessorFixture f;
        f.processor->instance().setGlobalMix (c.mix);
        f.processor->instance().setDeltaMode (c.delta);
        for (std::uint32_t b = 0; b < 4; ++b)
        {
            juce::AudioBuffer<float> buffer (4, 512);
            // Seeded by the block number, so the four blocks differ from each other but every run
            // repeats them.
            fillNoise (buffer, b);
            // A copy taken before processing, since process works on the buffer in place.
            const juce::AudioBuffer<float> before (buffer);
            f.process (buffer);
            EXPECT_TRUE (bitIdentical (buffer, before)) << "mix " << c.mix << " delta " << c.delta;
        }
    }
}

struct MixCase
{
    float globalMix;
    bool delta;
    int blockSize;
};

// Parameterised over MixCase so the same reference comparison runs at each mix, delta and block
// size.
class PipelineMatchesReference : public ::testing::TestWithParam<MixCase> {};

// Runs the processor and PipelineReference side by side on identical noise and requires the
// largest per-sample difference over both channels and all sixteen blocks to stay under 5e-4.
TEST_P (PipelineMatchesReference, LiminalErosionChain)
{
    const auto c = GetParam();
    ProcessorFixture f (48000.0, 512);
    f.processor->instance().setGlobalMix (c.globalMix);
    f.processor->instance().setDeltaMode (c.delta);
    f.processor->prepareToPlay (48000.0, 512); // smoothedMix starts from the mix, as after a restore
    // Erosion alone at 80, 30 and 90; the same three values go to the reference's erosion stage
    // below, so both chains start from identical parameters.
    const auto settings = erosionOnlySettings (80.0f, 30.0f, 90.0f);
    f.processor->instance().playSettings (settings);

    PipelineReference ref;
    ref.erosion.sampleRate = 48000.0;
    ref.erosion.setParameters (80.0, 30.0, 90.0);
    ref.globalMix = c.globalMix;
    // The reference holds the smoothed mix as a fraction while the instance takes percent: a mix
    // of 40 becomes 0.4, and starting it there matches the processor's prepared smoother.
    ref.smoothedMix = c.globalMix / 100.0;
    ref.deltaMode = c.delta;
    // At 48 kHz, 2160 samples is 45 ms of ramp.
    ref.rampLength = 2160; // entering the sounding state: the delta signal ramps in from dry

    float worst = 0.0f;
    for (std::uint32_t b = 0; b < 16; ++b)
    {
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        // The first eight blocks are loud at 0.4 and the last eight quiet at 0.05, so the
        // comparison covers two input levels and the change between them.
        fillNoise (buffer, 100 + b, b < 8 ? 0.4f : 0.05f);
        juce::AudioBuffer<float> expected (buffer);
        f.process (buffer);
        ref.processBlock (expected);
        // Stops the case at the first non-finite output, where a difference would mean nothing.
        ASSERT_TRUE (allFinite (buffer));
        // Keeps the worst difference over every block and both channels, so a single expectation
        // after the loop reports the largest deviation.
        worst = std::max ({ worst, maxAbsDifference (buffer, expected, 0), maxAbsDifference (buffer, expected, 1) });
    }
    EXPECT_LT (worst, 5.0e-4f);
}

// Block sizes of 97 and 4096 cover a block that is not a power of two and one longer than the 512
// given to prepareToPlay; mixes of 40 and 65 cover a partial blend without and with delta.
INSTANTIATE_TEST_SUITE_P (MixDeltaAndBlockSizes, PipelineMatchesReference,
                          ::testing::Values (MixCase { 100.0f, false, 512 },
                                             MixCase { 40.0f, false, 512 },
                                             MixCase { 100.0f, true, 512 },
                                             MixCase { 65.0f, true, 97 },
                                             MixCase { 100.0f, false, 4096 })); // longer than announced

// Once the mix has settled at 0, the output must be the dry input without delta and silence with
// delta, each within 1e-5; thirty blocks beforehand give the smoothed mix time to reach zero.
TEST (BlockPipeline, SettledMixZeroGivesDryOrSilence)
{
    for (const bool delta : { false, true })
    {
        ProcessorFixture f;
        f.processor->instance().playSettings (erosionOnlySettings (100.0f, 0.0f, 100.0f));
        f.processor->instance().setDeltaMode (delta);
        f.processor->instance().setGlobalMix (0.0f);

        for (std::uint32_t b = 0; b < 30; ++b)
            f.processNoise (b);

        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, 77);
        const juce::AudioBuffer<float> dry (buffer);
        f.process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), delta ? 0.0f : dry.getSample (c, i), 1.0e-5f) << "delta " << delta;
    }
}

// The host's mix parameter is normalised to 0..1, so a write of 0.25 reads back as 25 percent once
// a block has taken it in.
TEST (BlockPipeline, HostMixParameterSetsMixAndSyncsOnce)
{
    ProcessorFixture f;
    int notifications = 0;
    f.processor->instance().getNotifications().onStateChanged = [&] { ++notifications; };

    f.processor->instance().getHostParameters().globalMix->setValueNotifyingHost (0.25f);
    // The host's write only reaches the instance through processing, so blocks run before the mix
    // is checked.
    f.processNoise (1);
    f.processNoise (2);
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 25.0f);
    // Queued state changes reach onStateChanged only when drained, so each count is checked after
    // a drain.
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 1);

    f.processNoise (3);
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 1) << "no change, no notification";

    // setGlobalMix writes the host parameter at once, as the next expectation shows, and the block
    // after it must not count that write as a host change.
    f.processor->instance().setGlobalMix (61.0f);
    EXPECT_FLOAT_EQ (f.processor->instance().getHostParameters().globalMix->get(), 61.0f);
    f.processNoise (4);
    f.processor->instance().drainNotifications();
    EXPECT_EQ (notifications, 1) << "our own write is not read back as a host change";
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 61.0f);

    // The host only holds whole percent; the next block adopts the host's value.
    f.processor->instance().setGlobalMix (33.4f);
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 33.4f);
    EXPECT_FLOAT_EQ (f.processor->instance().getHostParameters().globalMix->get(), 33.0f);
    f.processNoise (5);
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 33.0f);

    // A negative mix is clamped up to 0.
    f.processor->instance().setGlobalMix (-5.0f);
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 0.0f);
}

// Host solo parameters choose the engine to sound; when several are held the highest index wins,
// and ending every solo restores the mutes that stood when soloing began.
TEST (BlockPipeline, HostSoloParametersPickHighestAndRestoreMutes)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    // Mutes engine 1 through its bypass parameter first, so the end of the test can check that
    // this mute survives the solos.
    setParam (p.instance().getHostParameters().bypass[(size_t) (1)], 1.0f);
    f.processNoise (0);
    EXPECT_TRUE (p.instance().isEngineMuted (1));

    setParam (p.instance().getHostParameters().solo[(size_t) (0)], 1.0f);
    // Two solos held at once: engine 2 has the higher index, so it is the solo and every other
    // engine is muted.
    setParam (p.instance().getHostParameters().solo[(size_t) (2)], 1.0f);
    f.processNoise (1);
    EXPECT_EQ (p.instance().getSoloIndex(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.instance().isEngineMuted (i), i != 2);

    // Releasing solo 2 falls back to the still-held solo 0 instead of ending the solo.
    setParam (p.instance().getHostParameters().solo[(size_t) (2)], 0.0f);
    f.processNoise (2);
    EXPECT_EQ (p.instance().getSoloIndex(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.instance().isEngineMuted (i), i != 0);

    // With no solo left, the mutes return to their saved state, so engine 1 is muted again and the
    // rest sound.
    setParam (p.instance().getHostParameters().solo[(size_t) (0)], 0.0f);
    f.processNoise (3);
    EXPECT_EQ (p.instance().getSoloIndex(), -1);
    const bool saved[] = { false, true, false, false };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.instance().isEngineMuted (i), saved[i]) << "mutes saved when the first solo began";
}

// Solo and mute set from the editor write the host's parameters directly and notify once, and the
// following block must not read those writes back as new host changes.
TEST (BlockPipeline, EditorSoloAndMuteWriteHostParametersWithoutEcho)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    int notifications = 0;
    p.instance().getNotifications().onStateChanged = [&] { ++notifications; };

    // An editor solo notifies at once and sets the host's solo flag of the soloed engine alone.
    p.instance().setEngineSolo (1, true);
    EXPECT_EQ (notifications, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.instance().getHostParameters().solo[(size_t) (i)]->get(), i == 1);

    f.processNoise (0);
    p.instance().drainNotifications();
    EXPECT_EQ (p.instance().getSoloIndex(), 1);
    EXPECT_EQ (notifications, 1) << "the block does not take our own writes for host changes";

    p.instance().setEngineMute (2, true); // ends the solo first
    EXPECT_EQ (p.instance().getSoloIndex(), -1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (p.instance().getHostParameters().solo[(size_t) (i)]->get());
        EXPECT_EQ (p.instance().isEngineMuted (i), i == 2);
        EXPECT_EQ (p.instance().getHostParameters().bypass[(size_t) (i)]->get(), i == 2);
    }

    p.instance().setEngineSolo (3, false); // not the soloed engine: nothing
    EXPECT_EQ (p.instance().getSoloIndex(), -1);
    // An engine index outside 0..3 is ignored, and reading it back reports not muted.
    p.instance().setEngineMute (7, true);
    EXPECT_FALSE (p.instance().isEngineMuted (7));

    // The persistence flag is also written to its host parameter, so the next block keeps it false
    // rather than adopting an older host value.
    p.instance().setMutePersistence (false);
    EXPECT_FALSE (p.instance().getHostParameters().mutePersistence->get());
    f.processNoise (1);
    EXPECT_FALSE (p.instance().getMutePersistence());
}

// A muted engine fades out and is then skipped, leaving the dry signal; un-muting fades its wet
// part back in from zero gain rather than jumping to full.
TEST (BlockPipeline, MutedEngineFadesOutAndBackInFromZero)
{
    ProcessorFixture f;
    auto& p = *f.processor;
    p.instance().playSettings (erosionOnlySettings (100.0f, 10.0f, 100.0f));
    // Twenty blocks let Erosion settle before the mute.
    for (std::uint32_t b = 0; b < 20; ++b)
        f.processNoise (b);

    p.instance().setEngineMute (0, true);
    // Forty blocks cover the whole fade-out.
    for (std::uint32_t b = 0; b < 40; ++b)
        f.processNoise (b);

    // Faded out and skipped: the chain is the input, so the output is the dry signal.
    juce::AudioBuffer<float> buffer (2, 512);
    fillNoise (buffer, 500);
    const juce::AudioBuffer<float> dry (buffer);
    f.process (buffer);
    EXPECT_LT (maxAbsDifference (buffer, dry, 0), 1.0e-4f);

    // Un-muting fades the wet part in from zero.
    p.instance().setEngineMute (0, false);
    fillNoise (buffer, 501);
    const juce::AudioBuffer<float> dry2 (buffer);
    f.process (buffer);
    // The first sample stays within 0.01 of dry because the wet part restarts from zero; somewhere
    // in the block it must differ by more than 0.02 as it fades in.
    EXPECT_LT (std::abs (buffer.getSample (0, 0) - dry2.getSample (0, 0)), 0.01f);
    EXPECT_GT (maxAbsDifference (buffer, dry2, 0), 0.02f);
}

// setEngineOrder fills a short or repeated list into a full order and notifies only on a real
// change; only a changed order crossfades, so only then does the output leave the unreordered
// render.
TEST (BlockPipeline, EngineOrderNormalisesAndCrossfadesOnlyOnChange)
{
    // Two identical fixtures: b is never reordered and serves as the reference render for a.
    ProcessorFixture a, b;
    int callbacks = 0;
    a.processor->instance().getNotifications().onStateChanged = [&] { ++callbacks; };
    for (auto* f : { &a, &b })
    {
        f->processor->instance().playSettings (erosionOnlySettings());
        for (std::uint32_t n = 0; n < 10; ++n)
            f->processNoise (n);
    }
    // Reset after setup, so only notifications caused by reordering are counted.
    callbacks = 0;

    const int same[] = { 0, 1, 2, 3 };
    a.processor->instance().setEngineOrder (same, 4);
    EXPECT_EQ (callbacks, 0);
    // Both sides process the same seed, so any difference would come from the reorder alone.
    EXPECT_TRUE (bitIdentical (a.processNoise (20), b.processNoise (20))) << "no crossfade for an unchanged order";

    const int ones[] = { 1, 1, 1, 1 };
    // A list of four equal entries is not kept as given; it becomes a full order of four distinct
    // engines.
    a.processor->instance().setEngineOrder (ones, 4);
    EXPECT_EQ (a.processor->instance().getEngineOrder(), (EngineOrder { 1, 0, 2, 3 }));
    EXPECT_EQ (callbacks, 1);
    // Only Erosion sounds, so the new order sounds the same: any difference is the crossfade.
    EXPECT_FALSE (bitIdentical (a.processNoise (21), b.processNoise (21)));

    const int two[] = { 3, 1 };
    a.processor->instance().setEngineOrder (two, 2);
    EXPECT_EQ (a.processor->instance().getEngineOrder(), (EngineOrder { 3, 1, 2, 0 }));
    a.processor->instance().resetEngineOrder();
    EXPECT_EQ (a.processor->instance().getEngineOrder(), defaultEngineOrder);
    // Three notifications in all: the repeated list, the two-entry list and the reset, while the
    // unchanged order at the start made none.
    EXPECT_EQ (callbacks, 3);
}

// A one-channel buffer must be processed exactly like the left channel of a stereo buffer, with no
// read of a missing second channel.
TEST (BlockPipeline, MonoBufferIsProcessedAsOneChannel)
{
    ProcessorFixture mono, stereo;
    // Mono main with the sidechain disabled, then prepared again after the layout change.
    ASSERT_TRUE (setLayout (*mono.processor, Set::mono(), Set::disabled()));
    mono.processor->prepareToPlay (48000.0, 512);
    for (auto* f : { &mono, &stereo })
        f->processor->instance().playSettings (erosionOnlySettings (60.0f, 70.0f, 100.0f));

    for (std::uint32_t b = 0; b < 6; ++b)
    {
        juce::AudioBuffer<float> s (2, 512);
        fillNoise (s, b);
        juce::AudioBuffer<float> m (1, 512);
        m.copyFrom (0, 0, s, 0, 0, 512);
        mono.process (m);
        stereo.process (s);
        // Byte-for-byte equality of channel 0 in both renders shows that the left channel of the
        // stereo run does not depend on the right.
        EXPECT_EQ (std::memcmp (m.getReadPointer (0), s.getReadPointer (0), 512 * sizeof (float)), 0);
    }
}

// Only the working channels of the main bus may change; every sidechain channel must come back
// exactly as it went in.
TEST (BlockPipeline, ChannelsBeyondTheWorkingPairAreNeverTouched)
{
    struct Case { Set main, side; int channels; int untouchedFrom; };
    // Only the main bus is processed: a mono main's sidechain channels are never written.
    for (const auto& c : { Case { Set::stereo(), Set::stereo(), 4, 2 }, Case { Set::mono(), Set::stereo(), 3, 1 } })
    {
        ProcessorFixture f;
        ASSERT_TRUE (setLayout (*f.processor, c.main, c.side));
        f.processor->prepareToPlay (48000.0, 512);
        f.processor->instance().playSettings (erosionOnlySettings (90.0f, 50.0f, 100.0f));

        for (std::uint32_t b = 0; b < 4; ++b)
        {
            // The buffer holds main and sidechain channels together: four for stereo with stereo,
            // three for mono with stereo.
            juce::AudioBuffer<float> buffer (c.channels, 512);
            fillNoise (buffer, b);
            const juce::AudioBuffer<float> before (buffer);
            f.process (buffer);
            for (int ch = 0; ch < c.untouchedFrom; ++ch)
                EXPECT_GT (maxAbsDifference (buffer, before, ch), 1.0e-4f);
            for (int ch = c.untouchedFrom; ch < c.channels; ++ch)
                EXPECT_EQ (maxAbsDifference (buffer, before, ch), 0.0f);
        }
    }
}

// Each engine gets what the host supplies: Scatter the tempo, Veil the tempo and beat position
// every block, Mirror the sidechain. Renders are seeded, so equal inputs give equal outputs.
TEST (BlockPipeline, EnginesHearTheHostTempoBeatAndSidechain)
{
    // One render's inputs: the settings played, the host tempo and beat position, and a gain for
    // the sidechain channels.
    struct Render { EngineSettings settings; double bpm, ppq; float sidechain; };
    // Renders forty blocks under a fixed play head and a fixed random seed and returns channel 0,
    // so equal arguments must give equal vectors.
    const auto render = [] (const Render& r)
    {
        ProcessorFixture f;
        auto& p = *f.processor;
        setLayout (p, Set::stereo(), Set::stereo());
        FixedPlayHead head;
        head.bpm = r.bpm;
        head.ppq = r.ppq;
        p.setPlayHead (&head);
        p.instance().setRandomSeed (3);
        p.prepareToPlay (48000.0, 512);
        p.instance().playSettings (r.settings);

        std::vector<float> out;
        for (std::uint32_t b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<float> buffer (4, 512);
            fillNoise (buffer, b);
            for (int c = 2; c < 4; ++c)
                buffer.applyGain (c, 0, 512, r.sidechain);
            f.process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            // Moves the beat position on by one block: 512 samples at 48 kHz is about 10.7 ms,
            // which at 120 bpm is about 0.0213 beats.
            head.ppq += 512.0 / 48000.0 * r.bpm / 60.0;
        }
        // Detaches the play head before the local head goes out of scope at return.
        p.setPlayHead (nullptr);
        return out;
    };

    EngineSettings scatter, veil, mirror;
    scatter.scatterGrainSize = 60; scatter.scatterGrainDensity = 70; scatter.scatterPitchShift = 50;
    scatter.scatterFormant = 100; scatter.scatterMix = 100;
    // Low cutoffs: above about a tenth of the rate the filters' coefficient clamp hides the oscillator.
    veil.veilCutoffShape = 0; veil.veilResonance = 70; veil.veilMotion = 60; veil.veilMix = 100;
    mirror.mirrorSpace = 50; mirror.mirrorDecay = 60; mirror.mirrorMix = 100;
    // Settings only sound when marked valid.
    for (auto* s : { &scatter, &veil, &mirror })
        s->valid = true;

    EXPECT_EQ (render ({ scatter, 90, 0, 0 }), render ({ scatter, 90, 0, 0 })) << "seeded renders repeat";
    EXPECT_NE (render ({ scatter, 90, 0, 0 }), render ({ scatter, 170, 0, 0 })) << "grain sizes snap to the tempo";
    EXPECT_EQ (render ({ veil, 120, 2, 0 }), render ({ veil, 120, 2, 0 }));
    EXPECT_NE (render ({ veil, 120, 2, 0 }), render ({ veil, 120, 2.37, 0 })) << "the oscillator follows the beat";
    EXPECT_NE (render ({ mirror, 120, 0, 0 }), render ({ mirror, 120, 0, 1 })) << "a loud sidechain ducks";
    EXPECT_EQ (render ({ veil, 120, 2, 0 }), render ({ veil, 120, 2, 1 })) << "only Mirror reads the sidechain";
}

// A mono track hears only itself: the sidechain is Mirror's ducking key and nothing else.
TEST (BlockPipeline, SidechainNeverReachesAMonoMainOutput)
{
    // The sidechain may be absent from the layout, present but silent, very quiet noise or loud
    // noise.
    enum class Side { disabled, silent, quietNoise, loud };
    // Renders thirty blocks of a 220 Hz sine at 0.3 on the mono main channel with the given
    // sidechain and returns that channel.
    const auto render = [] (const EngineSettings& settings, Side side)
    {
        ProcessorFixture f;
        auto& p = *f.processor;
        EXPECT_TRUE (setLayout (p, Set::mono(), side == Side::disabled ? Set::disabled() : Set::stereo()));
        p.instance().setRandomSeed (11);
        p.prepareToPlay (48000.0, 512);
        p.instance().playSettings (settings);

        std::vector<float> out;
        for (std::uint32_t b = 0; b < 30; ++b)
        {
            // One channel when the sidechain is disabled, otherwise the mono main plus two
            // sidechain channels.
            juce::AudioBuffer<float> buffer (side == Side::disabled ? 1 : 3, 512);
            buffer.clear();
            // The offset is the block's first sample, so consecutive blocks continue the sine
            // without a phase jump.
            fillSine (buffer, 220.0, 48000.0, 0.3f, (int) b * 512);
            for (int c = 1; c < buffer.getNumChannels(); ++c)
            {
                // fillSine is given the whole buffer, so the sidechain channels are cleared before
                // any noise goes in.
                buffer.clear (c, 0, 512);
                if (side == Side::quietNoise || side == Side::loud)
                {
                    juce::AudioBuffer<float> noise (1, 512);
                    // Quiet noise is 0.004 and loud 0.9.
                    fillNoise (noise, 500 + b, side == Side::loud ? 0.9f : 0.004f);
                    buffer.copyFrom (c, 0, noise, 0, 0, 512);
                }
            }
            f.process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        return out;
    };

    EngineSettings erosion, scatter, veil, mirror;
    erosion.erosionDrive = 80; erosion.erosionTone = 30; erosion.erosionMix = 100;
    scatter.scatterGrainSize = 40; scatter.scatterGrainDensity = 80; scatter.scatterSpray = 50;
    scatter.scatterPitchShift = 75; scatter.scatterMix = 100;
    veil.veilCutoffShape = 30; veil.veilResonance = 60; veil.veilTexture = 70; veil.veilMotion = 40; veil.veilMix = 100;
    mirror.mirrorSpace = 60; mirror.mirrorDecay = 70; mirror.mirrorShimmer = 50; mirror.mirrorReverse = 40; mirror.mirrorMix = 100;
    const std::pair<const char*, EngineSettings*> engines[] { { "erosion", &erosion }, { "scatter", &scatter },
                                                              { "veil", &veil }, { "mirror", &mirror } };
    for (const auto& [name, settings] : engines)
    {
        settings->valid = true;
        // The reference render has no sidechain bus at all.
        const auto alone = render (*settings, Side::disabled);
        EXPECT_EQ (render (*settings, Side::silent), alone) << name << " with a silent sidechain";
        // A quiet key must not change the output even for Mirror, so the ducking does not respond
        // at that level.
        EXPECT_EQ (render (*settings, Side::quietNoise), alone) << name << " with a quiet sidechain";
    }
    EXPECT_NE (render (mirror, Side::loud), render (mirror, Side::disabled)) << "a loud sidechain still ducks Mirror";
}

// Veil's oscillator follows the host's beat only while the transport runs and gives a beat
// position; otherwise it runs freely, as without a host position at all.
TEST (BlockPipeline, VeilRelocksOnlyToARunningTransport)
{
    // Whether a play head is attached, whether its transport plays, whether it gives a beat
    // position, and the position it starts from.
    struct Host { bool present, playing, hasBeat; double ppq; };
    const auto render = [] (Host h)
    {
        ProcessorFixture f;
        auto& p = *f.processor;
        FixedPlayHead head;
        // Veil's own tempo, so only a phase difference can separate locked from free renders.
        head.bpm = 120.0; // the engine's own tempo, so only the phase can differ
        head.playing = h.playing;
        head.hasBeat = h.hasBeat;
        head.ppq = h.ppq;
        // Without a present host the processor never gets a play head, which gives the
        // free-running reference.
        if (h.present)
            p.setPlayHead (&head);
        EngineSettings veil;
        veil.veilCutoffShape = 0; veil.veilResonance = 70; veil.veilMotion = 60; veil.veilMix = 100;
        veil.valid = true;
        p.instance().playSettings (veil);

        std::vector<float> out;
        for (std::uint32_t b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            fillNoise (buffer, b);
            f.process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            // Only a running transport moves: 512 samples at 2 beats per second add about 0.0213
            // beats per block.
            if (h.playing)
                head.ppq += 512.0 / 48000.0 * 2.0;
        }
        p.setPlayHead (nullptr);
        return out;
    };

    const auto free = render ({ false, false, false, 0.0 });
    EXPECT_EQ (render ({ true, false, true, 0.0 }), free) << "stopped transport: the phase keeps running";
    EXPECT_EQ (render ({ true, false, true, 3.3 }), render ({ true, false, true, 0.0 }))
        << "a standing position is not locked to";
    EXPECT_EQ (render ({ true, true, false, 0.0 }), free) << "playing without a beat position";
    EXPECT_NE (render ({ true, true, true, 0.37 }), free) << "playing with a beat position locks to it";
    EXPECT_EQ (render ({ true, true, true, 0.37 }), render ({ true, true, true, 0.37 }));
}

// Counts what reaches the host and the editor once the first reaction to a change is over.
struct Traffic final : juce::AudioProcessorListener
{
    // Each parameter change the processor reports to its listeners counts as one write to the
    // host.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++hostWrites; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    int hostWrites = 0;
    // Counted by the onStateChanged callback each case installs, not by this listener.
    int notifications = 0;
};

// After a change's first reaction settles, fifty more blocks must add no host writes and no
// notifications, so held solos, a fractional ceiling and a host mix above that ceiling do not keep
// echoing between processor and host.
TEST (BlockPipeline, HeldSolosAndAnOddCeilingStopNotifyingAfterTheirFirstReaction)
{
    struct Case { const char* name; std::function<void (ArchiveFixture&)> change; };
    const Case cases[] {
        { "two host solos held on", [] (ArchiveFixture& f)
          {
              // Two solos held on by the host at once; the higher one wins, but both stay held
              // throughout the case.
              setParam (f.processor->instance().getHostParameters().solo[(size_t) (1)], 1.0f);
              setParam (f.processor->instance().getHostParameters().solo[(size_t) (3)], 1.0f);
          } },
        { "a recalled ceiling of 55.5", [] (ArchiveFixture& f) { f.processor->instance().loadRemnant (0); } },
        { "the host mix above a ceiling of 55.5", [] (ArchiveFixture& f)
          {
              // The ceiling remnant is loaded and given time before the host mix is pushed to its
              // maximum, so the host asks for more than 55.5 allows.
              f.processor->instance().loadRemnant (0);
              f.processBlock();
              f.advance (20);
              setParam (f.processor->instance().getHostParameters().globalMix, 1.0f);
          } },
    };

    for (const auto& c : cases)
    {
        // One remnant whose mix ceiling is 55.5, a value the host's whole-percent mix cannot hold,
        // as 33.4 becoming 33 shows in the host mix test.
        ArchiveFixture f ({ makeRemnant ("odd", 10.0f, 55.5f) });
        Traffic traffic;
        f.processor->addListener (&traffic);
        f.processor->instance().getNotifications().onStateChanged = [&traffic] { ++traffic.notifications; };

        c.change (f);
        for (int b = 0; b < 5; ++b) // the first reaction: a block, the drain, the host's write back
        {
            f.processBlock();
            f.advance (10);
        }
        // Counts taken after the first reaction; the fifty blocks that follow must leave both
        // unchanged.
        const int writes = traffic.hostWrites, notified = traffic.notifications;
        for (int b = 0; b < 50; ++b)
        {
            f.processBlock();
            f.advance (10);
        }
        EXPECT_EQ (traffic.hostWrites, writes) << c.name;
        EXPECT_EQ (traffic.notifications, notified) << c.name;
        // The listener is removed before traffic goes out of scope.
        f.processor->removeListener (&traffic);
    }

    // A fresh fixture checks that the ceiling still applies: a full host mix gives 55.5, not 100.
    ArchiveFixture f ({ makeRemnant ("odd", 10.0f, 55.5f) });
    f.processor->instance().loadRemnant (0);
    setParam (f.processor->instance().getHostParameters().globalMix, 1.0f);
    f.processBlock();
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 55.5f) << "the ceiling still limits the host's mix";
}

// NaN and infinity are ignored both from setGlobalMix and from the host parameter, keeping the
// last finite mix and finite output.
TEST (BlockPipeline, NonFiniteMixIsIgnored)
{
    ProcessorFixture f;
    f.processor->instance().playSettings (erosionOnlySettings());
    f.processor->instance().setGlobalMix (40.0f);
    f.processor->instance().setGlobalMix (std::numeric_limits<float>::quiet_NaN());
    f.processor->instance().setGlobalMix (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 40.0f);

    // Calls setValue through the base class, which stores NaN into the parameter without notifying
    // the host.
    static_cast<juce::AudioProcessorParameter*> (f.processor->instance().getHostParameters().globalMix)->setValue (std::numeric_limits<float>::quiet_NaN());
    for (std::uint32_t b = 0; b < 4; ++b)
        EXPECT_TRUE (allFinite (f.processNoise (b)));
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 40.0f);
}

TEST (BlockPipeline, EmptyBlocksAndSilenceAreHarmless)
{
    ProcessorFixture f;
    f.processor->instance().playSettings (erosionOnlySettings (100.0f, 100.0f, 100.0f));
    // A zero-length block must pass without touching any sample.
    juce::AudioBuffer<float> empty (2, 0);
    f.process (empty);

    juce::AudioBuffer<float> silence (2, 512);
    for (int b = 0; b < 8; ++b)
    {
        silence.clear();
        f.process (silence);
        // Full drive on silent input must stay exactly zero for all eight blocks.
        EXPECT_EQ (silence.getMagnitude (0, 512), 0.0f) << "silence is never boosted";
    }
}
} // namespace
} // namespace talvor::test
