#include "SharedArchive.h"

#include "ArchiveFileLock.h"

#include <algorithm>
#include <thread>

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

// The file lock keeps other processes out. Instances in this process also take this, so that two of
// them that both miss the file lock (a holder that hangs, a file system without locks) cannot both
// check the file unchanged and then both rename over it, the later dropping the earlier's remnants.
// Taken after the file lock and never held while waiting for it.
std::mutex& processWriters()
{
    static std::mutex writers;
    return writers;
}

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
    : storage (std::move (storageToUse)), listLock (lock), writer (ArchiveWriter::shared())
{
    jassert (storage != nullptr);
    writer->add (*this);
}

SharedArchive::SharedArchive (const ArchiveFiles& files, StateLock& lock)
    : SharedArchive (std::make_unique<ArchiveStorage> (files), lock)
{
}

SharedArchive::~SharedArchive()
{
    // The owner's parts that listMoved reaches may be gone by now.
    listMoved = nullptr;
    close();
}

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
bool SharedArchive::edit (const std::function<bool (RemnantArchive&)>& change)
{
    bool changed;
    {
        const ScopedStateLock sl (listLock);
        changed = change (remnants);
    }

    if (changed)
        requestSave();

    return changed;
}

bool SharedArchive::setFavourite (int index, bool favourite, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a) { return a.isExpectedAt (index, expectedKey) && a.setFavourite (index, favourite); });
}

bool SharedArchive::toggleFavourite (int index, const juce::String& expectedKey)
{
    return edit ([&] (RemnantArchive& a)
                 { return a.isExpectedAt (index, expectedKey) && a.setFavourite (index, ! a[index].favourite); });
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
          });
    return index;
}

//==================================================================================================
void SharedArchive::requestSave()
{
    const auto now = ArchiveWriter::nowMs();
    std::int64_t none = 0;
    firstUnsavedMs.compare_exchange_strong (none, now);
    lastChangeMs = now;
    ++changeCount;

    if (writer != nullptr)
        writer->schedule (*this, now + quietMs);
}

std::int64_t SharedArchive::runDue (std::int64_t now)
{
    if (pollRequested.exchange (false))
        sync();

    if (! hasUnsavedChanges() && ! failing.load())
        return 0;

    if (failing.load())
    {
        if (now < retryAtMs.load())
            return retryAtMs.load();
    }
    else
    {
        // Keys typed into a name arrive a few a second: one save once they pause, and at least one
        // a second while they do not.
        const auto first = firstUnsavedMs.load();
        const auto due = std::min (lastChangeMs.load() + quietMs, (first != 0 ? first : now) + maxDelayMs);
        if (now < due)
            return due;
    }

    {
        const std::lock_guard<std::mutex> sequence (fileSequence);
        saveMerged (nullptr);
    }

    if (failing.load())
        return retryAtMs.load();

    return hasUnsavedChanges() ? ArchiveWriter::nowMs() + quietMs : 0;
}

bool SharedArchive::flush (int timeoutMs)
{
    if (! hasUnsavedChanges() && ! failing.load())
        return true;

    const auto deadline = ArchiveWriter::nowMs() + timeoutMs;

    // A save the writer is running may already take the changes along; then only a wait is left.
    if (writer != nullptr)
        writer->waitUntilIdle (*this, timeoutMs);

    if (! hasUnsavedChanges() && ! failing.load())
        return true;

    // Polled rather than a timed lock: the sanitizer runtime cannot see a lock taken with
    // pthread_mutex_clocklock (what a timed wait on a mutex becomes), so it could not check the
    // data this one guards. A flush is rare (close, release, state save), so a millisecond's step
    // costs nothing.
    std::unique_lock<std::mutex> sequence (fileSequence, std::try_to_lock);
    while (! sequence.owns_lock())
    {
        if (ArchiveWriter::nowMs() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        sequence.try_lock();
    }

    saveMerged (nullptr);
    return ! hasUnsavedChanges() && ! failing.load();
}

void SharedArchive::close()
{
    if (writer == nullptr)
        return;

    writer->remove (*this);
    writer.reset();

    if (! flush() && hasUnsavedChanges())
        juce::Logger::writeToLog ("Talvor: closing with archive changes that could not be saved");
}

bool SharedArchive::mergeIncoming (const std::vector<Remnant>& incoming)
{
    // Folded into the list as the file now has it, inside the save: remnants that another instance
    // deleted come back, as they would had they been deleted in this one.
    bool changed;
    {
        const std::lock_guard<std::mutex> sequence (fileSequence);
        changed = saveMerged (&incoming);
    }

    // A project may carry merge sources without the merged remnant that hid them.
    bool revealed;
    {
        const ScopedStateLock sl (listLock);
        revealed = remnants.revealOrphanedSources();
    }

    if (revealed)
        requestSave();

    return changed || revealed;
}

bool SharedArchive::saveMerged (const std::vector<Remnant>* incoming)
{
    const ArchiveFileLock fileLock (storage->files.lock, fileLockTimeoutMs);
    const std::lock_guard<std::mutex> inProcess (processWriters());
    const auto& files = storage->files;
    bool incomingChanged = false;

    // Counted before the list is copied: a change after this is saved again.
    const auto changesToWrite = changeCount.load();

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

        // The file is as this instance last read or wrote it (its base): nothing to merge, and a
        // large archive is not read and parsed again at every save.
        // (It then goes through as a missing file would: written as the list stands.)
        const bool unchanged = readStamp.exists && readStamp == stamp && ! readOnly;
        auto onDisk = unchanged ? ArchiveRead { ArchiveRead::Status::missing, {} } : storage->read (files.archive);

        switch (onDisk.status)
        {
            case ArchiveRead::Status::ok:
            {
                ArchiveMergeResult result;
                mergeIntoList ([&] (const std::vector<Remnant>& local)
                               {
                                   result = mergeArchiveChanges (base, local, onDisk.archive.remnants);
                                   return result;
                               });
                logLeftOut (result.leftOut, "the archive file");
                setBase (std::move (onDisk.archive.remnants), result.leftOutOfFile);
                readOnly = false;

                // Writing now would drop from the file what another instance added to it.
                if (! result.leftOutOfFile.empty())
                {
                    if (round == 1)
                        foldIncoming();
                    saveFailed ("the archive is full: remnants added elsewhere do not fit beside this instance's");
                    return incomingChanged;
                }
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
                    saveFailed (juce::String ("the archive file ") + describe (onDisk.status) + " and cannot be moved aside");
                    return incomingChanged;
                }

                // The last good copy: what it holds that the list lacks comes back (adding only:
                // it cannot tell what was deleted since).
                if (auto backup = storage->read (files.backup); backup.ok())
                    mergeIntoList ([&] (const std::vector<Remnant>& local)
                                   { return foldIncomingRemnants (local, backup.archive.remnants); });
                base.clear();
                break;
            }

            case ArchiveRead::Status::unreadable:
            case ArchiveRead::Status::tooLarge:
                // It may hold what other instances wrote: writing over it would delete that.
                if (round == 1)
                    foldIncoming();
                saveFailed (juce::String ("the archive file ") + describe (onDisk.status));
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
            saved (changesToWrite);
            return incomingChanged;
        }

        if (! superseded)
        {
            saveFailed (fitsArchiveLimits (written) ? "the archive file could not be written"
                                                    : "the archive is full");
            return incomingChanged;
        }
    }
}

