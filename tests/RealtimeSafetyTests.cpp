/*
 * Checks that the audio path neither allocates nor takes a mutex once prepared, by counting both
 * with ScopedAudioWatch around each processBlock call. The runs include live MIDI, grid-timed
 * fractures that split a block, host parameter changes, and message-thread edits between blocks. A
 * self-test shows the watch really counts allocations and locks. Two stress tests run processBlock
 * on a second thread while the main thread drives the processor's message-thread API and archive
 * edits. They check that output stays finite and that certain invariants hold at the end; under
 * ThreadSanitizer they also surface data races.
 */
#include "AllocationCounter.h"
#include "ProcessorFixture.h"
#include "archive/RemnantTransfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace talvor::test
{
namespace
{
// What a host does to parameters from its audio thread: plain value changes, no gestures.
void hostSets (juce::AudioProcessorParameter* p, float v) { p->setValue (v); }

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksOncePrepared)
{
    ProcessorFixture f (48000.0, 512);
    auto& p = *f.processor;
    // An enabled stereo sidechain makes the process buffer four channels wide. The layout is set
    // before prepareToPlay, so preparation sizes everything for it.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    ASSERT_TRUE (p.setBusesLayout (layout));
    FixedPlayHead playHead;
    p.setPlayHead (&playHead);
    p.prepareToPlay (48000.0, 512);

    // Main stereo pair plus the stereo sidechain pair.
    juce::AudioBuffer<float> buffer (4, 512);

    // Live mode with every kind of event in every block, a system-exclusive message among them.
    p.instance().setLivePerformanceMode (true);
    juce::MidiBuffer midi;
    // Sixteen note-ons at offsets 0–15 and their note-offs at 136–151; the controllers land at
    // 201, 274, 271 and 205, all inside a 512-sample block.
    for (int note = 36; note <= 51; ++note)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), note - 36);
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 100 + note);
    }
    for (const int cc : { 1, 74, 71, 5 })
        midi.addEvent (juce::MidiMessage::controllerEvent (2, cc, 64), 200 + cc);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 100), 300);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 40, 80), 301);
    const juce::uint8 sysex[] { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 302);

    long allocations = 0, locks = 0;
    auto runBlock = [&] (std::uint32_t seed, int numSamples = 512)
    {
        fillNoise (buffer, seed);
        // A view over the same channel memory with a shorter length, so blocks of 100 and 0
        // samples reuse the buffer. The watch starts after the view is built, so only processBlock
        // is counted.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 4, numSamples);
        const ScopedAudioWatch watch;
        p.processBlock (view, midi);
        allocations += watch.counts().allocations;
        locks += watch.counts().mutexLocks;
    };

    // The first block runs with nothing played yet; every later block runs with Erosion settings.
    runBlock (1);
    p.instance().playSettings (erosionOnlySettings());
    std::uint32_t seed = 2;
    for (int round = 0; round < 3; ++round)
    {
        runBlock (seed++);
        // Fracture is pulsed on for one block and off for the next, the way a host automates a
        // trigger.
        hostSets (p.instance().getHostParameters().fracture, 1.0f);
        runBlock (seed++);
        hostSets (p.instance().getHostParameters().fracture, 0.0f);
        hostSets (p.instance().getHostParameters().offer, 1.0f);
        hostSets (p.instance().getHostParameters().globalMix, 0.3f);
        runBlock (seed++);
        // Engine 0 is bypassed and engine 2 soloed for one block, then both are released.
        hostSets (p.instance().getHostParameters().bypass[(size_t) (0)], 1.0f);
        hostSets (p.instance().getHostParameters().solo[(size_t) (2)], 1.0f);
        runBlock (seed++);
        hostSets (p.instance().getHostParameters().solo[(size_t) (2)], 0.0f);
        hostSets (p.instance().getHostParameters().bypass[(size_t) (0)], 0.0f);
        hostSets (p.instance().getHostParameters().mutePersistence, 0.0f);
        // A short block and an empty one cover the partial and zero-length paths.
        runBlock (seed++, 100);
        runBlock (seed++, 0);

        // Message-thread changes between blocks, then the blocks that take them.
        p.instance().setEngineMute (1, true);
        p.instance().setEngineSolo (3, true);
        p.instance().setDeltaMode (round % 2 == 0);
        const int order[] = { 3, 2, 1, 0 };
        // The reverse of the first four engine indices.
        p.instance().setEngineOrder (order, 4);
        p.instance().setGlobalMix (80.0f);
        p.instance().playSettings (erosionOnlySettings (10.0f * (float) round, 50.0f, 70.0f));
        runBlock (seed++);
        playHead.ppq += 4.0;
        runBlock (seed++);

        // The bypassed path is checked here for allocations; its locks are not added to the total.
        juce::AudioBuffer<float> bypassed (2, 512);
        const ScopedAudioWatch watch;
        p.processBlockBypassed (bypassed, midi);
        allocations += watch.counts().allocations;
        // Notifications are drained outside the watch, with this thread acting as the message
        // thread.
        p.instance().drainNotifications();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    // Without mutex counting, a lock cannot show up in the total, so the run logs that fact
    // instead.
    if (! mutexCountingAvailable())
    {
        GTEST_LOG_ (INFO) << "lock counting is off in sanitizer builds";
    }
    p.setPlayHead (nullptr);
}

