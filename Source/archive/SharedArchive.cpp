#include "SharedArchive.h"

#include "ArchiveFileLock.h"

#include <algorithm>

namespace talvor
{
namespace
{
// Ample for another instance's read-merge-write; short enough that a lock nobody can have (a
// file system without locks, a holder that hangs) does not freeze the editor for long.
constexpr int fileLockTimeoutMs = 1000;

// Without the lock another writer may replace the file between the read and the write; the new
// file is then merged too. A few rounds at most: an unlocked save must not spin.
constexpr int maxUnlockedRounds = 3;

const char* describe (ArchiveRead::Status status)
{
    switch (status)
    {
        case ArchiveRead::Status::unreadable: return "cannot be read";
        case ArchiveRead::Status::tooLarge:   return "is larger than an archive can be";
        case ArchiveRead::Status::unparsable: return "is damaged";
        case ArchiveRead::Status::ok:
        case ArchiveRead::Status::missing:    break;
    }
    return "is missing";
}

void logLeftOut (int count, const char* where)
{
    if (count > 0)
        juce::Logger::writeToLog ("Talvor: the archive is full; " + juce::String (count) + " remnants from "
                                  + where + " were not taken in");
}
} // namespace

SharedArchive::SharedArchive (std::unique_ptr<ArchiveStorage> storageToUse, StateLock& lock)
    : storage (std::move (storageToUse)), listLock (lock)
{
    jassert (storage != nullptr);
}

SharedArchive::SharedArchive (const ArchiveFiles& files, StateLock& lock)
    : SharedArchive (std::make_unique<ArchiveStorage> (files), lock)
{
}

SharedArchive::~SharedArchive() = default;

std::vector<Remnant> SharedArchive::snapshot() const
{
    const ScopedStateLock sl (listLock);
    return remnants.all();
}

std::uint64_t SharedArchive::revision() const
{
    const ScopedStateLock sl (listLock);
    return remnants.revision();
}

//==================================================================================================
bool SharedArchive::edit (const std::function<bool (RemnantArchive&)>& change, int* trackedIndex)
{
    bool changed;
    {
        const ScopedStateLock sl (listLock);
        changed = change (remnants);
    }

    if (changed)
        save (trackedIndex);

    return changed;
}

bool SharedArchive::setFavourite (int index, bool favourite, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a) { return a.isExpectedAt (index, expectedKey) && a.setFavourite (index, favourite); });
}

bool SharedArchive::rename (int index, const juce::String& name, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a) { return a.isExpectedAt (index, expectedKey) && a.rename (index, name); });
}

bool SharedArchive::setCollection (int index, const juce::String& collection, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a) { return a.isExpectedAt (index, expectedKey) && a.setCollection (index, collection); });
}

bool SharedArchive::scar (int index, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a) { return a.isExpectedAt (index, expectedKey) && a.scar (index); });
}

int SharedArchive::add (Remnant remnant)
{
    int index = -1;
    edit ([&] (RemnantArchive& a)
          {
              index = a.append (std::move (remnant));
              return index >= 0;
          },
          &index);
    return index;
}

//==================================================================================================
bool SharedArchive::save (int* trackedIndex)
{
    return saveMerged (trackedIndex, nullptr);
}

bool SharedArchive::mergeIncoming (const std::vector<Remnant>& incoming)
{
    // Folded into the list as the file now has it, inside the save: remnants that another instance
    // deleted come back, as they would had they been deleted in this one.
    return saveMerged (nullptr, &incoming);
}

