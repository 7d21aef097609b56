/*
 * Tests the processor's live-performance MIDI path. Each test builds a small MIDI buffer with the
 * helpers and feeds it through LiveFixture::play, which runs one 512-sample block of seeded noise
 * and then drains the instance's notifications. Afterwards the test reads the cycle state, delta,
 * mutes, solo, global mix, pressure or mappings. setLivePerformanceMode gates all mapped input:
 * with it off, the same events leave the state as it was. The modulation test runs two fixtures
 * side by side and compares their output sample by sample.
 */
#include "ArchiveFixture.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// One note-on at sample offset 0. The channel defaults to 1, and the velocity is narrowed to
// juce::uint8, so callers pass 0..127 (0 counts as a note-off).
juce::MidiBuffer noteOn (int note, int velocity = 100, int channel = 1)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), 0);
    return m;
}

// A note-off on channel 1 at offset 0, used to release held notes such as the delta and solo
// holds.
juce::MidiBuffer noteOff (int note)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    return m;
}

// A controller change on channel 1 at offset 0; the default mix controller is number 1.
juce::MidiBuffer controller (int number, int value)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
    return m;
}

// An archive fixture with one extra step, play, that pushes a MIDI buffer through a full processor
// block.
struct LiveFixture : ArchiveFixture
{
    explicit LiveFixture (std::vector<Remnant> remnants = {}) : ArchiveFixture (std::move (remnants)) {}

    // The MIDI buffer is taken by value, so temporaries from the helpers can be passed and
    // processBlock can change its own copy.
    void play (juce::MidiBuffer midi, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, 512);
        // The counter is read and then advanced, so consecutive blocks get different noise seeds.
        fillNoise (buffer, blockCounter++);
        processor->processBlock (buffer, midi);
        processor->instance().drainNotifications(); // host writes and notifications, as the timer would
    }
};

// The mode is off by default: note 36 (the fracture note in the default mapping) and controller 1
// at 0 change nothing, and mix and pressure keep their defaults.
TEST (LivePerformance, MidiIsIgnoredWhileTheModeIsOff)
{
    LiveFixture f;
    f.play (noteOn (36));
    f.play (controller (1, 0));
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::idle);
    EXPECT_FLOAT_EQ (f.processor->instance().getGlobalMix(), 100.0f);
    EXPECT_FLOAT_EQ (f.processor->instance().getLivePressure(), 0.0f);
}

TEST (LivePerformance, NotesFractureAndHoldDeltaAndSolo)
{
    LiveFixture f;
    auto& p = *f.processor;
    p.instance().setLivePerformanceMode (true);

    f.play (noteOn (36, 100, 7)); // any channel
    // Note 36 fractures from any MIDI channel, moving idle to liminal.
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);

    // Delta held by note 38 (a note-on with velocity 0 is a note-off).
    f.play (noteOn (38));
    EXPECT_TRUE (p.instance().getDeltaMode());
    f.play (noteOn (38, 0));
    EXPECT_FALSE (p.instance().getDeltaMode());
    // Delta already on before the hold: releasing note 38 must leave it on, not restore "off".
    p.instance().setDeltaMode (true);
    f.play (noteOn (38));
    f.play (noteOff (38));
    EXPECT_TRUE (p.instance().getDeltaMode()) << "delta was on before the hold";
    p.instance().setDeltaMode (false);

    // Note 41 toggles Scatter's mute and its bypass parameter follows.
    f.play (noteOn (41));
    // Engine 1's mute and the host bypass parameter at index 1 change together; a second note-on
    // toggles the mute back.
    EXPECT_TRUE (p.instance().isEngineMuted (1));
    EXPECT_TRUE (p.instance().getHostParameters().bypass[(size_t) (1)]->get());
    f.play (noteOn (41));
    EXPECT_FALSE (p.instance().isEngineMuted (1));

    // Holding 48 solos Erosion; release restores the mutes from before.
    p.instance().setEngineMute (3, true);
    // Engine 3 is muted first, so the solo's release has a non-trivial mute pattern to bring back.
    f.play (noteOn (48));
    // While note 48 is held, solo index 0 is set, the host solo parameter follows, and every other
    // engine is muted.
    EXPECT_EQ (p.instance().getSoloIndex(), 0);
    EXPECT_TRUE (p.instance().getHostParameters().solo[(size_t) (0)]->get());
    EXPECT_TRUE (p.instance().isEngineMuted (1) && p.instance().isEngineMuted (2) && p.instance().isEngineMuted (3) && ! p.instance().isEngineMuted (0));
    f.play (noteOff (50)); // another solo note's release does nothing
    EXPECT_EQ (p.instance().getSoloIndex(), 0);
    f.play (noteOff (48));
    EXPECT_EQ (p.instance().getSoloIndex(), -1);
    EXPECT_FALSE (p.instance().getHostParameters().solo[(size_t) (0)]->get());
    // After release only engine 3 stays muted, exactly as before the solo.
    EXPECT_TRUE (! p.instance().isEngineMuted (0) && ! p.instance().isEngineMuted (1) && ! p.instance().isEngineMuted (2) && p.instance().isEngineMuted (3));
}

