#include "archive/ArchiveFileLock.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
TEST (ArchiveSharing, TwoLockHoldersInOneProcessExcludeEachOther)
{
    // Two instances in one host share a process: a per-process lock would let both in.
    juce::TemporaryFile folder;
    const auto lockFile = folder.getFile().getChildFile ("TalvorArchive.talvor.lock");

    {
        const ArchiveFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isLocked()) << "creates the folder and the file";
        const ArchiveFileLock second (lockFile, 20);
        EXPECT_FALSE (second.isLocked());
    }

    const ArchiveFileLock afterwards (lockFile, 0);
    EXPECT_TRUE (afterwards.isLocked());
    EXPECT_TRUE (lockFile.existsAsFile()) << "the lock file is never removed";
    folder.getFile().deleteRecursively();
}
} // namespace
} // namespace talvor::test
