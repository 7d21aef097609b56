#pragma once

#include "CycleFixture.h"
#include "RemnantNames.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace talvor::test
{
// Remnant number n: values and a creation second of its own, so each number is one identity.
// Named "r<n>" unless a name is given.
inline Remnant numberedRemnant (int n, const juce::String& name = {})
{
    Remnant r;
    r.settings.erosionDrive = (float) (10 + n);
    r.settings.erosionTone = 50.0f;
    r.settings.erosionMix = 80.0f;
    r.settings.mirrorDecay = (float) (n % 7) * 10.0f;
    r.settings.mirrorMix = 60.0f;
    computeLevels (r.settings);
    r.settings.valid = true;
    r.name = name.isNotEmpty() ? name : "r" + juce::String (n);
    stampDateAndTime (r, juce::Time (2026, 2, 7, 21, 5, n % 60, 0, true));
    return r;
}

// File operations that fail on demand, as a disk that is locked by another program, full or gone
// does: reads of the archive file, or every write.
struct FlakyStorage final : ArchiveStorage
{
    using ArchiveStorage::ArchiveStorage;

    ArchiveRead read (const juce::File& file) override
    {
        if (archiveUnreadable && file == files.archive && file.exists())
            return { ArchiveRead::Status::unreadable, {} };
        return ArchiveStorage::read (file);
    }

    bool write (const std::vector<Remnant>& remnants, const std::function<bool()>& stillCurrent) override
    {
        ++writes;
        if (writesFail)
            return false;
        if (lingerMsAfterCheck == 0 || stillCurrent == nullptr)
            return ArchiveStorage::write (remnants, stillCurrent);

        // A slow disk between the last look at the file and the rename over it.
        return ArchiveStorage::write (remnants, [&]
        {
            const bool current = stillCurrent();
            std::this_thread::sleep_for (std::chrono::milliseconds (lingerMsAfterCheck.load()));
            return current;
        });
    }

    std::atomic<bool> archiveUnreadable { false };
    std::atomic<bool> writesFail { false };
    std::atomic<int> writes { 0 };
    std::atomic<int> lingerMsAfterCheck { 0 };
};

// Two processors on one archive folder, each with its own archive in memory: two plug-in instances
// in one host, or in two hosts on the same machine.
struct TwoInstances
{
    explicit TwoInstances (const std::vector<Remnant>& initial = {})
    {
        folder.getFile().createDirectory();
        files = ArchiveFiles::inFolder (folder.getFile());
        if (! initial.empty())
            saveArchiveFile (files, initial);
        a = create (1);
        b = create (2);
    }

    std::unique_ptr<TalvorAudioProcessor> create (juce::int64 seed)
    {
        auto p = std::make_unique<TalvorAudioProcessor> (files);
        p->instance().setClock (&clock);
        p->instance().setRandomSeed (seed);
        p->prepareToPlay (48000.0, 512);
        return p;
    }

    // The archive file once both instances' pending saves are written.
    std::vector<Remnant> onDisk() const
    {
        for (auto* p : { a.get(), b.get() })
            if (p != nullptr)
                p->instance().getArchive().flush();
        auto loaded = readArchiveFile (files.archive);
        return loaded ? loaded->remnants : std::vector<Remnant> {};
    }

    // Keeps a fracture result of its own and returns its identity, read at the position that
    // preserveRemnant gave (empty when that position holds another remnant).
    static juce::String preserve (TalvorAudioProcessor& p, float drive)
    {
        auto settings = erosionOnlySettings (drive);
        computeLevels (settings); // as a fracture's result has them
        p.instance().playSettings (settings);
        const int index = p.instance().getArchive().preserve().index;
        const auto archive = p.instance().getArchive().snapshot();
        if (index < 0 || index >= (int) archive.size() || archive[(size_t) index].settings.erosionDrive != drive)
            return {};
        return identityKey (archive[(size_t) index]);
    }

    juce::TemporaryFile folder;
    ArchiveFiles files;
    ManualClock clock;
    std::unique_ptr<TalvorAudioProcessor> a, b;
};
} // namespace talvor::test
