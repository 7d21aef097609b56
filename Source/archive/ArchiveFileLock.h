#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace talvor
{
// Keeps other writers of the shared archive out while one instance re-reads, merges and writes it.
// An advisory flock() on a lock file beside the archive ("TalvorArchive.talvor.lock"), rather than
// juce::InterProcessLock, because:
// - flock locks belong to an open file description, so two instances in one host exclude each
//   other; JUCE's fcntl record locks belong to the process and let both in, and closing either
//   handle drops the other's lock;
// - the lock file lives in the archive's own folder, so whoever shares the archive shares the lock;
//   JUCE's lives in /var/tmp, shared with every user, and its failure to open reports success;
// - the kernel releases the lock when its holder dies, so a killed host leaves no stale lock.
// The lock file is never deleted: a process waiting on a deleted lock file would lock a different
// file from the next writer. The system calls live in PlatformFiles. Opened close-on-exec, so child processes never hold it. Waiting is a
// try every 2 ms; a holder that asks again within 6 ms of letting go waits out that time first,
// so that a waiter gets its turn.
//
// On Windows the same lock file is locked with LockFileEx on its first byte: a byte-range lock
// belongs to the handle, so two instances in one host exclude each other too, and the system
// releases it when the handle is closed or its process dies. The handle is not inherited.
//
// Taken on the message thread or a host thread, never on the audio thread.
class ArchiveFileLock
{
public:
    // Tries for up to timeoutMs milliseconds (0: one try). Creates the folder and the lock file
    // when they are missing.
    ArchiveFileLock (const juce::File& lockFile, int timeoutMs);
    ~ArchiveFileLock();

    bool isLocked() const noexcept { return handle != noHandle; }

    ArchiveFileLock (const ArchiveFileLock&) = delete;
    ArchiveFileLock& operator= (const ArchiveFileLock&) = delete;

private:
    // A file descriptor, or a Windows HANDLE.
    static constexpr std::intptr_t noHandle = -1;
    std::intptr_t handle = noHandle;
};
} // namespace talvor
