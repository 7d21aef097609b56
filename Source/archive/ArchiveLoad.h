#pragma once

#include "ArchiveCodec.h"
#include "ArchivePaths.h"

#include <cstdint>
#include <functional>
#include <optional>

// Reading the archive files: one bounded read, the start-up load with its fall-backs (backup,
// legacy XML), moving a damaged file aside, and the file's stamp that tells another writer's save.
namespace talvor
{
// One read of an archive file. Only a file that is not there says nothing about its remnants:
// one that cannot be read, is too large or does not parse may still hold them, and must not be
// taken for an empty archive.
struct ArchiveRead
{
    enum class Status { ok, missing, unreadable, tooLarge, unparsable };

    Status status = Status::missing;
    LoadedArchive archive; // when ok; when tooLarge, the first maxRemnants if it parsed (`cut`)

    bool ok() const noexcept { return status == Status::ok; }
};

ArchiveRead readArchive (const juce::File& file);

// readArchive, as an optional: empty unless the read was ok.
std::optional<LoadedArchive> readArchiveFile (const juce::File& file);

// Reads the legacy XML file; empty when it is missing, does not parse or its root is not `Archive`.
std::optional<LoadedArchive> readLegacyArchive (const juce::File& file);

// The start-up load with its fall-backs: archive file (unless it holds an empty archive and the
// legacy file exists), else the backup (also when the archive file is missing: a crash between a
// replace's steps, or a sync tool, can leave only the backup), else the legacy XML.
struct ArchiveLoadResult
{
    enum class Source { none, archive, backup, legacy };

    bool loaded = false;       // the archive in memory is to be replaced by `remnants`
    bool needsSave = false;    // a legacy import or a ceiling migration: rewrite the file now
    std::vector<Remnant> remnants;
    Source source = Source::none;     // the file `remnants` came from
    bool archiveFileParsed = false;   // the archive file was readable (it may still give way to the legacy file)
    ArchiveRead::Status archiveStatus = ArchiveRead::Status::missing; // how the archive file read
};

using ArchiveReader = std::function<ArchiveRead (const juce::File&)>;
ArchiveLoadResult loadArchiveFiles (const ArchiveFiles& files, const ArchiveReader& read = readArchive);

// Moves a damaged archive file aside under a name of its own ("TalvorArchive.damaged.talvor", or
// a numbered sibling), so that neither the next save nor its backup rotation overwrites it.
bool moveDamagedArchiveAside (const ArchiveFiles& files);

// What a file looks like on disk, to notice that another process has written it. Saves rename a
// new file over the old one, so the file's identity (inode; on Windows volume serial and file
// index) changes with every save even within one clock tick; time and size catch anything that
// writes in place.
struct FileStamp
{
    bool exists = false;
    std::int64_t volume = 0, inode = 0, size = 0, modifiedNs = 0;

    bool operator== (const FileStamp& other) const noexcept
    {
        return exists == other.exists && volume == other.volume && inode == other.inode && size == other.size
               && modifiedNs == other.modifiedNs;
    }
    bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }

    static FileStamp of (const juce::File& file);
};
} // namespace talvor
