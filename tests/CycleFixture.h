#pragma once

#include "ProcessorFixture.h"
#include "processor/CycleClock.h"

#include <atomic>

namespace talvor::test
{
// A clock the test moves by hand.
struct ManualClock final : CycleClock
{
    std::int64_t nowMs() const noexcept override { return now.load(); }
    void advance (std::int64_t ms) { now.fetch_add (ms); }
    std::atomic<std::int64_t> now { 1000000 };
};

// A processor with its archive in a temporary folder, a manual clock and a seeded generator.
struct CycleFixture
{
    explicit CycleFixture (juce::int64 seed = 1)
    {
        folder.getFile().createDirectory();
        files = ArchiveFiles::inFolder (folder.getFile());
        create (seed);
    }

    void create (juce::int64 seed)
    {
        processor = std::make_unique<TalvorAudioProcessor> (files);
        processor->instance().setClock (&clock);
        processor->instance().setRandomSeed (seed);
        processor->prepareToPlay (48000.0, 512);
    }

    void processBlock()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, blockCounter++);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    // Moves the clock on and lets the message thread do what is due.
    void advance (std::int64_t ms)
    {
        clock.advance (ms);
        processor->instance().drainNotifications();
    }

    juce::TemporaryFile folder;
    ArchiveFiles files;
    ManualClock clock;
    std::unique_ptr<TalvorAudioProcessor> processor;
    std::uint32_t blockCounter = 0;
};

// The 20 draws of a fracture, replayed on a generator of our own.
struct ExpectedDraw
{
    float values[EngineSettings::numValues] {};
};

inline ExpectedDraw replayFractureDraw (juce::Random& r)
{
    ExpectedDraw d;
    // Field positions: 4.. erosion (3), 7.. scatter (7), 14.. veil (5), 19.. mirror (7).
    auto next = [&r] { return (float) r.nextInt (101); };
    d.values[4] = next(); d.values[5] = next(); d.values[6] = next();
    d.values[7] = next(); d.values[8] = next(); d.values[9] = next();
    const int k = r.nextInt (5);
    d.values[10] = (float) k * 25.0f;
    d.values[11] = next(); d.values[12] = next(); d.values[13] = next();
    for (int i = 14; i < 19; ++i)
        d.values[i] = next();
    d.values[19] = next(); d.values[20] = next(); d.values[21] = next();
    d.values[22] = next(); // reverse is drawn after shimmer; motion and character are never drawn
    d.values[25] = next();
    return d;
}

// A seed whose first verdict (after one fracture) is the wanted one, at keeper bias 0.
inline juce::int64 seedForVerdict (bool preserved)
{
    for (juce::int64 seed = 1;; ++seed)
    {
        juce::Random r (seed);
        replayFractureDraw (r);
        const float draw = std::min (r.nextFloat(), 0.9999999f);
        if ((0.5f > draw) == preserved)
            return seed;
    }
}
} // namespace talvor::test
