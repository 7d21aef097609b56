// What the 64 ms state document costs with a large archive, as a ratio against one write of the
// same document by JUCE's JSON writer measured in the same run. "steady": the archive did not
// change since the last document (the remnants' text is reused); "changed": it did.

#include "PluginEditor/StateDocument.h"
#include "archive/ArchiveFile.h"
#include "processor/TalvorAudioProcessor.h"
#include "../tests/NumberedRemnants.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace talvor;

double secondsOf (const std::function<void()>& work, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / repeats;
}

void stateDocument (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const bool archiveChanged = state.range (1) != 0;

    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());
    saveArchiveFile (files, numberedRemnants (count));
    TalvorAudioProcessor processor (files);

    StateDocumentBuilder builder;
    const auto document = juce::JSON::parse (builder.build (processor.instance(), 1, true));
    const double reference = secondsOf ([&] { benchmark::DoNotOptimize (juce::JSON::toString (document, true)); }, 20);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (archiveChanged)
            builder = StateDocumentBuilder {};
        benchmark::DoNotOptimize (builder.build (processor.instance(), 1, true));
    }
    const double perDocument = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count()
                             / (double) state.iterations();
    state.counters["x one JSON write"] = perDocument / reference;
    state.counters["JSON write us"] = reference * 1.0e6;
}
} // namespace

BENCHMARK (stateDocument)->ArgsProduct ({ { 0, 100, 1000 }, { 0, 1 } })->ArgNames ({ "remnants", "changed" })
    ->Unit (benchmark::kMicrosecond);
