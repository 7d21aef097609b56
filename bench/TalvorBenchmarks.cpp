// What each engine and the whole chain cost, measured in one run against two references on the
// same buffers: a plain copy and juce::dsp::Reverb. Stereo, 48 kHz, 512-sample blocks.

#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VeilEngine.h"
#include "NativeViewBenchmarks.h"
#include "processor/TalvorAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// 32 blocks of 512 make 16,384 samples per channel, about 0.34 s at 48 kHz, before the input
// repeats.
constexpr int inputBlocks = 32;

// Noise with a slow swell, cycled through so caches see a realistic stream.
struct Input
{
    Input() : source (2, blockSize * inputBlocks), work (2, blockSize), side (2, blockSize)
    {
        // A fixed seed, so every run and every benchmark gets the same noise.
        juce::Random random (1234);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (0.2f + 0.3f * (float) std::sin (i * 0.0003)));
        // makeCopyOf gives side the shape of a block; the loop then sets every sample: 0.8 for the
        // first 8 of every 64, so 8 pulses per block on both channels.
        side.makeCopyOf (work);
        for (int i = 0; i < blockSize; ++i)
            side.setSample (0, i, i % 64 < 8 ? 0.8f : 0.0f), side.setSample (1, i, side.getSample (0, i));
    }

    // Each call copies the next block from source into work, wrapping after the 32nd, so an engine
    // processing work in place never alters source or feeds its own output back in.
    juce::AudioBuffer<float>& next()
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, source, c, position * blockSize, blockSize);
        position = (position + 1) % inputBlocks;
        return work;
    }

    juce::AudioBuffer<float> source, work, side;
    int position = 0;
};

void setSamplesProcessed (benchmark::State& state)
{
    // Items are samples, so the library's rate is samples per second.
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void copyReference (benchmark::State& state)
{
    Input input;
    // Only the block copy, the floor every other benchmark also pays.
    for (auto _ : state)
        benchmark::DoNotOptimize (input.next().getReadPointer (0));
    setSamplesProcessed (state);
}

void juceReverbReference (benchmark::State& state)
{
    Input input;
    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    juce::dsp::Reverb::Parameters p;
    p.roomSize = 0.8f;
    p.wetLevel = 0.5f;
    reverb.setParameters (p);
    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> block (input.next());
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (block.getChannelPointer (0));
    }
    setSamplesProcessed (state);
}

void erosion (benchmark::State& state)
{
    Input input;
    talvor::ErosionEngine engine;
    engine.prepare (sampleRate);
    engine.setParameters (60, 45, 80);
    engine.setActive (true);
    for (auto _ : state)
        engine.process (input.next());
    setSamplesProcessed (state);
}

void scatter (benchmark::State& state)
{
    const bool allSlots = state.range (0) != 0;
    Input input;
    talvor::ScatterEngine engine;
    engine.prepare (sampleRate);
    engine.setRandomSeed (42);
    engine.setParameters (50, 60, 50, 50, 50, 40, 80);
    engine.setActive (true);
    for (auto _ : state)
    {
        // With argument 1 the free grain slots are filled before every block; the registration
        // names this run "64 grains".
        if (allSlots)
            engine.fillFreeGrainSlots();
        engine.process (input.next());
    }
    setSamplesProcessed (state);
}

void veil (benchmark::State& state)
{
    Input input;
    talvor::VeilEngine engine;
    engine.prepare (sampleRate);
    engine.setParameters (55, 60, 45, 50, 80);
    engine.setActive (true);
    double beat = 0.0;
    for (auto _ : state)
    {
        engine.setTempo (120.0, beat);
        // At 120 BPM, 2 beats per second: 512 / 48,000 × 2 ≈ 0.0213 beats per block.
        beat += blockSize / sampleRate * 2.0;
        engine.process (input.next());
    }
    setSamplesProcessed (state);
}

