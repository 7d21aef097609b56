#include "ArchiveFile.h"

#include "LegacyXmlCheck.h"
#include "PlatformFiles.h"
#include "ValueTreeStreamReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace talvor
{
namespace
{
const juce::Identifier archiveType ("Archive");
const juce::Identifier globalMixCeilingId ("globalMixCeiling");
const juce::Identifier maxMixId ("maxMix");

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

    juce::HeapBlock<char> chunk (65536);

    for (;;)
    {
        const int count = in.read (chunk.get(), 65536);

        if (count <= 0)
            break;

        if (result.data.getSize() + (size_t) count > maxArchiveBytes)
        {
            result.status = Status::tooLarge;
            result.data.reset();
            return result;
        }

        result.data.append (chunk.get(), (size_t) count);
    }

    if (in.getStatus().failed())
    {
        result.status = Status::unreadable;
        result.data.reset();
        return result;
    }

    result.status = Status::ok;
    return result;
}

// A path as the system calls take it.
struct NativePath
{
    explicit NativePath (const juce::File& file) : text (file.getFullPathName()) {}

   #if JUCE_WINDOWS
    const platform::PathChar* get() const { return text.toWideCharPointer(); }
   #else
    const platform::PathChar* get() const { return text.toRawUTF8(); }
   #endif

    juce::String text;
};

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

ArchiveFiles ArchiveFiles::inFolder (const juce::File& folder)
{
    return { folder.getChildFile ("TalvorArchive.talvor"),
             folder.getChildFile ("TalvorArchive.backup.talvor"),
             folder.getChildFile ("TalvorArchive.xml"),
             folder.getChildFile ("TalvorArchive.talvor.lock") };
}

ArchiveFiles ArchiveFiles::forUser()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

   #if JUCE_LINUX || JUCE_BSD
    // JUCE looks only at ~/.config/user-dirs.dirs for this folder. The XDG rule puts a set
    // XDG_CONFIG_HOME first, and only an absolute path counts.
    if (const auto* configHome = std::getenv ("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/')
        base = juce::File (juce::CharPointer_UTF8 (configHome));
   #endif

    return inFolder (base.getChildFile ("Vonmir Audio").getChildFile ("Talvor"));
}

juce::ValueTree createArchiveTree (const std::vector<Remnant>& remnants)
{
    juce::ValueTree root (archiveType);

    for (const auto& remnant : remnants)
        root.appendChild (createRemnantTree (remnant), nullptr);

    return root;
}

juce::MemoryBlock serialiseArchive (const std::vector<Remnant>& remnants)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream out (bytes, false);
        createArchiveTree (remnants).writeToStream (out);
    }

    return bytes;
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

        if (files.archive.copyFileTo (backupCopy.getFile())
            && backupCopy.getFile().getSize() == files.archive.getSize())
            replaceAtomically (backupCopy, files.backup);
    }

    const auto bytes = serialiseArchive (remnants);
    juce::TemporaryFile temporary (files.archive, juce::TemporaryFile::useHiddenFile);

    if (! writeDurably (temporary.getFile(), bytes))
        return false;

    if (stillCurrent != nullptr && ! stillCurrent())
        return false;

    return replaceAtomically (temporary, files.archive);
}

std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root)
{
    if (! root.isValid() || ! root.hasType (archiveType))
        return std::nullopt;

    LoadedArchive loaded;
    loaded.hadGlobalMixCeiling = root.hasProperty (globalMixCeilingId);

    // Before each remnant had its own ceiling, scars lowered one ceiling for the whole archive.
    const auto ceiling = clampPercent (propertyNumber (root.getProperty (globalMixCeilingId, 100.0)));
    const int count = std::min (root.getNumChildren(), maxRemnants);
    loaded.remnants.reserve ((size_t) count);

    if (count < root.getNumChildren())
        juce::Logger::writeToLog ("Talvor: the archive holds " + juce::String (root.getNumChildren())
                                  + " remnants; only the first " + juce::String (count) + " are read");

    for (int i = 0; i < count; ++i)
    {
        const auto child = root.getChild (i);
        auto remnant = readRemnantTree (child);

        if (loaded.hadGlobalMixCeiling && ! child.hasProperty (maxMixId)
            && (remnant.fate == fates::scarred || remnant.fate == fates::extinct))
            remnant.maxMix = ceiling;

        loaded.remnants.push_back (std::move (remnant));
    }

    return loaded;
}