bool SharedArchive::saveMerged (int* trackedIndex, const std::vector<Remnant>* incoming)
{
    const juce::ScopedLock sequence (fileSequence);
    const ArchiveFileLock fileLock (storage->files.lock, fileLockTimeoutMs);
    const auto& files = storage->files;
    bool incomingChanged = false;

    const auto foldIncoming = [&]
    {
        if (incoming == nullptr)
            return;

        ArchiveMergeResult result;
        incomingChanged = mergeIntoList ([&] (const std::vector<Remnant>& local)
                                         {
                                             result = foldIncomingRemnants (local, *incoming);
                                             return result;
                                         });
        logLeftOut (result.leftOut, "a restore");
    };

    for (int round = 1;; ++round)
    {
        // Stamped before reading: a replacement after this is caught before the rename.
        const auto readStamp = FileStamp::of (files.archive);
        auto onDisk = storage->read (files.archive);

        switch (onDisk.status)
        {
            case ArchiveRead::Status::ok:
            {
                ArchiveMergeResult result;
                mergeIntoList ([&] (const std::vector<Remnant>& local)
                               {
                                   result = mergeArchiveChanges (base, local, onDisk.archive.remnants);
                                   return result;
                               },
                               trackedIndex);
                logLeftOut (result.leftOut, "the archive file");
                setBase (std::move (onDisk.archive.remnants), result.leftOutOfFile);
                break;
            }

            case ArchiveRead::Status::missing:
                // Nothing to merge with; the list is written as it is.
                break;

            case ArchiveRead::Status::unparsable:
            {
                // Kept for whoever wants to look at it, and out of the way of the backup rotation.
                if (! storage->moveDamagedAside())
                {
                    if (round == 1)
                        foldIncoming();
                    saveFailed ("is damaged and cannot be moved aside");
                    return incomingChanged;
                }

                // The last good copy: what it holds that the list lacks comes back (adding only:
                // it cannot tell what was deleted since).
                if (auto backup = storage->read (files.backup); backup.ok())
                    mergeIntoList ([&] (const std::vector<Remnant>& local)
                                   { return foldIncomingRemnants (local, backup.archive.remnants); },
                                   trackedIndex);
                base.clear();
                break;
            }

            case ArchiveRead::Status::unreadable:
            case ArchiveRead::Status::tooLarge:
                // It may hold what other instances wrote: writing over it would delete that.
                if (round == 1)
                    foldIncoming();
                saveFailed (describe (onDisk.status));
                return incomingChanged;
        }

        if (round == 1)
            foldIncoming();

        // Written outside the list lock: the audio thread must not be kept from its state by file I/O.
        auto written = snapshot();
        const bool mayBeSuperseded = ! fileLock.isLocked() && round < maxUnlockedRounds;
        bool superseded = false;

        const bool ok = storage->write (written, [&]
        {
            superseded = mayBeSuperseded && FileStamp::of (files.archive) != readStamp;
            return ! superseded;
        });

        if (ok)
        {
            base = std::move (written);
            stamp = FileStamp::of (files.archive);
            saved();
            return incomingChanged;
        }

        if (! superseded)
        {
            saveFailed ("could not be written");
            return incomingChanged;
        }
    }
}

void SharedArchive::saved()
{
    if (dirty.exchange (false) && failureLogged)
        juce::Logger::writeToLog ("Talvor: the archive file is written again");

    failureLogged = false;
    retryTicks = firstRetryTicks;
}

void SharedArchive::saveFailed (const char* why)
{
    dirty = true;
    retryCountdown = retryTicks.load();
    retryTicks = std::min (retryTicks.load() * 2, longestRetryTicks);

    if (! failureLogged)
        juce::Logger::writeToLog (juce::String ("Talvor: the archive file ") + why
                                  + "; the change is kept in memory and saved again later");

    failureLogged = true;
}

void SharedArchive::setBase (std::vector<Remnant> file, const std::vector<int>& leftOut)
{
    // A remnant the merge could not take must not be in the base either: its absence from the
    // list would read as a delete at the next save.
    for (auto it = leftOut.rbegin(); it != leftOut.rend(); ++it)
        file.erase (file.begin() + *it);

    base = std::move (file);
}

