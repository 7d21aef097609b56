/*
 * Implements the same platform functions twice, once for Win32 and once for POSIX, so callers only
 * ever see a LockHandle and never a HANDLE or a descriptor. Locking takes three steps.
 * openLockFile opens the file, creating it when missing. tryLock makes one non-blocking attempt,
 * and its retryable flag tells the caller whether another attempt could help. unlockAndClose
 * receives whether the lock was actually held. syncFile flushes a closed file and replaceFile
 * renames a file over its target, while identify reports a regular file's identity, size and write
 * time for comparison.
 */
#include "PlatformFiles.h"

#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace talvor::platform
{
#if defined(_WIN32)
LockHandle openLockFile (const PathChar* path, bool& missingFolder) noexcept
{
    // Shared for everything: the lock is the byte range, not the open. Not inheritable (no
    // security attributes).
    const HANDLE file = CreateFileW (path, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only ERROR_PATH_NOT_FOUND counts as a missing folder; any other failure, such as access
    // denied, returns noLock with missingFolder false.
    missingFolder = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND;
    return file == INVALID_HANDLE_VALUE ? noLock : reinterpret_cast<LockHandle> (file);
}

bool tryLock (LockHandle handle, bool& retryable) noexcept
{
    // A zeroed OVERLAPPED puts the offset at 0, so the one-byte range locked is always the first
    // byte, whatever the file's length.
    OVERLAPPED firstByte {};

    if (LockFileEx (reinterpret_cast<HANDLE> (handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &firstByte))
        return true;

    const auto error = GetLastError();
    // retryable is written only on failure; on success the caller's value is left as it was. A
    // lock held through another handle fails with ERROR_LOCK_VIOLATION, which is worth another
    // try.
    retryable = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    return false;
}

void unlockAndClose (LockHandle handle, bool locked) noexcept
{
    const auto file = reinterpret_cast<HANDLE> (handle);

    if (locked)
    {
        // The unlock must name the same range that tryLock locked: offset 0, length 1.
        OVERLAPPED firstByte {};
        UnlockFileEx (file, 0, 1, 0, &firstByte);
    }

    CloseHandle (file);
}

bool replaceFile (const PathChar* from, const PathChar* to, const PathChar*) noexcept
{
    // JUCE's replacement falls back to copying, which could leave a short file: one rename only.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (MoveFileExW (from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;

        const auto error = GetLastError();

        // Another instance reading it, or a virus scanner: it lets go within moments.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION)
            return false;

        // There are up to five attempts with 100 ms after each failure, so a target held open
        // costs at most about half a second before this gives up.
        Sleep (100);
    }

    return false;
}

bool syncFile (const PathChar*) noexcept
{
    return true; // FileOutputStream::flush is FlushFileBuffers here
}

FileIdentity identify (const PathChar* path) noexcept
{
    FileIdentity id;
    // FILE_FLAG_BACKUP_SEMANTICS lets the open succeed on a folder too; the attribute check below
    // then rejects it, so a folder reports exists false.
    const HANDLE file = CreateFileW (path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (file == INVALID_HANDLE_VALUE)
        return id;

    BY_HANDLE_FILE_INFORMATION info {};

    if (GetFileInformationByHandle (file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        // Joins two 32-bit halves into one 64-bit value: high 1 and low 5 give 4294967301.
        const auto join = [] (DWORD high, DWORD low) { return (std::int64_t) (((std::uint64_t) high << 32) | low); };
        id.exists = true;
        id.volume = (std::int64_t) info.dwVolumeSerialNumber;
        id.index = join (info.nFileIndexHigh, info.nFileIndexLow);
        id.size = join (info.nFileSizeHigh, info.nFileSizeLow);
        // 100 ns ticks since 1601: only ever compared, and in nanoseconds it would not fit.
        id.modified = join (info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    }

    CloseHandle (file);
    return id;
}
#else
LockHandle openLockFile (const PathChar* path, bool& missingFolder) noexcept
{
    // Read-only is enough for flock.
    const int fd = ::open (path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    // With O_CREAT, ENOENT means a folder on the path does not exist; other errors leave
    // missingFolder false.
    missingFolder = fd < 0 && errno == ENOENT;
    return fd < 0 ? noLock : (LockHandle) fd;
}

bool tryLock (LockHandle handle, bool& retryable) noexcept
{
    // LOCK_NB makes this a single attempt: a lock held through another open file description fails
    // at once with EWOULDBLOCK.
    if (::flock ((int) handle, LOCK_EX | LOCK_NB) == 0)
        return true;

    retryable = errno == EWOULDBLOCK || errno == EINTR;
    return false;
}

void unlockAndClose (LockHandle handle, bool locked) noexcept
{
    if (locked)
        ::flock ((int) handle, LOCK_UN);

    ::close ((int) handle);
}

namespace
{
// fsync through a fresh descriptor: FileOutputStream keeps its own to itself.
bool syncPath (const char* path, int openFlags) noexcept
{
    // Returns false when the path cannot be opened or fsync fails; the descriptor is closed either
    // way.
    const int fd = ::open (path, openFlags | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}
} // namespace

bool replaceFile (const PathChar* from, const PathChar* to, const PathChar* folder) noexcept
{
    // rename replaces an existing target in one step; when it fails, the target is left as it was
    // and the folder is not synced.
    if (std::rename (from, to) != 0)
        return false;

    // Makes the rename itself survive a power cut; some file systems refuse, which changes nothing.
    syncPath (folder, O_RDONLY | O_DIRECTORY);
    return true;
}

bool syncFile (const PathChar* path) noexcept
{
    return syncPath (path, O_RDONLY);
}

FileIdentity identify (const PathChar* path) noexcept
{
    FileIdentity id;
    struct stat info {};

    // stat follows symbolic links, so a link to a regular file reports its target; folders and
    // other file types keep exists false.
    if (::stat (path, &info) == 0 && S_ISREG (info.st_mode))
    {
        id.exists = true;
        id.volume = (std::int64_t) info.st_dev;
        id.index = (std::int64_t) info.st_ino;
        id.size = (std::int64_t) info.st_size;
        // Seconds and nanoseconds are combined into one count: 2 s and 5 ns give 2000000005.
        id.modified = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
    }

    return id;
}
#endif
} // namespace talvor::platform
