// The processor's side of the shared archive file: loading it, saving it by merging with what
// other instances wrote, and picking up their changes between saves. The merge rules live in
// archive/ArchiveMerge, the lock in archive/ArchiveFileLock.

#include "TalvorAudioProcessor.h"

#include "archive/ArchiveFileLock.h"

namespace talvor
{
namespace
{
// Ample for another instance's read-merge-write; short enough that a lock nobody can have (a
// file system without locks, a holder that hangs) does not freeze the editor for long.
constexpr int archiveLockTimeoutMs = 1000;

// The drain runs every 10 ms: one look at the file a second.
constexpr int drainTicksPerArchivePoll = 100;
} // namespace

//==================================================================================================
void TalvorAudioProcessor::saveArchive()
{
    saveMergedArchive (nullptr, nullptr);
}

bool TalvorAudioProcessor::saveMergedArchive (int* trackedIndex, const std::vector<Remnant>* incoming)
{
    bool incomingChanged = false;
    const juce::ScopedLock sync (archiveSyncLock);
    const ArchiveFileLock fileLock (archiveFiles.lock, archiveLockTimeoutMs);

    // Without the lock another writer may replace the file between this read and this write; the
    // new file is then merged too, so that its additions do not look deleted to their writer.
    // A few rounds at most: an unlocked save must not spin.
    constexpr int maxUnlockedRounds = 3;

    for (int round = 1;; ++round)
    {
        // Stamped before reading: a replacement after this is caught before the rename.
        const auto readStamp = FileStamp::of (archiveFiles.archive);

        // A missing or damaged file says nothing about deletions: the archive is then written as it is.
        if (auto onDisk = readArchiveFile (archiveFiles.archive))
        {
            mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                              { return mergeArchiveChanges (archiveBase, local, onDisk->remnants); },
                              trackedIndex);
            archiveBase = std::move (onDisk->remnants);
        }

        if (incoming != nullptr && round == 1)
            incomingChanged = mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                                                { return foldIncomingRemnants (local, *incoming); });

        // Written outside the state lock: the audio thread must not be kept from its state by file I/O.
        auto snapshot = getArchiveSnapshot();
        const bool mayBeSuperseded = ! fileLock.isLocked() && round < maxUnlockedRounds;
        bool superseded = false;

        const bool written = saveArchiveFile (archiveFiles, snapshot, [&]
        {
            superseded = mayBeSuperseded && FileStamp::of (archiveFiles.archive) != readStamp;
            return ! superseded;
        });

        if (written)
        {
            archiveBase = std::move (snapshot);
            archiveStamp = FileStamp::of (archiveFiles.archive);
        }

        if (! superseded)
            return incomingChanged;
    }
}

bool TalvorAudioProcessor::syncArchiveFromFile()
{
    // A save on another thread holds this while it waits for the file lock; look again next time.
    const juce::ScopedTryLock sync (archiveSyncLock);

    if (! sync.isLocked())
        return false;

    // Stamped before reading: a write in between is seen at the next look, never missed.
    const auto stamp = FileStamp::of (archiveFiles.archive);

    if (stamp == archiveStamp)
        return false;

    archiveStamp = stamp;
    auto onDisk = readArchiveFile (archiveFiles.archive);

    if (! onDisk)
        return false;

    const bool changed = mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                                           { return mergeArchiveChanges (archiveBase, local, onDisk->remnants); });
    archiveBase = std::move (onDisk->remnants);
    return changed;
}

bool TalvorAudioProcessor::mergeIncomingRemnants (const std::vector<Remnant>& incoming)
{
    // Folded into the archive as the file now has it, inside the save: remnants that another
    // instance deleted come back, as they would had it been deleted in this one.
    return saveMergedArchive (nullptr, &incoming);
}

void TalvorAudioProcessor::loadArchive()
{
    using Source = ArchiveLoadResult::Source;
    ArchiveLoadResult result;

    {
        const juce::ScopedLock sync (archiveSyncLock);
        const auto stamp = FileStamp::of (archiveFiles.archive);
        result = loadArchiveFiles (archiveFiles);
        archiveStamp = stamp;

        if (! result.loaded)
            return;

        if (result.source == Source::archive)
        {
            mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                              { return mergeArchiveChanges (archiveBase, local, result.remnants); });
            archiveBase = result.remnants;
        }
        else if (result.source == Source::backup)
        {
            // The archive file is damaged; its backup is older and cannot tell what was deleted since.
            mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                              { return foldIncomingRemnants (local, result.remnants); });
        }
        else if (result.archiveFileParsed)
        {
            // An empty archive file gave way to the legacy file; what it no longer holds was deleted.
            mergeIntoArchive ([&] (const std::vector<Remnant>& local)
                              { return mergeArchiveChanges (archiveBase, local, {}); });
            archiveBase.clear();
        }

        const ScopedStateLock sl (stateLock);
        resetMixLimitsLocked();
    }
    flushHostWrites();

    if (result.source == Source::legacy)
        mergeIncomingRemnants (result.remnants);
    else if (result.needsSave)
        saveArchive();
}

//==================================================================================================
bool TalvorAudioProcessor::mergeIntoArchive (const std::function<ArchiveMergeResult (const std::vector<Remnant>&)>& merge,
                                             int* trackedIndex)
{
    for (;;)
    {
        std::vector<Remnant> local;
        std::uint64_t revision;
        {
            const ScopedStateLock sl (stateLock);
            local = archive.all();
            revision = archive.revision();
        }

        auto result = merge (local);

        if (! result.changed)
            return false;

        std::vector<Remnant> previous; // freed after the lock is released
        {
            const ScopedStateLock sl (stateLock);

            // A restore on a host thread edited the list meanwhile: merge again from the new list.
            if (archive.revision() != revision)
                continue;

            previous = archive.exchange (std::move (result.remnants));

            const int current = cycle.remnantIndex();
            if (current >= 0 && current < (int) result.localPositions.size())
            {
                const int moved = result.localPositions[(size_t) current];

                if (moved >= 0)
                    cycle.setRemnantIndexLocked (moved);
                else
                    forgetCurrentRemnantLocked(); // deleted elsewhere: as if deleted here
            }
        }

        if (trackedIndex != nullptr && *trackedIndex >= 0 && *trackedIndex < (int) result.localPositions.size())
            *trackedIndex = result.localPositions[(size_t) *trackedIndex];

        postStateChanged();
        return true;
    }
}

void TalvorAudioProcessor::pollArchiveFile()
{
    if (--archivePollCountdown > 0)
        return;

    archivePollCountdown = drainTicksPerArchivePoll;
    syncArchiveFromFile();
}
} // namespace talvor
