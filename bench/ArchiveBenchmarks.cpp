// What the archive costs at 1,000, 10,000 and 30,000 remnants (the most it holds), and what opening a
// file of 100,000 costs, as ratios against one write of the same list by JUCE's JSON writer measured
// in the same run: the message thread's time per edit (the
// writer saves on its own thread meanwhile), and a load of the file. "typing" types a rename at
// 10 keys a second and reports how many saves reached the file and how long after the last key.

#include "archive/ArchiveFile.h"
#include "archive/SharedArchive.h"
#include "../tests/NumberedRemnants.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace
{
using namespace talvor;
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// An archive file of `count` remnants, made once per size for the whole run.
const ArchiveFiles& archiveOf (int count)
{
    static std::map<int, std::unique_ptr<juce::TemporaryFile>> folders;
    static std::map<int, ArchiveFiles> files;

    if (files.count (count) == 0)
    {
        auto folder = std::make_unique<juce::TemporaryFile>();
        folder->getFile().createDirectory();
        files[count] = ArchiveFiles::inFolder (folder->getFile());
        // Written as a tree, not through the archive's writer, which refuses a list beyond its
        // limits: a larger file can only come from elsewhere (a later version, another tool).
        juce::FileOutputStream out (files[count].archive);
        createArchiveTree (numberedRemnants (count)).writeToStream (out);
        folders[count] = std::move (folder);
    }

    return files[count];
}

// One JSON write of the list: each remnant as an object of its stored properties.
double jsonWriteSeconds (const std::vector<Remnant>& remnants)
{
    juce::Array<juce::var> list;
    for (const auto& r : remnants)
    {
        auto* object = new juce::DynamicObject();
        const auto tree = createRemnantTree (r);
        for (int i = 0; i < tree.getNumProperties(); ++i)
            object->setProperty (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));
        list.add (object);
    }
    const juce::var document (list);

    const auto start = Clock::now();
    benchmark::DoNotOptimize (juce::JSON::toString (document, true));
    return secondsSince (start);
}

void archiveEdit (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto& files = archiveOf (count);
    StateLock lock;
    // A folder of its own, so that the saves this run makes do not change the shared file.
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto own = ArchiveFiles::inFolder (folder.getFile());
    files.archive.copyFileTo (own.archive);

    SharedArchive archive (own, lock);
    archive.load();
    const auto list = archive.snapshot();
    const double reference = jsonWriteSeconds (list);

    std::vector<juce::String> keys;
    for (const auto& r : list)
        keys.push_back (stableKey (r));

    int i = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        const int index = (i * 7919) % count;
        const auto name = "edit " + juce::String (i++);
        const auto start = Clock::now();
        archive.rename (index, name, keys[(size_t) index]);
        total += secondsSince (start);
    }

    const double perEdit = total / (double) state.iterations();
    state.SetIterationTime (perEdit);
    state.counters["edit us"] = perEdit * 1.0e6;
    state.counters["x one JSON write"] = perEdit / reference;
    state.counters["JSON write ms"] = reference * 1.0e3;
    archive.flush (10000);
}

void archiveLoad (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto& files = archiveOf (count);
    const double reference = jsonWriteSeconds (numberedRemnants (count));

    double total = 0.0;
    size_t held = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        StateLock lock;
        SharedArchive archive (files, lock);
        archive.load();
        held = archive.list().size();
        total += secondsSince (start);
    }

    const double perLoad = total / (double) state.iterations();
    state.counters["remnants held"] = (double) held;
    state.counters["file MiB"] = (double) files.archive.getSize() / (1024.0 * 1024.0);
    state.counters["load ms"] = perLoad * 1.0e3;
    state.counters["x one JSON write"] = perLoad / reference;
}

// Ten keys at 100 ms, as a user types a name.
void archiveTyping (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto own = ArchiveFiles::inFolder (folder.getFile());
    archiveOf (count).archive.copyFileTo (own.archive);

    StateLock lock;
    SharedArchive archive (own, lock);
    archive.load();
    const auto key = stableKey (archive.snapshot()[0]);

    double saves = 0.0, lagMs = 0.0;
    for (auto _ : state)
    {
        const auto before = FileStamp::of (own.backup);
        int changesSeen = 0;
        auto stamp = FileStamp::of (own.archive);
        juce::String name;

        const auto look = [&]
        {
            if (const auto now = FileStamp::of (own.archive); now != stamp)
            {
                stamp = now;
                ++changesSeen;
            }
        };

        for (int k = 0; k < 10; ++k)
        {
            name << juce::String::charToString ((juce::juce_wchar) ('a' + k));
            archive.rename (0, name, key);
            for (int ms = 0; ms < 100; ms += 5)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                look();
            }
        }

        const auto lastKey = Clock::now() - std::chrono::milliseconds (100);
        while (archive.hasUnsavedChanges() && secondsSince (lastKey) < 10.0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            look();
        }
        look();
        lagMs += secondsSince (lastKey) * 1.0e3;
        saves += changesSeen;
        benchmark::DoNotOptimize (before);
    }

    state.counters["saves"] = saves / (double) state.iterations();
    state.counters["ms after last key"] = lagMs / (double) state.iterations();
}
} // namespace

BENCHMARK (archiveEdit)->Arg (1000)->Arg (10000)->Arg (maxRemnants)->ArgName ("remnants")->Unit (benchmark::kMicrosecond);
// 100,000 is beyond the limit: it opens read-only with the first maxRemnants, so this is what such
// a file costs to open, not a full load.
BENCHMARK (archiveLoad)->Arg (1000)->Arg (10000)->Arg (maxRemnants)->Arg (100000)->ArgName ("remnants")
    ->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (archiveTyping)->Arg (10000)->ArgName ("remnants")->Unit (benchmark::kMillisecond)->Iterations (1);
