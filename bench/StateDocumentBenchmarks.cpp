// What the 64 ms state document costs with a large archive, as a ratio against one write of the
// same document by JUCE's JSON writer measured in the same run. "changed" 0: the archive did not
// change since the last document (the remnants' text is reused); 1: every row is written (a first
// document, or every row moved); 2: one row was renamed since the last document.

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
    const auto changed = state.range (1);

    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());
    saveArchiveFile (files, numberedRemnants (count));
    TalvorAudioProcessor processor (files);

    StateDocumentBuilder builder;
    const auto document = juce::JSON::parse (builder.build (processor.instance(), 1, true));
    const double reference = secondsOf ([&] { benchmark::DoNotOptimize (juce::JSON::toString (document, true)); }, 20);

    // The rename is an edit the message thread makes (the writer saves on its own thread); only
    // the document's time is counted.
    double total = 0.0;
    int renames = 0;
    for (auto _ : state)
    {
        if (changed == 1)
            builder = StateDocumentBuilder {};
        if (changed == 2 && count > 0)
        {
            processor.instance().renameRemnant ((renames * 7) % count, "renamed " + juce::String (renames));
            ++renames;
        }
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (builder.build (processor.instance(), 1, true));
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const double perDocument = total / (double) state.iterations();
    state.counters["document us"] = perDocument * 1.0e6;
    state.counters["x one JSON write"] = perDocument / reference;
    state.counters["JSON write us"] = reference * 1.0e6;
}
} // namespace

BENCHMARK (stateDocument)->ArgsProduct ({ { 0, 100, 1000 }, { 0, 1, 2 } })->ArgNames ({ "remnants", "changed" })
    ->Unit (benchmark::kMicrosecond);