// A fracture armed for the grid starts inside a block: the split, the settings handed over at
// its sample, the locks and their notes, all without allocating or locking.
TEST (RealtimeSafety, AFractureOnTheGridSplitsTheBlockWithoutAllocating)
{
    ProcessorFixture f (48000.0, 512);
    auto& p = *f.processor;
    // At 128 BPM and 48 kHz a beat is 60 / 128 × 48000 = 22,500 samples.
    FixedPlayHead playHead; // 128 BPM: 22,500 samples a beat
    p.setPlayHead (&playHead);
    p.instance().setFractureTiming (3);
    p.instance().setLivePerformanceMode (true);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    long allocations = 0, locks = 0, splits = 0;
    auto runBlock = [&] (std::uint32_t seed)
    {
        fillNoise (buffer, seed);
        const bool wasPending = p.instance().isFracturePending();
        const ScopedAudioWatch watch;
        p.processBlock (buffer, midi);
        allocations += watch.counts().allocations;
        locks += watch.counts().mutexLocks;
        // A split is counted when a fracture was pending before the block and is no longer pending
        // after it.
        splits += wasPending && ! p.instance().isFracturePending() ? 1 : 0;
    };

    runBlock (0); // until a block has said the transport plays, a press fractures at once
    for (std::uint32_t round = 0; round < 4; ++round)
    {
        // From beat 2r + 0.99 the next beat is 0.01 × 22,500 = 225 samples away.
        playHead.ppq = 2.0 * round + 0.99; // the next beat is 225 samples into the block
        p.instance().triggerFracture();    // armed from the message thread
        runBlock (round * 4 + 1);

        // At 2r + 1.49 the next beat is 0.51 beats, 11,475 samples, away, beyond this block, so
        // the MIDI-armed fracture stays pending.
        playHead.ppq += 0.5;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 90), 0);        // a fracture, armed
        midi.addEvent (juce::MidiMessage::noteOn (1, 44 + (int) round, (juce::uint8) 90), 1); // a lock toggled
        runBlock (round * 4 + 2);
        // Cleared so the notes are not sent again in the next block.
        midi.clear();
        playHead.ppq = 2.0 * round + 1.99;
        // At 2r + 1.99 the pending fracture meets its beat 225 samples in.
        runBlock (round * 4 + 3);
        p.instance().drainNotifications();
    }

    // Two splits per round, in blocks 4r + 1 and 4r + 3, over four rounds gives 8.
    EXPECT_EQ (splits, 8);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    p.setPlayHead (nullptr);
}

TEST (RealtimeSafety, TheWatchSeesAllocationsAndLocks)
{
    // Guards against a counter that silently counts nothing.
    long allocations = 0, locks = 0;
    {
        const ScopedAudioWatch watch;
        // The vector object and its 100-int storage are two separate allocations, hence at least 2
        // below.
        auto* v = new std::vector<int> (100);
        delete v;
        std::mutex m;
        m.lock();
        m.unlock();
        allocations = watch.counts().allocations;
        locks = watch.counts().mutexLocks;
    }
    EXPECT_GE (allocations, 2);
    if (mutexCountingAvailable())
    {
        EXPECT_EQ (locks, 1);
    }
}