std::optional<LoadedArchive> parseArchiveBytes (const void* data, size_t size)
{
    return remnantsFromArchiveTree (parseValueTreeBytes (data, size));
}

std::optional<LoadedArchive> parseLegacyArchiveBytes (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > maxArchiveBytes)
        return std::nullopt;

    // Decodes a byte-order mark if there is one, as reading the file as text would. JUCE keeps
    // some malformed UTF-8 as it is, so the text is checked again after decoding.
    const auto text = juce::String::createStringFromData (data, (int) size);
    const std::string_view raw (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (! hasUtf8Structure (reinterpret_cast<const std::uint8_t*> (raw.data()), raw.size())
        || ! isPlainXml (raw))
        return std::nullopt;

    const auto xml = juce::XmlDocument::parse (text);

    if (xml == nullptr)
        return std::nullopt;

    return remnantsFromArchiveTree (juce::ValueTree::fromXml (*xml));
}

ArchiveRead readArchive (const juce::File& file)
{
    ArchiveRead result;
    auto whole = readWholeFile (file);
    result.status = whole.status;

    if (result.ok())
    {
        if (auto parsed = parseArchiveBytes (whole.data.getData(), whole.data.getSize()))
            result.archive = std::move (*parsed);
        else
            result.status = ArchiveRead::Status::unparsable;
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
    return files.archive.moveFileTo (aside);
}

namespace
{
int compressedIntSize (size_t value) noexcept
{
    int bytes = 1;

    for (; value > 0; value >>= 8)
        ++bytes;

    return bytes;
}

// A string property adds its UTF-8 bytes and the growth of its length count over an empty one's.
size_t stringGrowth (size_t utf8Bytes) noexcept
{
    return utf8Bytes + (size_t) compressedIntSize (utf8Bytes + 2) - (size_t) compressedIntSize (2);
}

} // namespace

size_t serialisedRemnantSizeBound (const Remnant& r)
{
    // Everything but the texts is of fixed size; measured once on a remnant with empty texts.
    static const size_t fixedPart = []
    {
        Remnant empty;
        empty.collection = {};
        juce::MemoryOutputStream out;
        auto tree = createRemnantTree (empty);
        tree.setProperty ("collection", juce::String(), nullptr);
        tree.setProperty ("keeperSeal", juce::String(), nullptr);
        tree.writeToStream (out);
        return out.getDataSize();
    }();

    const auto collection = r.collection.isEmpty() ? size_t (7) : r.collection.getNumBytesAsUTF8();
    size_t keys = r.mergedSourceKeys.isEmpty() ? 0 : (size_t) (r.mergedSourceKeys.size() - 1);

    for (const auto& key : r.mergedSourceKeys)
        keys += key.getNumBytesAsUTF8();

    return fixedPart + stringGrowth (r.name.getNumBytesAsUTF8()) + stringGrowth (r.date.getNumBytesAsUTF8())
           + stringGrowth (r.time.getNumBytesAsUTF8()) + stringGrowth (collection)
           + stringGrowth (r.origin.getNumBytesAsUTF8()) + stringGrowth (r.fate.getNumBytesAsUTF8())
           + stringGrowth (r.morphSourceKey.getNumBytesAsUTF8()) + stringGrowth (r.morphSourceName.getNumBytesAsUTF8())
           + stringGrowth (keys)
           + stringGrowth (std::max ((size_t) 16, r.sealAsRead.getNumBytesAsUTF8()));
}

size_t serialisedArchiveSizeBound (const std::vector<Remnant>& remnants)
{
    // "Archive", its zero, no properties, the child count.
    size_t total = 9 + (size_t) compressedIntSize (remnants.size());

    for (const auto& r : remnants)
        total += serialisedRemnantSizeBound (r);

    return total;
}

bool fitsArchiveLimits (const std::vector<Remnant>& remnants)
{
    return remnants.size() <= (size_t) maxRemnants && serialisedArchiveSizeBound (remnants) <= maxSerialisedArchiveBytes;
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

    if (archive.ok())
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