void mirror (benchmark::State& state)
{
    const bool withSidechain = state.range (0) != 0;
    Input input;
    talvor::MirrorEngine engine;
    engine.prepare (sampleRate);
    engine.setParameters (60, 70, 50, 50, 80);
    engine.setTempo (120.0);
    engine.setActive (true);
    for (auto _ : state)
        engine.process (input.next(), withSidechain ? &input.side : nullptr);
    setSamplesProcessed (state);
}

// The whole processBlock after a fracture (a fixed seed, so every run draws the same settings).
void fullChain (benchmark::State& state)
{
    const bool allSlots = state.range (0) != 0;
    const auto folder = juce::File::createTempFile ("talvor-bench");
    folder.createDirectory();
    {
        talvor::TalvorAudioProcessor processor (talvor::ArchiveFiles::inFolder (folder));
        processor.instance().setRandomSeed (7);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.instance().triggerFracture();
        Input input;
        juce::MidiBuffer midi;
        // One block after the fracture is processed before the timed loop, so it is not measured.
        processor.processBlock (input.next(), midi);
        for (auto _ : state)
        {
            if (allSlots)
                processor.getScatterEngine().fillFreeGrainSlots();
            processor.processBlock (input.next(), midi);
        }
        setSamplesProcessed (state);
        processor.releaseResources();
    }
    folder.deleteRecursively();
}

// The prefixes reference/, engine/ and chain/ are what main uses to pick the rows of the audio
// table.
BENCHMARK (copyReference)->Name ("reference/copy");
BENCHMARK (juceReverbReference)->Name ("reference/juce::dsp::Reverb");
BENCHMARK (erosion)->Name ("engine/Erosion");
BENCHMARK (scatter)->Arg (0)->Name ("engine/Scatter");
BENCHMARK (scatter)->Arg (1)->Name ("engine/Scatter, 64 grains");
BENCHMARK (veil)->Name ("engine/Veil");
BENCHMARK (mirror)->Arg (0)->Name ("engine/Mirror");
BENCHMARK (mirror)->Arg (1)->Name ("engine/Mirror, sidechain");
BENCHMARK (fullChain)->Arg (0)->Name ("chain/processBlock, liminal");
BENCHMARK (fullChain)->Arg (1)->Name ("chain/processBlock, liminal, 64 grains");

// Keeps each run's time per block for the summary.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Only per-iteration runs without errors are kept, not aggregates. GetAdjustedRealTime is in
    // each benchmark's own unit; the audio and paint benchmarks set none and so report
    // nanoseconds, which both summaries assume.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Iteration)
                nanosPerBlock[run.benchmark_name()] = run.GetAdjustedRealTime(); // time unit: ns
    }

    std::map<std::string, double> nanosPerBlock;
};
} // namespace

int main (int argc, char** argv)
{
    // The JUCE initialiser lives for the whole of main, so every benchmark and both summaries run
    // inside it.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.nanosPerBlock;
    printPaintSummary (t);
    // Without the Reverb reference, for example when a filter skipped it, the audio table is not
    // printed.
    const auto reverb = t.find ("reference/juce::dsp::Reverb");
    if (reverb == t.end())
        return 0;

    std::printf ("\n%-42s %12s %12s %14s\n", "stereo, 48 kHz, 512-sample blocks", "ns/sample", "x Reverb", "real-time x");
    for (const auto& [name, nanos] : t)
    {
        if (name.rfind ("reference/", 0) != 0 && name.rfind ("engine/", 0) != 0 && name.rfind ("chain/", 0) != 0)
            continue; // not audio: reported by its own counters above
        const double perSample = nanos / blockSize;
        // A block lasts 512 / 48,000 s ≈ 10,666,667 ns; at 100,000 ns per block this gives about
        // 106.7× real time and 195.3 ns per sample.
        const double realTimeFactor = (blockSize / sampleRate * 1.0e9) / nanos;
        std::printf ("%-42s %12.2f %12.2f %14.1f\n", name.c_str(), perSample, nanos / reverb->second, realTimeFactor);
    }
    return 0;
}
