#pragma once

#include "ArchiveFile.h"
#include "ArchiveMerge.h"
#include "ArchiveWriter.h"
#include "RemnantArchive.h"
#include "common/StateLock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// Only a missing file is written over blind. A file that cannot be read or is too large (more
// remnants or bytes than this build can hold) may hold remnants: nothing is written, the change
// stays in memory and the save is retried with a back-off; saveFailure() tells the editor since
// when. A file that does not parse is moved aside under a name of its own and the backup folded in
// (adding only) before writing, so the last good backup survives.
//
// An edit only changes the list and asks the process's ArchiveWriter for a save: the writer's
// thread waits until the edits pause (quietMs, at most maxDelayMs after the first), then does the
// read-merge-write once for all of them. flush() does pending work at once on the calling thread;
// the owner calls it when it closes and when the host saves its state.
//
// Threads: the list belongs to the owner's lock (listLock), which the owner also holds while it
// reads the list or changes it together with its own state; listMoved may be called on the
// writer's thread. The file operations run on the writer's thread, or on the calling thread for
// load, mergeIncoming, sync and flush (the message thread, or a host thread at construction and
// state restores), never on the audio thread. They are kept in sequence by a lock of their own,
// taken before listLock, never while holding it.
class SharedArchive : private ArchiveWriter::Client
{
public:
    // Told, with listLock held, where each remnant of the previous list went when a merge replaced
    // the list: its new position, or -1 when it was deleted elsewhere.
    using ListMoved = std::function<void (const std::vector<int>& newPositions)>;

    SharedArchive (std::unique_ptr<ArchiveStorage> storage, StateLock& listLock);
    SharedArchive (const ArchiveFiles& files, StateLock& listLock);
    // Closes (see close()).
    ~SharedArchive() override;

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
    // Flips the flag in one step under the lock, so the page's star needs no copy of the list.
    bool toggleFavourite (int index, const juce::String& expectedKey = {});
    bool rename (int index, const juce::String& name, const juce::String& expectedKey = {});
    bool setCollection (int index, const juce::String& collection, const juce::String& expectedKey = {});
    // Lowers the remnant's ceiling by 10, as a lost morph from it does.
    bool scar (int index, const juce::String& expectedKey = {});

    // Runs an edit with listLock held and asks for a save when it reports a change.
    bool edit (const std::function<bool (RemnantArchive&)>& change);

    // Appends a remnant and asks for a save; its position (until a merge moves it), or -1 when
    // the archive is full.
    int add (Remnant remnant);

    // The list changed: the writer saves it soon (see above). Returns at once.
    void requestSave();

    // Does the pending save now on the calling thread (re-read, merge, write; see above), waiting
    // at most about timeoutMs for a save the writer is running. True when nothing is left unsaved.
    bool flush (int timeoutMs = 2000);

    // Stops using the writer, then flushes. The owner calls it before it destroys what listMoved
    // touches; nothing runs in the background afterwards.
    void close();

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

    // The owner's timer tick (every 10 ms): every hundredth tick the writer looks at the file.
    // A failed save is retried by the writer after 1 s, then 2, 4, ... up to 30 s.
    void tick();

    // A change is in memory only: not saved yet, or the last save could not write it.
    bool isDirty() const noexcept { return failing.load() || hasUnsavedChanges(); }
    bool hasUnsavedChanges() const noexcept { return changeCount.load() != savedChangeCount.load(); }

    // Saves have been failing since `since`, for `reason` (a short text for the editor).
    struct SaveFailure
    {
        bool failing = false;
        juce::Time since;
        juce::String reason;

        // The reason and since when, as the window's notice shows it; empty when saves succeed.
        juce::String describe() const
        {
            return failing ? reason + " (since " + since.toString (true, true, false, true) + ")" : juce::String();
        }
    };
    SaveFailure saveFailure() const;
    // How long the writer waits after the next failed save.
    int nextRetryDelayMs() const noexcept { return retryDelayMs.load(); }

    static constexpr int ticksPerPoll = 100;
    static constexpr int quietMs = 200;
    static constexpr int maxDelayMs = 1000;
    static constexpr int firstRetryMs = 1000;
    static constexpr int longestRetryMs = 30000;

    SharedArchive (const SharedArchive&) = delete;
    SharedArchive& operator= (const SharedArchive&) = delete;

private:
    using Merge = std::function<ArchiveMergeResult (const std::vector<Remnant>&)>;

    std::int64_t runDue (std::int64_t nowMs) override;
    // fileSequence held.
    bool saveMerged (const std::vector<Remnant>* incoming);
    // Puts a merge of the list in place and tells listMoved. The merge is
    // computed outside listLock from a copy, and again when the list changed meanwhile.
    bool mergeIntoList (const Merge& merge);
    // The file's remnants as the base, without those a merge could not take in.
    void setBase (std::vector<Remnant> file, const std::vector<int>& leftOut);
    void saved (std::uint64_t changesWritten);
    void saveFailed (const juce::String& why);

    std::unique_ptr<ArchiveStorage> storage;
    StateLock& listLock;
    RemnantArchive remnants;
    ListMoved listMoved;

    std::mutex fileSequence;            // guards everything below but the atomics and `failure`
    std::vector<Remnant> base;          // the file's remnants as this instance last read or wrote them
    FileStamp stamp;                    // the file as this instance last read or wrote it
    bool readOnly = false;              // the file holds more than this build can hold
    bool failureLogged = false;
    std::atomic<int> retryDelayMs { firstRetryMs };

    // Edits count up changeCount (any thread but the audio thread); a save sets savedChangeCount
    // to the count it wrote. The writer reads the times to wait for a pause in the edits.
    std::atomic<std::uint64_t> changeCount { 0 }, savedChangeCount { 0 };
    std::atomic<std::int64_t> firstUnsavedMs { 0 }, lastChangeMs { 0 }, retryAtMs { 0 };
    std::atomic<bool> failing { false };
    std::atomic<bool> pollRequested { false };
    int pollCountdown = 0; // tick() only (message thread)

    mutable std::mutex failureLock;
    SaveFailure failure;

    std::shared_ptr<ArchiveWriter> writer; // null once closed
};
} // namespace talvor
