#pragma once

// The few file-system calls the shared archive needs beyond what JUCE offers: a lock that the
// system releases when its holder dies, a replacing rename that is on disk when it returns, and a
// file's identity. Plain system calls, no JUCE, so that the Windows branch can be compiled on any
// machine with a cross compiler. Paths are UTF-8 on POSIX systems and UTF-16 on Windows.

#include <cstdint>

namespace talvor::platform
{
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// A file descriptor, or a Windows HANDLE; noLock when there is none.
using LockHandle = std::intptr_t;
constexpr LockHandle noLock = -1;

// Opens (creating it when missing) the lock file, not inherited by child processes. noLock when it
// cannot be opened; missingFolder then tells whether its folder was missing.
LockHandle openLockFile (const PathChar* path, bool& missingFolder) noexcept;

// One try for an exclusive lock on the opened lock file: POSIX flock, or LockFileEx on the first
// byte on Windows. Both belong to the open handle, so two handles in one process exclude each
// other. retryable is false when trying again cannot help (a file system without locks).
bool tryLock (LockHandle handle, bool& retryable) noexcept;

// Lets go of the lock (when held) and closes the handle.
void unlockAndClose (LockHandle handle, bool locked) noexcept;

// Renames `from` over `to`, replacing it in one step, and returns once the rename is on disk as
// far as the system allows (POSIX: fsync of the folder; Windows: MOVEFILE_WRITE_THROUGH, with a
// few retries while another program holds the target open).
bool replaceFile (const PathChar* from, const PathChar* to, const PathChar* folder) noexcept;

// Flushes a closed file's data to disk (POSIX; Windows flushes when JUCE's stream is flushed).
bool syncFile (const PathChar* path) noexcept;

// What a file looks like: its identity (device and inode; volume serial and file index), size and
// last write time (nanoseconds on POSIX, 100 ns ticks on Windows). exists is false for anything
// that is not a regular file.
struct FileIdentity
{
    bool exists = false;
    std::int64_t volume = 0, index = 0, size = 0, modified = 0;
};

FileIdentity identify (const PathChar* path) noexcept;
} // namespace talvor::platform