TEST (LivePerformance, OfferNoteSendsTheResultToTheKeeper)
{
    LiveFixture f;
    f.processor->instance().setLivePerformanceMode (true);
    f.play (noteOn (36));
    f.play (noteOn (37));
    // Note 36 fractures and note 37 offers, so the cycle waits on the keeper.
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::deciding);
}

TEST (LivePerformance, MixControllerScalesToTheCeiling)
{
    // The remnant's third value caps the mix controller: controller 1 at 127 maps to 60, not 100.
    // Loading it comes before enabling the mode.
    LiveFixture f ({ makeRemnant ("sixty", 10, 60) });
    auto& p = *f.processor;
    p.instance().loadRemnant (0);
    p.instance().setLivePerformanceMode (true);

    f.play (controller (1, 127));
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 60.0f);
    // The host parameter is compared with a tolerance because it goes through the parameter's own
    // value range.
    EXPECT_NEAR (p.instance().getHostParameters().globalMix->get(), 60.0f, 0.01f);
    f.play (controller (1, 0));
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 0.0f);
}

TEST (LivePerformance, PressureRisesWithVelocityAndDecaysPerBlock)
{
    LiveFixture f;
    auto& p = *f.processor;
    p.instance().setLivePerformanceMode (true);

    f.play (noteOn (60)); // not mapped: no pressure
    EXPECT_FLOAT_EQ (p.instance().getLivePressure(), 0.0f);

    juce::MidiBuffer pressure;
    pressure.addEvent (juce::MidiMessage::channelPressureChange (1, 64), 0);
    f.play (pressure);
    // 64/127 set by the event, then one decay step in the same block.
    EXPECT_NEAR (p.instance().getLivePressure(), 64.0 / 127.0 * 0.996, 1e-6);

    f.play (noteOn (40, 100)); // velocity 100 -> 35, then the block's decay
    EXPECT_NEAR (p.instance().getLivePressure(), 35.0 * 0.996, 1e-4);
    f.play (noteOn (40, 100)); // toggle the mute back

    // 35 * 0.996^n falls below 1 after ln(35) / -ln(0.996) = 887.1 blocks.
    int blocks = 1;
    // The loop is capped at 2000 blocks so a pressure that never decays ends the test instead of
    // hanging it.
    while (p.instance().getLivePressure() >= 1.0f && blocks < 2000)
    {
        f.play ({});
        ++blocks;
    }
    // blocks starts at 1 to count the note's own block, so the 887.1 decay steps round to about
    // 888.
    EXPECT_NEAR (blocks, 888, 2);

    juce::MidiBuffer poly;
    poly.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 127), 0);
    f.play (poly);
    // Polyphonic aftertouch at 127 sets the pressure to 1.0, and one block's decay leaves 0.996.
    EXPECT_NEAR (p.instance().getLivePressure(), 0.996, 1e-6);

    p.instance().setLivePerformanceMode (false);
    // Leaving the mode zeroes the pressure at once, without waiting for a block.
    EXPECT_FLOAT_EQ (p.instance().getLivePressure(), 0.0f);
}

