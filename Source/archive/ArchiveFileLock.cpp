#include "ArchiveFileLock.h"

#include "PlatformFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>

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
    if (lockFile.getFullPathName().isEmpty())
        return;

    const auto path = lockFile.getFullPathName();
   #if JUCE_WINDOWS
    const auto* nativePath = path.toWideCharPointer();
   #else
    const auto* nativePath = path.toRawUTF8();
   #endif

    // Two processes making the folders at once: JUCE's createDirectory stops when its mkdir of a
    // parent finds the other's, leaving the innermost folder to the other process. Until that
    // exists, the lock file cannot be opened; making the folders again finishes the job.
    auto file = platform::noLock;

    for (int attempt = 0; attempt < 5 && file == platform::noLock; ++attempt)
    {
        lockFile.getParentDirectory().createDirectory();
        bool missingFolder = false;
        file = platform::openLockFile (nativePath, missingFolder);

        if (file == platform::noLock && ! missingFolder)
            break;
    }

    if (file == platform::noLock)
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto deadline = start + (double) std::max (timeoutMs, 0);

    if (const auto sinceRelease = start - lastReleaseMs.load(); timeoutMs > 0 && sinceRelease >= 0.0 && sinceRelease < turnMs)
        juce::Thread::sleep ((int) std::ceil (turnMs - sinceRelease));

    for (;;)
    {
        bool retryable = false;

        if (platform::tryLock (file, retryable))
        {
            handle = file;
            return;
        }

        // Anything but "someone else has it" (a file system without locks) will not get better.
        if (! retryable || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (retryMs);
    }

    platform::unlockAndClose (file, false);
}

ArchiveFileLock::~ArchiveFileLock()
{
    if (handle == noHandle)
        return;

    platform::unlockAndClose (handle, true);
    lastReleaseMs.store (juce::Time::getMillisecondCounterHiRes());
}
} // namespace talvor