void SharedArchive::saved (std::uint64_t changesWritten)
{
    // The failure is cleared before the count moves, so whoever sees the changes saved also sees
    // the notice gone.
    if (failing.exchange (false) && failureLogged)
        juce::Logger::writeToLog ("Talvor: the archive file is written again");

    failureLogged = false;
    retryDelayMs = firstRetryMs;

    {
        const std::lock_guard<std::mutex> sl (failureLock);
        failure = {};
    }

    // Only ever forward: a flush and the writer may both have saved.
    auto known = savedChangeCount.load();
    while (known < changesWritten && ! savedChangeCount.compare_exchange_weak (known, changesWritten)) {}

    if (! hasUnsavedChanges())
        firstUnsavedMs = 0;
}

void SharedArchive::saveFailed (const juce::String& why)
{
    retryAtMs = ArchiveWriter::nowMs() + retryDelayMs.load();
    retryDelayMs = std::min (retryDelayMs.load() * 2, longestRetryMs);
    failing = true;

    if (! failureLogged)
        juce::Logger::writeToLog ("Talvor: " + why + "; the change is kept in memory and saved again later");

    failureLogged = true;

    const std::lock_guard<std::mutex> sl (failureLock);
    if (! failure.failing)
        failure.since = juce::Time::getCurrentTime();
    failure.failing = true;
    failure.reason = why;
}

SharedArchive::SaveFailure SharedArchive::saveFailure() const
{
    const std::lock_guard<std::mutex> sl (failureLock);
    return failure;
}

void SharedArchive::setBase (std::vector<Remnant> file, const std::vector<int>& leftOut)
{
    // The file then differs from the base: the next save must read it again.
    if (! leftOut.empty())
        stamp = {};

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
    const std::unique_lock<std::mutex> sequence (fileSequence, std::try_to_lock);

    if (! sequence.owns_lock())
        return false;

    // Stamped before reading: a write in between is seen at the next look, never missed.
    const auto now = FileStamp::of (storage->files.archive);

    if (now == stamp)
        return false;

    stamp = now;
    auto onDisk = storage->read (storage->files.archive);

    if (! onDisk.ok())
        return false;

    // Readable again: a save that was waiting for that need not wait out its back-off.
    if (failing.load())
    {
        retryAtMs = 0;
        readOnly = false;
    }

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
    if (--pollCountdown > 0)
        return;

    pollCountdown = ticksPerPoll;
    pollRequested = true;

    if (writer != nullptr)
        writer->schedule (*this, ArchiveWriter::nowMs());
}

bool SharedArchive::load()
{
    using Source = ArchiveLoadResult::Source;
    ArchiveLoadResult result;

    {
        const std::lock_guard<std::mutex> sequence (fileSequence);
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

        // More than this build can hold: shown as read, never written over.
        readOnly = result.archiveStatus == ArchiveRead::Status::tooLarge;
        if (readOnly)
            saveFailed ("the archive file holds more than Talvor can save; it is opened read-only");
    }

    // Sources whose merged remnant is gone (archives and projects from before a deleted merged
    // remnant revealed its sources) would stay hidden for ever.
    bool revealed;
    {
        const ScopedStateLock sl (listLock);
        revealed = remnants.revealOrphanedSources();
    }

    if (result.source == Source::legacy)
        mergeIncoming (result.remnants);
    else if (result.needsSave || revealed)
        requestSave();

    return true;
}

//==================================================================================================
bool SharedArchive::mergeIntoList (const Merge& merge)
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

        return true;
    }
}
} // namespace talvor
