#pragma once

#include "CycleFixture.h"

namespace talvor::test
{
// A sealed remnant with a few distinct values; the name and drive tell remnants apart.
inline Remnant makeRemnant (const juce::String& name, float drive, float maxMix = 100.0f, const juce::String& fate = {})
{
    Remnant r;
    r.name = name;
    r.date = "7 Mar 2026";
    r.time = "9:05:0" + juce::String (name.length() % 10) + "pm";
    r.settings.erosionDrive = drive;
    r.settings.erosionTone = 50.0f;
    r.settings.erosionMix = 80.0f;
    r.settings.scatterMix = 40.0f;
    r.settings.scatterPitchShift = 50.0f;
    r.settings.mirrorMix = 60.0f;
    computeLevels (r.settings);
    r.settings.valid = true;
    r.maxMix = maxMix;
    r.fate = fate;
    return r;
}

// A processor's project state, as a host saves it.
inline juce::MemoryBlock stateOf (TalvorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A tree in the stream form, as an archive file or a host's state blob holds it.
inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

// A processor started on an archive file that holds the given remnants.
struct ArchiveFixture : CycleFixture
{
    explicit ArchiveFixture (std::vector<Remnant> remnants, juce::int64 seed = 1)
    {
        saveArchiveFile (files, remnants);
        create (seed);
    }

    // The archive file once the processor's pending save is written.
    std::vector<Remnant> reloaded() const
    {
        processor->instance().getArchive().flush();
        auto loaded = readArchiveFile (files.archive);
        return loaded ? loaded->remnants : std::vector<Remnant> {};
    }
};
} // namespace talvor::test