TEST (LivePerformance, MappingsReplaceOnlyTheGivenEntriesClamped)
{
    LiveFixture f;
    auto& p = *f.processor;
    // Only the first two note slots are replaced, with 200 clamped to 127. Slots 2 to 11 keep
    // their defaults (38 ... 51), and an empty controller list leaves the controllers alone.
    p.instance().setLiveMidiMappings ({ 60, 200 }, {});
    const auto notes = p.instance().getLiveMidiNotes();
    EXPECT_EQ (notes[0], 60);
    EXPECT_EQ (notes[1], 127);
    EXPECT_EQ (notes[2], 38);
    EXPECT_EQ (notes[11], 51);
    EXPECT_EQ (p.instance().getLiveMidiCcs()[0], 1);

    p.instance().setLiveMidiMappings ({}, { -4, 20, 21, 22 });
    // -4 clamps to 0 and only three controller slots exist, so the fourth value, 22, is dropped.
    EXPECT_EQ (p.instance().getLiveMidiCcs(), (std::array<std::int32_t, 3> { 0, 20, 21 }));

    p.instance().setLivePerformanceMode (true);
    f.play (noteOn (36));
    EXPECT_EQ (p.instance().getCycleState(), CycleState::idle) << "36 is no longer the fracture note";
    f.play (noteOn (60));
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);
}

// The offsets reach only Veil and Mirror: a live run must sound exactly like a plain run whose
// settings carry the same offsets.
TEST (LivePerformance, ModulationActsOnVeilAndMirrorOnly)
{
    // Base settings whose offset results stay in range except Veil resonance, which exercises the
    // 100 cap.
    EngineSettings base;
    base.erosionDrive = 30; base.erosionTone = 50; base.erosionMix = 40;
    base.veilCutoffShape = 40; base.veilResonance = 90; base.veilTexture = 10; base.veilMotion = 50; base.veilMix = 70;
    base.mirrorSpace = 20; base.mirrorDecay = 30; base.mirrorShimmer = 85; base.mirrorReverse = 50; base.mirrorMix = 60;
    base.valid = true;

    // Controller 74 at 127 gives a = 0.72, controller 71 at 64 gives b = 0.72 * 64/127.
    const float a = 0.72f, b = 0.72f * 64.0f / 127.0f;
    EngineSettings offset = base;
    // 90 + 24 * 0.72 = 107.28, so std::min caps it at 100; Mirror shimmer gives 85 + 28 * 0.3628 =
    // 95.16 and needs no cap.
    offset.veilCutoffShape = 40 + 18 * a; offset.veilResonance = std::min (100.0f, 90 + 24 * a);
    offset.veilTexture = 10 + 20 * a; offset.veilMotion = 50 + 22 * a;
    offset.mirrorSpace = 20 + 18 * b; offset.mirrorDecay = 30 + 18 * b;
    offset.mirrorShimmer = std::min (100.0f, 85 + 28 * b); offset.mirrorReverse = 50 + 12 * b;

    // Both fixtures start from the same state, so only the offsets can make their outputs differ.
    LiveFixture live, plain;
    live.processor->instance().setLivePerformanceMode (true);
    live.processor->instance().playSettings (base);
    plain.processor->instance().playSettings (offset);

    juce::MidiBuffer ccs;
    ccs.addEvent (juce::MidiMessage::controllerEvent (1, 74, 127), 0);
    ccs.addEvent (juce::MidiMessage::controllerEvent (1, 71, 64), 0);
    // The controllers arrive in block 0 only; the later blocks check that the offsets persist
    // without new MIDI.
    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> x (2, 512), y (2, 512);
        fillNoise (x, (std::uint32_t) block);
        // Both processors get identical input audio each block.
        y.makeCopyOf (x);
        juce::MidiBuffer none;
        live.processor->processBlock (x, block == 0 ? ccs : none);
        plain.processor->processBlock (y, none);
        // ASSERT ends the test at the first block that differs; the block number is printed with
        // the failure.
        ASSERT_LT (std::max (maxAbsDifference (x, y, 0), maxAbsDifference (x, y, 1)), 1.0e-6f) << "block " << block;
    }
    EXPECT_EQ (live.processor->instance().getCurrentSettings().veilCutoffShape, 40.0f) << "the stored settings stay unmodulated";

}

TEST (LivePerformance, LongEventsAreSkippedAndBlocksStillWork)
{
    LiveFixture f;
    f.processor->instance().setLivePerformanceMode (true);
    juce::MidiBuffer m;
    // A 12-byte system-exclusive message placed ahead of the note in the same buffer.
    const juce::uint8 sysex[] { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 };
    m.addEvent (sysex, (int) sizeof (sysex), 0);
    // The note sits at sample 10, after the long event, so it is read only if the long event is
    // skipped rather than stopping the loop.
    m.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 90), 10);
    f.play (m);
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
}
} // namespace
} // namespace talvor::test
