#include "ArchiveLoad.h"

#include "DurableWriter.h"

namespace talvor
{
namespace
{
struct WholeFile
{
    ArchiveRead::Status status = ArchiveRead::Status::missing;
    juce::MemoryBlock data;
};

WholeFile readWholeFile (const juce::File& file)
{
    using Status = ArchiveRead::Status;
    WholeFile result;

    // A folder (or anything else that is no regular file) where the file should be is not a
    // missing file: a save there would fail, and nothing may be concluded from it.
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return result;

    if (! file.existsAsFile())
    {
        result.status = Status::unreadable;
        return result;
    }

    if (file.getSize() > (juce::int64) maxArchiveBytes)
    {
        result.status = Status::tooLarge;
        return result;
    }

    // Read through one handle to its end: another instance may rename a new archive over this path
    // meanwhile, and a second look at the path (as File::loadFileAsData takes) would see that file.
    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        // Gone between the look and the open (a concurrent rename); otherwise it cannot be opened.
        result.status = file.exists() ? Status::unreadable : Status::missing;
        return result;
    }

    // Room for the size the file had a moment ago: appending chunk by chunk to a MemoryBlock
    // reallocates and copies the whole of it each time, quadratic in the file's size where realloc
    // cannot grow in place (under the sanitizers: half a minute for 64 MiB). The stream grows
    // geometrically if the file grew meanwhile.
    juce::MemoryOutputStream out ((size_t) file.getSize() + 1);
    juce::HeapBlock<char> chunk (65536);
    bool tooLarge = false;

    for (;;)
    {
        const int count = in.read (chunk.get(), 65536);

        if (count <= 0)
            break;

        if (out.getDataSize() + (size_t) count > maxArchiveBytes)
        {
            tooLarge = true;
            break;
        }

        out.write (chunk.get(), (size_t) count);
    }

    if (tooLarge || in.getStatus().failed())
    {
        result.status = tooLarge ? Status::tooLarge : Status::unreadable;
        return result;
    }

    result.data = out.getMemoryBlock();
    result.status = Status::ok;
    return result;
}
} // namespace

ArchiveRead readArchive (const juce::File& file)
{
    ArchiveRead result;
    auto whole = readWholeFile (file);
    result.status = whole.status;

    if (result.ok())
    {
        if (auto parsed = parseArchiveBytes (whole.data.getData(), whole.data.getSize()))
        {
            result.archive = std::move (*parsed);

            // Writing back what was read would delete the rest.
            if (result.archive.cut)
                result.status = ArchiveRead::Status::tooLarge;
        }
        else
        {
            result.status = ArchiveRead::Status::unparsable;
        }
    }

    return result;
}

std::optional<LoadedArchive> readArchiveFile (const juce::File& file)
{
    auto read = readArchive (file);

    if (! read.ok())
        return std::nullopt;

    return std::move (read.archive);
}

std::optional<LoadedArchive> readLegacyArchive (const juce::File& file)
{
    const auto whole = readWholeFile (file);

    if (whole.status == ArchiveRead::Status::ok)
        return parseLegacyArchiveBytes (whole.data.getData(), whole.data.getSize());

    return std::nullopt;
}

bool moveDamagedArchiveAside (const ArchiveFiles& files)
{
    if (! files.archive.existsAsFile())
        return false;

    const auto aside = files.archive.getSiblingFile ("TalvorArchive.damaged.talvor").getNonexistentSibling (false);

    if (! files.archive.moveFileTo (aside))
        return false;

    keepNewestFiles (files.archive.getParentDirectory(), "TalvorArchive.damaged*.talvor", 3);
    return true;
}

ArchiveLoadResult loadArchiveFiles (const ArchiveFiles& files, const ArchiveReader& read)
{
    ArchiveLoadResult result;
    bool done = false;

    using Source = ArchiveLoadResult::Source;

    const auto take = [&result] (LoadedArchive&& loaded, Source source)
    {
        result.loaded = true;
        result.remnants = std::move (loaded.remnants);
        result.source = source;
        result.needsSave = result.needsSave || source == Source::legacy || loaded.hadGlobalMixCeiling;
    };

    auto archive = read (files.archive);
    result.archiveStatus = archive.status;

    if (archive.status == ArchiveRead::Status::tooLarge && archive.archive.cut)
    {
        // More than this build holds: the first of them are shown, and the file is never written.
        done = true;
        take (std::move (archive.archive), Source::archive);
        result.needsSave = false;
    }
    else if (archive.ok())
    {
        // An empty archive gives way to the legacy remnants; as the legacy file is never
        // changed, that happens at every load until the archive holds a remnant.
        result.archiveFileParsed = true;
        done = ! (archive.archive.remnants.empty() && files.legacy.existsAsFile());
        take (std::move (archive.archive), Source::archive);
    }
    else
    {
        if (auto backup = read (files.backup); backup.ok())
        {
            done = true;
            take (std::move (backup.archive), Source::backup);
        }
    }

    if (! done && files.legacy.existsAsFile())
        if (auto legacy = readLegacyArchive (files.legacy))
            take (std::move (*legacy), Source::legacy);

    return result;
}

FileStamp FileStamp::of (const juce::File& file)
{
    FileStamp stamp;

    if (file.getFullPathName().isEmpty())
        return stamp;

    const auto id = platform::identify (NativePath (file).get());
    stamp.exists = id.exists;
    stamp.volume = id.volume;
    stamp.inode = id.index;
    stamp.size = id.size;
    stamp.modifiedNs = id.modified;
    return stamp;
}
} // namespace talvor