// Message-thread operations hammered against a running audio thread. Under ThreadSanitizer this
// proves the hand-over is free of data races; in every build it checks the output stays finite and
// the solo invariant holds at the end.
TEST (RealtimeSafety, MessageThreadOperationsRaceFreeAgainstAudioThread)
{
    ProcessorFixture f (48000.0, 256);
    auto& p = *f.processor;
    FixedPlayHead playHead;
    p.setPlayHead (&playHead);
    p.instance().playSettings (erosionOnlySettings());

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The loop stops only once stop is set and at least 200 blocks have run, so the audio
        // thread does some work even if the main loop finishes first.
        for (std::uint32_t n = 0; ! stop.load() || n < 200; ++n)
        {
            fillNoise (buffer, n);
            // Each host parameter toggles with its own period (7, 11, 5 and 13 blocks), so their
            // edges fall at different times. Bypass rotates over four engines and solo over three.
            hostSets (p.instance().getHostParameters().fracture, (n / 7) % 2 ? 1.0f : 0.0f);
            hostSets (p.instance().getHostParameters().offer, (n / 11) % 2 ? 1.0f : 0.0f);
            hostSets (p.instance().getHostParameters().bypass[n % 4], (n / 5) % 2 ? 1.0f : 0.0f);
            hostSets (p.instance().getHostParameters().solo[n % 3], (n / 13) % 2 ? 1.0f : 0.0f);
            hostSets (p.instance().getHostParameters().globalMix, (float) (n % 100) / 100.0f);
            // One block of 256 samples at 22,500 samples per beat.
            playHead.ppq += 256.0 / 22500.0; // armed fractures meet their grid points
            p.processBlock (buffer, midi);
            if (! allFinite (buffer))
                finite.store (false);
            // Every third block also takes the bypassed path, interleaving the two entry points.
            if (n % 3 == 0)
                p.processBlockBypassed (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    for (int i = 0; i < 4000; ++i)
    {
        p.instance().setEngineMute (i % 4, (i / 4) % 2 == 0);
        p.instance().setEngineSolo ((i + 1) % 4, i % 3 == 0);
        // The order holds 9, outside the four engine indices, alongside three distinct valid ones.
        const int order[] = { i % 4, (i + 2) % 4, 9, (i + 1) % 4 };
        p.instance().setEngineOrder (order, 4);
        p.instance().setGlobalMix ((float) (i % 101));
        p.instance().setDeltaMode (i % 5 == 0);
        p.instance().setMutePersistence (i % 7 != 0);
        if (i % 10 == 0)
            p.instance().playSettings (erosionOnlySettings ((float) (i % 100), 40.0f, 90.0f));
        p.instance().setEngineLock (i % 4, i % 3 != 0);
        if (i % 50 == 0)
            p.instance().setFractureTiming ((i / 50) % 6);
        if (i % 17 == 0)
            p.instance().triggerFracture();
        // The getters' results are discarded; they are called so that their reads overlap the
        // audio thread's writes.
        juce::ignoreUnused (p.instance().getCurrentSettings(), p.instance().getCycleState(), p.instance().isHostBypassed(),
                            p.instance().isFracturePending(), p.instance().getEngineLocks());
        p.instance().updateStalledFlag();
        p.instance().drainNotifications();
    }
    stop.store (true);
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GE (blocks.load(), 200);
    // If an engine is soloed at the end, it must read as unmuted and every other engine as muted.
    const int solo = p.instance().getSoloIndex();
    for (int i = 0; i < 4 && solo >= 0; ++i)
    {
        EXPECT_EQ (p.instance().isEngineMuted (i), i != solo);
    }
    p.setPlayHead (nullptr);
}
} // namespace
} // namespace talvor::test

#include "CycleFixture.h"

