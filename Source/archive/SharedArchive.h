#pragma once

#include "ArchiveFile.h"
#include "ArchiveMerge.h"
#include "RemnantArchive.h"
#include "processor/StateLock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace talvor
{
// The archive list and the current remnant's position in it, from one moment.
struct ArchiveView
{
    std::vector<Remnant> remnants;
    int currentIndex = -1;
    std::uint64_t revision = 0; // changes whenever the list changes
    bool remnantsIncluded = true; // false: the caller knew this revision, so the list was left out
};

// The file operations behind a shared archive. Tests derive from it to make reads or writes fail
// the way a locked, full or unreachable disk makes them fail.
class ArchiveStorage
{
public:
    explicit ArchiveStorage (ArchiveFiles filesToUse) : files (std::move (filesToUse)) {}
    virtual ~ArchiveStorage() = default;

    virtual ArchiveRead read (const juce::File& file) { return readArchive (file); }
    virtual bool write (const std::vector<Remnant>& remnants, const std::function<bool()>& stillCurrent)
    {
        return saveArchiveFile (files, remnants, stillCurrent);
    }
    virtual bool moveDamagedAside() { return moveDamagedArchiveAside (files); }

    const ArchiveFiles files;
};

// One instance's copy of the archive that every instance shares through the archive file: the
// list, the file as this instance last read or wrote it (the base of its merges), the file's stamp,
// the lock between instances, and the load, save, merge and poll.
//
// Saving takes the lock shared by every instance (ArchiveFileLock), re-reads the file, merges it
// into the list (mergeArchiveChanges: what others added, deleted or edited since the base comes
// in; local edits win field by field), writes the result with its backup and releases the lock.
// Without the lock (none within a second) it merges and writes anyway, and looks again just before
// the rename; when another writer replaced the file meanwhile, it merges that file too (up to three
// rounds).
//
// Only a missing file is written over blind. A file that cannot be read or is too large may hold
// remnants: nothing is written, the change stays in memory and tick() retries with a back-off. A
// file that does not parse is moved aside under a name of its own and the backup folded in
// (adding only) before writing, so the last good backup survives.
//
// Threads: the list belongs to the owner's lock (listLock), which the owner also holds while it
// reads the list or changes it together with its own state. The file operations run on the calling
// thread (the message thread, or a host thread at construction and state restores), never on the
// audio thread, and are kept in sequence by a lock of their own, taken before listLock, never
// while holding it.
class SharedArchive
{
public:
    // Told, with listLock held, where each remnant of the previous list went when a merge replaced
    // the list: its new position, or -1 when it was deleted elsewhere.
    using ListMoved = std::function<void (const std::vector<int>& newPositions)>;

    SharedArchive (std::unique_ptr<ArchiveStorage> storage, StateLock& listLock);
    SharedArchive (const ArchiveFiles& files, StateLock& listLock);
    ~SharedArchive();

    void setListMovedCallback (ListMoved callback) { listMoved = std::move (callback); }
    const ArchiveFiles& getFiles() const noexcept { return storage->files; }

    // The list, with listLock held.
    RemnantArchive& list() noexcept { return remnants; }
    const RemnantArchive& list() const noexcept { return remnants; }

    // Copies of the list (each takes listLock).
    std::vector<Remnant> snapshot() const;
    std::uint64_t revision() const;

    // Edits of one remnant, ignored (false) when the index is out of range or does not hold the
    // expected remnant (isExpectedRemnant). Each saves when it changed something.
    bool setFavourite (int index, bool favourite, const juce::String& expectedKey = {});
    bool rename (int index, const juce::String& name, const juce::String& expectedKey = {});
    bool setCollection (int index, const juce::String& collection, const juce::String& expectedKey = {});
    // Lowers the remnant's ceiling by 10, as a lost morph from it does.
    bool scar (int index, const juce::String& expectedKey = {});

    // Runs an edit with listLock held and saves when it reports a change. trackedIndex (optional)
    // follows a position through the save's merge (-1 when deleted elsewhere).
    bool edit (const std::function<bool (RemnantArchive&)>& change, int* trackedIndex = nullptr);

    // Appends a remnant and saves; its position after the save, or -1 when the archive is full.
    int add (Remnant remnant);

    // Re-read, merge, write (see above). False when nothing was written: the archive is then dirty
    // and tick() tries again.
    bool save (int* trackedIndex = nullptr);

    // Construction and the fall-back of a state restore: merges the archive file into the list
    // the same way (at construction: takes it whole); a damaged or missing file's backup only
    // adds; the legacy XML goes through mergeIncoming. True when a file was read.
    bool load();

    // Folds remnants from elsewhere (a host project's state, the legacy XML file) into the list
    // (foldIncomingRemnants: unknown identities are appended while they fit, known ones only
    // strengthen; nothing is removed), then saves. True when the list changed.
    bool mergeIncoming (const std::vector<Remnant>& incoming);

    // Takes in what other instances wrote since this one last read or wrote the file, without
    // writing. Cheap when the file has not changed (one stat). True when the list changed.
    bool sync();

    // The owner's timer tick (every 10 ms): a look at the file every hundredth tick, and a retry of
    // a failed save after 1 s, then 2, 4, ... up to 30 s.
    void tick();

    // A change is in memory only: the last save could not write it.
    bool isDirty() const noexcept { return dirty.load(); }

    static constexpr int ticksPerPoll = 100;
    static constexpr int firstRetryTicks = 100;
    static constexpr int longestRetryTicks = 3000;

    SharedArchive (const SharedArchive&) = delete;
    SharedArchive& operator= (const SharedArchive&) = delete;

private:
    using Merge = std::function<ArchiveMergeResult (const std::vector<Remnant>&)>;

    bool saveMerged (int* trackedIndex, const std::vector<Remnant>* incoming);
    // Puts a merge of the list in place, moving trackedIndex and telling listMoved. The merge is
    // computed outside listLock from a copy, and again when the list changed meanwhile.
    bool mergeIntoList (const Merge& merge, int* trackedIndex = nullptr);
    // The file's remnants as the base, without those a merge could not take in.
    void setBase (std::vector<Remnant> file, const std::vector<int>& leftOut);
    void saved();
    void saveFailed (const char* why);

    std::unique_ptr<ArchiveStorage> storage;
    StateLock& listLock;
    RemnantArchive remnants;
    ListMoved listMoved;

    juce::CriticalSection fileSequence; // guards everything below but the atomics
    std::vector<Remnant> base;          // the file's remnants as this instance last read or wrote them
    FileStamp stamp;                    // the file as this instance last read or wrote it

    std::atomic<bool> dirty { false };
    bool failureLogged = false;
    int pollCountdown = 0;             // tick() only (message thread)
    std::atomic<int> retryCountdown { 0 };
    std::atomic<int> retryTicks { firstRetryTicks };
};
} // namespace talvor
