#include "CycleFixture.h"
#include "processor/FractureTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace talvor::test
{
namespace
{
using FT = FractureTiming;

BlockTimeline playing (double bpm, double rate, double beat, double barStart = -1.0, double barBeats = 4.0)
{
    BlockTimeline t;
    t.hasPosition = t.playing = t.hasTempo = t.hasBeat = true;
    t.bpm = t.engineTempo = bpm;
    t.sampleRate = rate;
    t.beat = beat;
    t.hasBarStart = barStart >= 0.0;
    t.barStartBeat = std::max (barStart, 0.0);
    t.barBeats = barBeats;
    return t;
}

TEST (FractureTiming, NextGridPointFromTheBlockStart)
{
    struct Case { const char* what; BlockTimeline timeline; FT timing; std::int64_t samples; };
    // 120 BPM at 48 kHz: 24,000 samples a beat.
    const Case cases[] {
        { "sample 1000, 1/4: beat 1 is sample 24000", playing (120, 48000, 1000.0 / 24000.0), FT::quarter, 23000 },
        { "on a beat", playing (120, 48000, 1.0), FT::quarter, 0 },
        { "a hair past a beat (host rounding)", playing (120, 48000, 1.0 + 1.0e-12), FT::quarter, 0 },
        { "1/16 from 0.99", playing (120, 48000, 0.99), FT::sixteenth, 240 },
        { "1/8 from 0.3", playing (120, 48000, 0.3), FT::eighth, 4800 },
        { "1/2 from 2.5", playing (120, 48000, 2.5), FT::half, 36000 },
        { "1 Bar of 4/4 from 5", playing (120, 48000, 5.0, 4.0), FT::bar, 72000 },
        { "1 Bar of 3/4 from the bar at 3", playing (120, 48000, 4.0, 3.0, 3.0), FT::bar, 48000 },
        { "1/4 in 7/8 runs from the bar start", playing (120, 48000, 4.0, 3.5, 3.5), FT::quarter, 12000 },
        { "no bar start: 4/4 from beat 0", playing (120, 48000, 5.0), FT::bar, 72000 },
        // 130 BPM: 22153.85 samples a beat; the grid point falls between samples, the fracture
        // starts on the sample after it.
        { "between samples", playing (130, 48000, 0.5), FT::quarter, 11077 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (samplesToNextGridPoint (c.timeline, c.timing), c.samples) << c.what;

    auto stopped = playing (120, 48000, 0.3);
    stopped.playing = false;
    auto noTempo = playing (120, 48000, 0.3);
    noTempo.hasTempo = false;
    auto noBeat = playing (120, 48000, 0.3);
    noBeat.hasBeat = false;
    for (const auto& t : { stopped, noTempo, noBeat })
        EXPECT_EQ (samplesToNextGridPoint (t, FT::quarter), -1);
    EXPECT_EQ (samplesToNextGridPoint (playing (120, 48000, 0.3), FT::immediate), -1);
}

TEST (FractureTiming, HostPositionsAreReadSafely)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (0.0);
    info.setPpqPosition (std::numeric_limits<double>::quiet_NaN());
    info.setPpqPositionOfLastBarStart (8.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 4 });
    info.setIsPlaying (true);
    const auto t = BlockTimeline::from (info, 48000.0);
    EXPECT_TRUE (t.hasPosition);
    EXPECT_FALSE (t.hasTempo);
    EXPECT_FALSE (t.hasBeat);
    EXPECT_FALSE (t.hasBarStart); // after the position
    EXPECT_EQ (t.barBeats, 4.0);
    EXPECT_FALSE (t.canFollowGrid());
    EXPECT_EQ (t.engineTempo, 0.0); // the engines get what the host says, as before

    EXPECT_FALSE (BlockTimeline::from ({}, 48000.0).hasPosition);
}

//==================================================================================================
// A transport at 120 BPM in 4/4 that the test moves block by block, from a song position.
struct SongPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double beat = (double) songSample / 24000.0;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (beat);
        info.setPpqPositionOfLastBarStart (std::floor (beat / 4.0) * 4.0);
        info.setTimeInSamples (songSample);
        info.setIsPlaying (isPlaying);
        return info;
    }
    std::int64_t songSample = 0;
    bool isPlaying = true;
};

// Renders noise through a processor in blocks of `block` samples from `songStart`, with a press of
// the host parameter "fracture" at the block holding render sample `pressAt`.
struct GridRender
{
    GridRender (int blockSize, juce::int64 seed = 3) : block (blockSize), f (seed)
    {
        f.processor->prepareToPlay (48000.0, block);
        f.processor->setPlayHead (&head);
    }
    ~GridRender() { f.processor->setPlayHead (nullptr); }

