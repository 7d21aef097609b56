// One full paint of the native interface (canvas, visuals, buttons, and the archive panel when
// open) into a kept image, next to filling the same image once: the ratio says how many plain
// fills one frame costs. The canvas is repainted on every 16 ms tick.

#include "NativeViewBenchmarks.h"

#include "PluginEditor/NativeMainView.h"
#include "archive/ArchiveFile.h"
#include "processor/TalvorInstance.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
// Each scene is one paint benchmark; idle leaves the instance as constructed.
enum class Scene { idle, liminalAllAtMax, verdictLost, archiveOpen };

// A remnant fixed by its index alone: every third one is a favourite, and the drive steps 0, 10, …
// 90. Levels are computed from the settings set here before the remnant is marked valid.
talvor::Remnant benchRemnant (int i)
{
    talvor::Remnant r;
    r.name = "remnant " + juce::String (i);
    r.date = juce::String (i + 1) + " Mar 2026";
    r.time = "9:05:03pm";
    r.favourite = i % 3 == 0;
    r.settings.erosionDrive = 10.0f * (float) (i % 10);
    r.settings.erosionTone = 50.0f;
    r.settings.erosionMix = 80.0f;
    r.settings.scatterMix = 40.0f;
    r.settings.mirrorMix = 60.0f;
    talvor::computeLevels (r.settings);
    r.settings.valid = true;
    return r;
}

// The two arguments are width and height. A unique temporary file name is taken and made into a
// folder, and the inner block closes before the folder is deleted, so the instance and view are
// gone before their files are.
void paintScene (benchmark::State& state, Scene scene)
{
    const int width = (int) state.range (0), height = (int) state.range (1);
    const auto folder = juce::File::createTempFile ("talvor-bench-view");
    folder.createDirectory();
    {
        const auto files = talvor::ArchiveFiles::inFolder (folder);
        std::vector<talvor::Remnant> remnants;
        for (int i = 0; i < 12; ++i)
            remnants.push_back (benchRemnant (i));
        // Twelve saved remnants give the archive panel rows to paint.
        talvor::saveArchiveFile (files, remnants);

        // The window needs an instance, not a plug-in around it.
        talvor::TalvorInstance instance (nullptr, std::make_unique<talvor::ArchiveStorage> (files));
        instance.setRandomSeed (3);
        talvor::NativeMainView view (instance);
        view.setSize (width, height);

        // Every scene but idle plays settings with the first four values at 100 (liminal) or 60,
        // and mutes engine 2.
        if (scene != Scene::idle)
        {
            talvor::EngineSettings s;
            for (int i = 0; i < 4; ++i)
                s.values()[i] = scene == Scene::liminalAllAtMax ? 100.0f : 60.0f;
            s.valid = true;
            instance.playSettings (s);
            instance.setEngineMute (2, true);
        }
        if (scene == Scene::verdictLost)
            view.keeperDecided (false);
        view.refreshNativeControls();
        // Needs a child with ID "archive" that is a TextButton; its click handler opens the panel.
        if (scene == Scene::archiveOpen)
            dynamic_cast<juce::TextButton&> (*view.findChildWithID ("archive")).onClick();

        // One image for all frames, cleared once; each frame paints over the last.
        juce::Image image (juce::Image::ARGB, width, height, true);
        float phase = 0.0f;
        for (auto _ : state)
        {
            // The phases advance by one per frame so the animated parts differ from frame to
            // frame.
            view.setAnimationPhases (phase, phase);
            phase += 1.0f;
            juce::Graphics g (image);
            view.paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (image.getPixelAt (width / 2, height / 2));
        // The callback is cleared before the block ends; the view, declared after the instance, is
        // destroyed first, and the instance outlives it with no callback set.
        instance.getNotifications().onStateChanged = nullptr;
    }
    folder.deleteRecursively();
}

void fillReference (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, (int) state.range (0), (int) state.range (1), true);
    juce::uint8 shade = 0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (shade, shade, shade));
        // The shade is a uint8, so after 255 it wraps to 0 and every fill still changes the
        // pixels.
        ++shade;
    }
    benchmark::DoNotOptimize (image.getPixelAt (0, 0));
}

void idle (benchmark::State& state) { paintScene (state, Scene::idle); }
void liminalAllAtMax (benchmark::State& state) { paintScene (state, Scene::liminalAllAtMax); }
void verdictLost (benchmark::State& state) { paintScene (state, Scene::verdictLost); }
void archiveOpen (benchmark::State& state) { paintScene (state, Scene::archiveOpen); }

// Each benchmark runs at both sizes; the library appends the arguments to the name, giving for
// example "paint/idle/1000/420", the form printPaintSummary looks up.
#define TALVOR_PAINT_SIZES ->Args ({ 1000, 420 })->Args ({ 2000, 840 })
BENCHMARK (fillReference)->Name ("paint/reference: fill the image") TALVOR_PAINT_SIZES;
BENCHMARK (idle)->Name ("paint/idle") TALVOR_PAINT_SIZES;
BENCHMARK (liminalAllAtMax)->Name ("paint/liminal, four at maximum") TALVOR_PAINT_SIZES;
BENCHMARK (verdictLost)->Name ("paint/verdict LOST") TALVOR_PAINT_SIZES;
BENCHMARK (archiveOpen)->Name ("paint/archive panel open") TALVOR_PAINT_SIZES;
} // namespace

// A size whose fill reference did not run is skipped. Every "paint/" entry whose name holds the
// size is printed, the reference itself at 1.0: a paint of 2,000,000 ns against a fill of 250,000
// ns prints 2.000 ms and 8.0.
void printPaintSummary (const std::map<std::string, double>& nanosByName)
{
    std::printf ("\n%-48s %12s %12s\n", "one full paint of the native view", "ms", "x fill");
    for (const auto* size : { "1000/420", "2000/840" })
    {
        const auto reference = nanosByName.find (std::string ("paint/reference: fill the image/") + size);
        if (reference == nanosByName.end())
            continue;
        for (const auto& [name, nanos] : nanosByName)
            if (name.rfind ("paint/", 0) == 0 && name.find (size) != std::string::npos)
                std::printf ("%-48s %12.3f %12.1f\n", name.c_str(), nanos / 1.0e6, nanos / reference->second);
    }
}
