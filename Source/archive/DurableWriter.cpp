#include "DurableWriter.h"

#include <algorithm>

namespace talvor
{
namespace
{
// All of the bytes reach the disk, or the result is false.
bool writeDurably (const juce::File& file, const juce::MemoryBlock& bytes)
{
    {
        juce::FileOutputStream out (file, 8192);

        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        if (! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // JUCE's flush syncs on most platforms but not all; the rename that follows must never expose
    // a file whose data is still only in the page cache.
    if (! platform::syncFile (NativePath (file).get()))
        return false;

    return file.getSize() == (juce::int64) bytes.getSize();
}

bool replaceAtomically (juce::TemporaryFile& temporary, const juce::File& target)
{
    // JUCE's replacement falls back to copying over the target when renaming fails, which could
    // leave a short file.
    return platform::replaceFile (NativePath (temporary.getFile()).get(), NativePath (target).get(),
                                  NativePath (target.getParentDirectory()).get());
}
} // namespace

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    return writeDurably (temporary.getFile(), bytes) && replaceAtomically (temporary, target);
}

void keepNewestFiles (const juce::File& folder, const juce::String& pattern, int keep)
{
    auto found = folder.findChildFiles (juce::File::findFiles, false, pattern);

    if (found.size() <= keep)
        return;

    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() > b.getLastModificationTime(); });

    for (int i = keep; i < found.size(); ++i)
        found.getReference (i).deleteFile();
}

bool saveArchiveFile (const ArchiveFiles& files, const std::vector<Remnant>& remnants,
                      const std::function<bool()>& stillCurrent)
{
    const auto folder = files.archive.getParentDirectory();
    folder.createDirectory(); // a failure shows up when the temporary file cannot be written

    if (! fitsArchiveLimits (remnants))
        return false;

    // The backup is the file as it was before this save, whatever comes of the write below. The
    // copy goes to a temporary file first: a copy that fails must not cost the previous backup.
    if (files.archive.existsAsFile())
    {
        juce::TemporaryFile backupCopy (files.backup, juce::TemporaryFile::useHiddenFile);

        // Flushed before the rename, as the archive is: a crash must not leave a backup whose
        // data never reached the disk.
        if (files.archive.copyFileTo (backupCopy.getFile())
            && backupCopy.getFile().getSize() == files.archive.getSize()
            && platform::syncFile (NativePath (backupCopy.getFile()).get()))
            replaceAtomically (backupCopy, files.backup);
    }

    keepNewestFiles (folder, ".TalvorArchive*_temp*", 3);

    const auto bytes = serialiseArchive (remnants);
    juce::TemporaryFile temporary (files.archive, juce::TemporaryFile::useHiddenFile);

    if (! writeDurably (temporary.getFile(), bytes))
        return false;

    if (stillCurrent != nullptr && ! stillCurrent())
        return false;

    return replaceAtomically (temporary, files.archive);
}
} // namespace talvor
