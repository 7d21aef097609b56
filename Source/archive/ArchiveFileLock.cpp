#include "ArchiveFileLock.h"

#include <atomic>
#include <cmath>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace talvor
{
namespace
{
constexpr int retryMs = 2;

// Waiters look only every few milliseconds, so a holder that comes straight back for another save
// would win every time and starve them into their timeout. Back within this time of letting go,
// it waits for the rest of it first.
constexpr double turnMs = 3.0 * retryMs;

// When a lock of this process was last let go (millisecond counter).
std::atomic<double> lastReleaseMs { -1.0e12 };
} // namespace

ArchiveFileLock::ArchiveFileLock (const juce::File& lockFile, int timeoutMs)
{
   #if JUCE_WINDOWS
    juce::ignoreUnused (lockFile, timeoutMs);
   #else
    if (lockFile.getFullPathName().isEmpty())
        return;

    // Two processes making the folders at once: JUCE's createDirectory stops when its mkdir of a
    // parent finds the other's, leaving the innermost folder to the other process. Until that
    // exists, the lock file cannot be opened; making the folders again finishes the job.
    int fd = -1;

    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt)
    {
        lockFile.getParentDirectory().createDirectory();
        // Read-only is enough for flock.
        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);

        if (fd < 0 && errno != ENOENT)
            break;
    }

    if (fd < 0)
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto deadline = start + (double) std::max (timeoutMs, 0);

    if (const auto sinceRelease = start - lastReleaseMs.load(); timeoutMs > 0 && sinceRelease >= 0.0 && sinceRelease < turnMs)
        juce::Thread::sleep ((int) std::ceil (turnMs - sinceRelease));

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            handle = fd;
            return;
        }

        // Anything but "someone else has it" (a file system without locks) will not get better.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (retryMs);
    }

    ::close (fd);
   #endif
}

ArchiveFileLock::~ArchiveFileLock()
{
   #if ! JUCE_WINDOWS
    if (handle >= 0)
    {
        ::flock (handle, LOCK_UN);
        ::close (handle);
        lastReleaseMs.store (juce::Time::getMillisecondCounterHiRes());
    }
   #endif
}
} // namespace talvor
