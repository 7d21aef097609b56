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

// Writes the archive: the previous file is copied to the backup, the new bytes go to a hidden
// temporary file in the same folder that is flushed to disk and renamed over the archive file.
// Returns false when the new file could not be written, or when stillCurrent (asked once the
// new bytes are on disk, just before the rename) says no; the old file is then left as it was.
bool saveArchiveFile (const ArchiveFiles& files, const std::vector<Remnant>& remnants,
                      const std::function<bool()>& stillCurrent = nullptr);

// What one archive tree held.
struct LoadedArchive
{
    std::vector<Remnant> remnants;
    bool hadGlobalMixCeiling = false; // the file needs rewriting in the current form
};

// Remnants of an `Archive` tree, with the migration of an archive-wide `globalMixCeiling` into
// scarred remnants that have no `maxMix`. Empty when the tree is not a valid `Archive`.
std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root);

// Parses bytes in the ValueTree stream form. Never crashes, hangs or allocates without bound on
// malformed input; empty when the bytes are not one valid `Archive` tree.
std::optional<LoadedArchive> parseArchiveBytes (const void* data, size_t size);

// The legacy XML archive held in these bytes (a file's whole content); empty when it does not
// parse, its root is not `Archive`, or it holds what no archive holds and JUCE's XML parser cannot
// take safely (a document type, processing instructions inside the root, deep nesting).
std::optional<LoadedArchive> parseLegacyArchiveBytes (const void* data, size_t size);

// Reads and parses one archive file; empty when it is missing, a folder, unreadable or invalid.
std::optional<LoadedArchive> readArchiveFile (const juce::File& file);

// Reads the legacy XML file; empty when it is missing, does not parse or its root is not `Archive`.
std::optional<LoadedArchive> readLegacyArchive (const juce::File& file);

// The start-up load with its fall-backs: archive file (unless it holds an empty archive and the
// legacy file exists), else the backup when the archive file exists, else the legacy XML.
struct ArchiveLoadResult
{
    enum class Source { none, archive, backup, legacy };

    bool loaded = false;       // the archive in memory is to be replaced by `remnants`
    bool needsSave = false;    // a legacy import or a ceiling migration: rewrite the file now
    std::vector<Remnant> remnants;
    Source source = Source::none;     // the file `remnants` came from
    bool archiveFileParsed = false;   // the archive file was readable (it may still give way to the legacy file)
};

ArchiveLoadResult loadArchiveFiles (const ArchiveFiles& files);

// What a file looks like on disk, to notice that another process has written it. Saves rename a
// new file over the old one, so the inode changes with every save even within one clock tick; time
// and size catch anything that writes in place.
struct FileStamp
{
    bool exists = false;
    std::int64_t inode = 0, size = 0, modifiedNs = 0;

    bool operator== (const FileStamp& other) const noexcept
    {
        return exists == other.exists && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }

    static FileStamp of (const juce::File& file);
};
} // namespace talvor
