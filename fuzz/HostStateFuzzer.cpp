// libFuzzer target for host state blobs: whatever a host hands to setStateInformation must never
// crash, hang or cost a remnant, and the state the processor then writes must restore cleanly.

#include "archive/ArchiveFile.h"
#include "processor/TalvorAudioProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

talvor::Remnant localRemnant (const char* name, float drive)
{
    talvor::Remnant r;
    r.name = name;
    r.date = "1 Jan 2026";
    r.time = "1:00:00am";
    r.settings.erosionDrive = drive;
    r.settings.erosionMix = 50.0f;
    talvor::computeLevels (r.settings);
    r.settings.valid = true;
    return r;
}

struct Harness
{
    Harness()
    {
        folder.createDirectory();
        files = talvor::ArchiveFiles::inFolder (folder);
        // The first instance is made here so that JUCE's timer statics are made within this static
        // and outlive it at exit.
        fresh();
    }

    // Each input meets the same instance: two local remnants and nothing from earlier inputs. A
    // shared archive would keep every remnant the inputs brought, and after one large input each
    // run would read and write tens of thousands of them.
    talvor::TalvorAudioProcessor& fresh()
    {
        processor.reset();
        files.backup.deleteFile();
        talvor::saveArchiveFile (files, { localRemnant ("local one", 10), localRemnant ("local two", 20) });
        processor = std::make_unique<talvor::TalvorAudioProcessor> (files);
        return *processor;
    }

    bool holdsLocalRemnants() const
    {
        int found = 0;
        for (const auto& r : processor->instance().getArchive().snapshot())
            found += (r.name == "local one" || r.name == "local two") ? 1 : 0;
        return found >= 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("talvor-state-fuzz-" + juce::String (juce::Time::currentTimeMillis())) };
    talvor::ArchiveFiles files;
    std::unique_ptr<talvor::TalvorAudioProcessor> processor;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static Harness h;
    auto& p = h.fresh();

    p.setStateInformation (data, (int) std::min<size_t> (size, 1u << 30));
    require (h.holdsLocalRemnants());
    require (p.instance().getArchive().snapshot().size() <= (size_t) talvor::maxRemnants);
    require (p.instance().getArchive().flush()); // every save is written, and the file is one the reader takes

    // What the processor writes back is a state it accepts, and restoring it adds nothing.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto before = p.instance().getArchive().snapshot().size();
    p.setStateInformation (state.getData(), (int) state.getSize());
    require (p.instance().getArchive().snapshot().size() == before);
    require (h.holdsLocalRemnants());
    require (p.instance().getGlobalMix() >= 0.0f && p.instance().getGlobalMix() <= 100.0f);
    return 0;
}