namespace talvor::test
{
namespace
{
// The cycle and the archive under load: the audio thread pulses fracture and offer through host
// parameters while the message thread runs verdicts and archive edits against it.
TEST (RealtimeSafety, CycleAndArchiveOperationsRaceFreeAgainstAudioThread)
{
    CycleFixture f (5);
    auto& p = *f.processor;
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer live;
        live.addEvent (juce::MidiMessage::noteOn (1, 39, (juce::uint8) 100), 0);  // morph
        live.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100), 1);  // mute
        live.addEvent (juce::MidiMessage::noteOn (1, 49, (juce::uint8) 100), 2);  // solo held
        live.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 3);        // mix
        live.addEvent (juce::MidiMessage::controllerEvent (1, 74, 50), 4);
        live.addEvent (juce::MidiMessage::noteOff (1, 49), 200);
        const juce::MidiBuffer none;
        for (std::uint32_t n = 0; ! stop.load() || n < 300; ++n)
        {
            fillNoise (buffer, n);
            // The live events go to every fourth block; the rest get an empty buffer.
            juce::MidiBuffer midi (n % 4 == 0 ? live : none);
            // Cast to the base class so the call is the plain setValue a host makes from its audio
            // thread.
            static_cast<juce::AudioProcessorParameter*> (p.instance().getHostParameters().fracture)->setValue ((n / 3) % 2 ? 1.0f : 0.0f);
            static_cast<juce::AudioProcessorParameter*> (p.instance().getHostParameters().offer)->setValue ((n / 5) % 2 ? 1.0f : 0.0f);
            p.processBlock (buffer, midi);
            if (! allFinite (buffer))
                finite.store (false);
            blocks.fetch_add (1);
        }
    });

    for (int i = 0; i < 1500; ++i)
    {
        // Keep pace with the audio thread so that its edges meet these operations.
        while (blocks.load() < i * 2)
            std::this_thread::yield();
        f.advance (700); // verdicts and cooldown ends come due
        // The archive size is read again each time because merges, deletes, undos and imports
        // change it; each index below is reduced modulo this size.
        const auto size = (int) p.instance().getArchive().snapshot().size();
        if (size > 0)
        {
            p.instance().loadRemnant (i % size);
            if (i % 7 == 0)
                p.instance().setMorphMode (i % 2 == 0);
            if (i % 25 == 0)
                p.instance().renameRemnant (i % size, "r" + juce::String (i));
            if (i % 40 == 0 && size >= 3)
                p.instance().mergeRemnants ({ 0, 1, 2 });
            if (i % 55 == 0)
                p.instance().severRemnant (size - 1);
            // A delete happens only while more than six remnants remain. Thirty iterations later,
            // at i % 60 == 30, an undo follows.
            if (i % 60 == 0 && size > 6)
                p.instance().deleteRemnant (0);
            if (i % 60 == 30)
                p.instance().undoDeleteRemnant();
            if (i % 120 == 45)
            {
                // A friend's remnant: another identity, so it is appended.
                auto imported = p.instance().getArchive().snapshot().front();
                imported.date = "imported " + juce::String (i);
                p.instance().importRemnantBytes (writeRemnantFile ({ imported }, "test"));
            }
        }
        if (i % 11 == 0)
            p.instance().triggerFracture();
        if (i % 9 == 0)
            p.instance().stepFractureHistory (i % 18 == 0);
        if (i % 13 == 0)
            p.instance().setLivePerformanceMode (i % 26 != 0);
        if (i % 17 == 0)
            p.instance().setLiveMidiMappings ({ 36 + i % 3 }, { 1 + i % 2 });
        if (i % 90 == 0)
        {
            // The host saves and restores the project while the audio runs.
            juce::MemoryBlock state;
            // A save and restore of the whole state while the audio thread keeps processing.
            p.getStateInformation (state);
            p.setStateInformation (state.getData(), (int) state.getSize());
        }
        juce::ignoreUnused (p.instance().getCurrentSettings(), p.instance().getCycleState(), p.instance().getRemnantName(), p.instance().getLivePressure(),
                            p.instance().getHistoryState(), p.instance().getUndoState());
    }
    stop.store (true);
    audio.join();

    EXPECT_TRUE (finite.load());
    const auto archive = p.instance().getArchive().snapshot();
    EXPECT_GT (archive.size(), 0u) << "some results were preserved";
    const int current = p.instance().getCurrentRemnantIndex();
    // The current remnant index must be -1 or point inside the final archive.
    EXPECT_TRUE (current >= -1 && current < (int) archive.size());
}
} // namespace
} // namespace talvor::test