//==================================================================================================
bool SharedArchive::sync()
{
    // A save on another thread holds this while it waits for the file lock; look again next time.
    const juce::ScopedTryLock sequence (fileSequence);

    if (! sequence.isLocked())
        return false;

    // Stamped before reading: a write in between is seen at the next look, never missed.
    const auto now = FileStamp::of (storage->files.archive);

    if (now == stamp)
        return false;

    stamp = now;
    auto onDisk = storage->read (storage->files.archive);

    if (! onDisk.ok())
        return false;

    ArchiveMergeResult result;
    const bool changed = mergeIntoList ([&] (const std::vector<Remnant>& local)
                                        {
                                            result = mergeArchiveChanges (base, local, onDisk.archive.remnants);
                                            return result;
                                        });
    logLeftOut (result.leftOut, "the archive file");
    setBase (std::move (onDisk.archive.remnants), result.leftOutOfFile);
    return changed;
}

void SharedArchive::tick()
{
    if (dirty.load() && --retryCountdown <= 0)
    {
        save();
        return;
    }

    if (--pollCountdown > 0)
        return;

    pollCountdown = ticksPerPoll;
    sync();
}

bool SharedArchive::load()
{
    using Source = ArchiveLoadResult::Source;
    ArchiveLoadResult result;

    {
        const juce::ScopedLock sequence (fileSequence);
        const auto& files = storage->files;
        const auto before = FileStamp::of (files.archive);
        result = loadArchiveFiles (files, [this] (const juce::File& file) { return storage->read (file); });

        // An unreadable file is looked at again by the poll; a missing or damaged one has nothing
        // to merge until a save writes it.
        stamp = result.archiveStatus == ArchiveRead::Status::ok ? before : FileStamp {};

        if (! result.loaded)
            return false;

        if (result.source == Source::archive)
        {
            ArchiveMergeResult merged;
            mergeIntoList ([&] (const std::vector<Remnant>& local)
                           {
                               merged = mergeArchiveChanges (base, local, result.remnants);
                               return merged;
                           });
            logLeftOut (merged.leftOut, "the archive file");
            setBase (result.remnants, merged.leftOutOfFile);
        }
        else if (result.source == Source::backup)
        {
            // The archive file is damaged or missing; its backup is older and cannot tell what was
            // deleted since.
            ArchiveMergeResult merged;
            mergeIntoList ([&] (const std::vector<Remnant>& local)
                           {
                               merged = foldIncomingRemnants (local, result.remnants);
                               return merged;
                           });
            logLeftOut (merged.leftOut, "the backup file");
        }
        else if (result.archiveFileParsed)
        {
            // An empty archive file gave way to the legacy file; what it no longer holds was deleted.
            mergeIntoList ([&] (const std::vector<Remnant>& local)
                           { return mergeArchiveChanges (base, local, {}); });
            base.clear();
        }
    }

    if (result.source == Source::legacy)
        mergeIncoming (result.remnants);
    else if (result.needsSave)
        save();

    return true;
}

//==================================================================================================
bool SharedArchive::mergeIntoList (const Merge& merge, int* trackedIndex)
{
    for (;;)
    {
        std::vector<Remnant> local;
        std::uint64_t listRevision;
        {
            const ScopedStateLock sl (listLock);
            local = remnants.all();
            listRevision = remnants.revision();
        }

        auto result = merge (local);

        if (! result.changed)
            return false;

        std::vector<Remnant> previous; // freed after the lock is released
        {
            const ScopedStateLock sl (listLock);

            // A restore on a host thread edited the list meanwhile: merge again from the new list.
            if (remnants.revision() != listRevision)
                continue;

            previous = remnants.exchange (std::move (result.remnants));

            if (listMoved)
                listMoved (result.localPositions);
        }

        if (trackedIndex != nullptr && *trackedIndex >= 0 && *trackedIndex < (int) result.localPositions.size())
            *trackedIndex = result.localPositions[(size_t) *trackedIndex];

        return true;
    }
}
} // namespace talvor
