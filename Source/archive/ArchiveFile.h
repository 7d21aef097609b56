#pragma once

#include "RemnantRecord.h"
#include "ValueTreeStreamReader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talvor
{
// The three archive files and the lock that instances take around their saves. forUser() is the
// user's application-data folder (on Linux $XDG_CONFIG_HOME or ~/.config), then "Vonmir Audio",
// then "Talvor".
struct ArchiveFiles
{
    juce::File archive, backup, legacy, lock;

    static ArchiveFiles inFolder (const juce::File& folder);
    static ArchiveFiles forUser();
};

juce::ValueTree createArchiveTree (const std::vector<Remnant>& remnants);

// Serialised form of an archive: exactly ValueTree::writeToStream of the `Archive` tree.
juce::MemoryBlock serialiseArchive (const std::vector<Remnant>& remnants);

// What an archive may hold. Restores and merges take what fits; the writer never writes more, so
// every file it writes is one the reader takes whole (maxArchiveBytes is the reader's limit).
constexpr int maxRemnants = 10000;
constexpr size_t maxSerialisedArchiveBytes = maxArchiveBytes / 2;
static_assert (maxSerialisedArchiveBytes < maxArchiveBytes);

// At least the size of serialiseArchive (remnants), and at most 16 bytes a remnant more; the
// remnant's share of it.
size_t serialisedArchiveSizeBound (const std::vector<Remnant>& remnants);
size_t serialisedRemnantSizeBound (const Remnant& remnant);
bool fitsArchiveLimits (const std::vector<Remnant>& remnants);

// Writes the archive: the previous file is copied to the backup (through a temporary copy, so a
// failed copy leaves the old backup), the new bytes go to a hidden temporary file in the same
// folder that is flushed to disk and renamed over the archive file. Returns false when the new
// file could not be written, when it would pass the limits above, or when stillCurrent (asked
// once the new bytes are on disk, just before the rename) says no; the old file is then left as
// it was.
bool saveArchiveFile (const ArchiveFiles& files, const std::vector<Remnant>& remnants,
                      const std::function<bool()>& stillCurrent = nullptr);

// What one archive tree held.
struct LoadedArchive
{
    std::vector<Remnant> remnants;
    bool hadGlobalMixCeiling = false; // the file needs rewriting in the current form
};

// Remnants of an `Archive` tree, with the migration of an archive-wide `globalMixCeiling` into
// scarred remnants that have no `maxMix`. Empty when the tree is not a valid `Archive`. Children
// beyond maxRemnants are not read (and the log says so).
std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root);

// Parses bytes in the ValueTree stream form. Never crashes, hangs or allocates without bound on
// malformed input; empty when the bytes are not one valid `Archive` tree.
std::optional<LoadedArchive> parseArchiveBytes (const void* data, size_t size);

// The legacy XML archive held in these bytes (a file's whole content); empty when it does not
// parse, its root is not `Archive`, or it holds what no archive holds and JUCE's XML parser cannot
// take safely (a document type, processing instructions inside the root, deep nesting).
std::optional<LoadedArchive> parseLegacyArchiveBytes (const void* data, size_t size);

// One read of an archive file. Only a file that is not there says nothing about its remnants:
// one that cannot be read, is too large or does not parse may still hold them, and must not be
// taken for an empty archive.
struct ArchiveRead
{
    enum class Status { ok, missing, unreadable, tooLarge, unparsable };

    Status status = Status::missing;
    LoadedArchive archive; // when ok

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