    // Returns the first render sample that is not bit for bit the input, or -1.
    // `lockedAt`: the render sample of a block that runs while the test holds the state lock.
    std::int64_t run (std::int64_t songStart, std::int64_t pressAt, std::int64_t length, std::int64_t lockedAt = -1)
    {
        auto& instance = f.processor->instance();
        auto* fracture = instance.getHostParameters().fracture;
        std::int64_t firstChanged = -1;
        for (std::int64_t start = 0; start < length; start += block)
        {
            const int n = (int) std::min<std::int64_t> (block, length - start);
            fracture->setValueNotifyingHost (start <= pressAt && pressAt < start + n ? 1.0f : 0.0f);

            juce::AudioBuffer<float> buffer (2, n);
            fillNoise (buffer, (std::uint32_t) (start / block + 1), 0.3f);
            const juce::AudioBuffer<float> input (buffer);
            head.songSample = songStart + start;
            juce::MidiBuffer midi;
            const bool hold = start <= lockedAt && lockedAt < start + n;
            if (hold)
                instance.getStateLock().lock();
            f.processor->processBlock (buffer, midi);
            if (hold)
                instance.getStateLock().unlock();
            output.push_back (buffer);

            for (int i = 0; i < n && firstChanged < 0; ++i)
                for (int c = 0; c < 2; ++c)
                    if (std::memcmp (buffer.getReadPointer (c) + i, input.getReadPointer (c) + i, sizeof (float)) != 0)
                        firstChanged = start + i;
            if (start <= pressAt && pressAt < start + n)
                pendingAfterPress = instance.isFracturePending();
        }
        return firstChanged;
    }

    int block;
    CycleFixture f;
    SongPlayHead head;
    std::vector<juce::AudioBuffer<float>> output;
    bool pendingAfterPress = false;
};

bool sameRenders (const GridRender& a, const GridRender& b)
{
    if (a.output.size() != b.output.size())
        return false;
    for (size_t k = 0; k < a.output.size(); ++k)
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.output[k].getReadPointer (c), b.output[k].getReadPointer (c),
                             sizeof (float) * (size_t) a.output[k].getNumSamples()) != 0)
                return false;
    return true;
}

// The sound changes on the grid point's own sample, whatever the host's block size.
TEST (FractureTiming, AFractureStartsOnTheGridPointSampleInEveryBlockSize)
{
    struct Grid { int choice; std::int64_t samples; }; // samples between grid points at 120 BPM
    const Grid grids[] { { 1, 6000 }, { 3, 24000 }, { 5, 96000 } };
    const std::int64_t songStarts[] { 0, 32880 }; // beat 0, and beat 1.37 (mid-bar)
    constexpr std::int64_t pressAt = 1000;

    for (const int block : { 64, 512, 1024, 997 })
        for (const auto grid : grids)
            for (const auto songStart : songStarts)
            {
                // Hand reckoning: the press counts from its block's start; the grid runs from the
                // song's beat 0 (bars of 4/4).
                const std::int64_t pressBlockStart = pressAt / block * block;
                const std::int64_t songPress = songStart + pressBlockStart;
                const std::int64_t songGrid = (songPress + grid.samples - 1) / grid.samples * grid.samples;
                const std::int64_t expected = songGrid - songStart;

                GridRender r (block);
                r.f.processor->instance().setFractureTiming (grid.choice);
                const auto first = r.run (songStart, pressAt, expected + 2 * block);
                SCOPED_TRACE ("block " + std::to_string (block) + ", grid " + std::to_string (grid.choice)
                              + ", song start " + std::to_string (songStart));
                EXPECT_EQ (first, expected);
                EXPECT_TRUE (r.pendingAfterPress || expected < pressBlockStart + block);
                EXPECT_FALSE (r.f.processor->instance().isFracturePending());
                EXPECT_EQ (r.f.processor->instance().getCycleState(), CycleState::liminal);
            }

    // 120 BPM, 48 kHz, 1/4, a press in the block holding sample 1000 of a song from beat 0.
    GridRender a (512), b (512);
    a.f.processor->instance().setFractureTiming (3);
    b.f.processor->instance().setFractureTiming (3);
    EXPECT_EQ (a.run (0, pressAt, 30000), 24000);
    EXPECT_EQ (b.run (0, pressAt, 30000), 24000);
    EXPECT_TRUE (sameRenders (a, b)) << "two seeded renders differ";
}

// Immediate timing, or a transport that cannot follow a grid, fracture at the press's block
// start as always.
TEST (FractureTiming, ImmediateOrAStoppedTransportFracturesAtThePress)
{
    for (const bool transportPlays : { true, false })
    {
        GridRender r (512);
        r.head.isPlaying = transportPlays;
        r.f.processor->instance().setFractureTiming (transportPlays ? 0 : 3);
        EXPECT_EQ (r.run (0, 1000, 4096), 512) << "playing " << transportPlays;
        EXPECT_FALSE (r.pendingAfterPress);
    }
}

TEST (FractureTiming, AnArmedFractureWaitsOnceAndIsDroppedByAStopAResetOrAnOffer)
{
    // A second request while one waits does nothing: one fracture, the seed's first draw.
    {
        GridRender r (512, 11);
        auto& instance = r.f.processor->instance();
        instance.setFractureTiming (3);
        r.run (0, 1000, 2048);
        ASSERT_TRUE (instance.isFracturePending());
        instance.triggerFracture(); // the page's press while armed
        EXPECT_TRUE (instance.isFracturePending());
        r.run (2048, -1, 24000);
        EXPECT_FALSE (instance.isFracturePending());

        juce::Random reference (11);
        const auto draw = replayFractureDraw (reference);
        const auto s = instance.getCurrentSettings();
        for (int i = 4; i < EngineSettings::numValues; ++i)
            EXPECT_EQ (s.values()[i], draw.values[i]) << "value " << i;
    }

    // The transport stops before the grid point: dropped, the sound stays dry.
    {
        GridRender r (512);
        auto& instance = r.f.processor->instance();
        instance.setFractureTiming (5);
        r.run (0, 1000, 4096);
        ASSERT_TRUE (instance.isFracturePending());
        r.head.isPlaying = false;
        EXPECT_EQ (r.run (4096, -1, 4096), -1);
        EXPECT_FALSE (instance.isFracturePending());
        EXPECT_EQ (instance.getCycleState(), CycleState::idle);
    }

    // A reset (prepareToPlay) drops it.
    {
        GridRender r (512);
        auto& instance = r.f.processor->instance();
        instance.setFractureTiming (5);
        r.run (0, 1000, 2048);
        ASSERT_TRUE (instance.isFracturePending());
        r.f.processor->prepareToPlay (48000.0, 512);
        EXPECT_FALSE (instance.isFracturePending());
    }

    // An offer is not delayed, and the keeper would refuse the armed fracture: it is dropped.
    {
        GridRender r (512);
        auto& instance = r.f.processor->instance();
        r.run (0, 100, 1024); // immediate: liminal
        ASSERT_EQ (instance.getCycleState(), CycleState::liminal);
        instance.setFractureTiming (4);
        r.run (1024, 100, 1024);
        ASSERT_TRUE (instance.isFracturePending());
        instance.triggerOffer();
        EXPECT_EQ (instance.getCycleState(), CycleState::deciding);
        EXPECT_FALSE (instance.isFracturePending());
    }
}

// A live note arms the fracture from its own sample: a grid point earlier in the same block is
// not the one it waits for.
TEST (FractureTiming, ALiveNoteWaitsForTheGridPointAfterItsOwnSample)
{
    GridRender r (512);
    auto& instance = r.f.processor->instance();
    instance.setLivePerformanceMode (true);
    instance.setFractureTiming (1); // 1/16: every 6,000 samples
    r.head.songSample = 5900;       // the grid point at song sample 6000 is 100 samples into the block

    juce::AudioBuffer<float> buffer (2, 512);
    fillNoise (buffer, 1, 0.3f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 300);
    r.f.processor->processBlock (buffer, midi);
    EXPECT_TRUE (instance.isFracturePending());
    EXPECT_EQ (instance.getCycleState(), CycleState::idle);

    // The next point is song sample 12,000: 6,100 samples after the first block's start.
    EXPECT_EQ (r.run (5900 + 512, -1, 6000) + 512, 6100);
}

// A block that holds the grid point but cannot take the state lock (the message thread has it)
// cannot start the fracture; the next block starts it at once rather than a whole beat later.
TEST (FractureTiming, AGridPointMissedWithoutTheLockStartsTheFractureAtTheNextBlock)
{
    GridRender r (512);
    r.f.processor->instance().setFractureTiming (3);
    // Beat 1 (sample 24,000) lies in the block from 23,552, which runs without the lock.
    EXPECT_EQ (r.run (0, 1000, 26000, 23552), 24064);
}

// Changing the timing back to Immediate while armed fractures at the next block.
TEST (FractureTiming, BackToImmediateWhileArmedFracturesAtTheNextBlock)
{
    GridRender r (512);
    auto& instance = r.f.processor->instance();
    instance.setFractureTiming (5);
    r.run (0, 1000, 2048);
    ASSERT_TRUE (instance.isFracturePending());
    instance.setFractureTiming (0);
    EXPECT_EQ (r.run (2048, -1, 1024), 0);
    EXPECT_EQ (instance.getCycleState(), CycleState::liminal);
}
} // namespace
} // namespace talvor::test
