#include "ArchiveFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace talvor
{
namespace
{
// A remnant takes a little over a kilobyte, so this holds tens of thousands of them; a bigger file
// is damage, and reading it whole would only cost the host memory.
constexpr size_t maxArchiveBytes = 64u * 1024u * 1024u;

// Archives nest two deep. The limit keeps recursion on hostile files far from the stack's end.
constexpr int maxNestingDepth = 64;

// A remnant carries 51 properties and an archive about 55 different names. Property lookups are
// linear and names go into JUCE's global string pool, so unbounded counts of either would let a
// damaged file take minutes to read.
constexpr int maxPropertiesPerTree = 256;
constexpr size_t maxDistinctNames = 1024;

const juce::Identifier archiveType ("Archive");
const juce::Identifier globalMixCeilingId ("globalMixCeiling");
const juce::Identifier maxMixId ("maxMix");

// Value markers of the ValueTree stream form.
enum Marker : std::uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};

// The byte structure String writes: a lead byte, then as many continuation bytes as it
// announces, all present and no zeros. String encodes any code point this way, surrogates and
// values above U+10FFFF included, so those pass. What must not pass is any other structure: JUCE
// steps over UTF-8 by the lead byte in some places and by the continuation bytes in others, and
// where the two disagree its XML parser reads past the end of the text.
bool hasUtf8Structure (const std::uint8_t* text, size_t length) noexcept
{
    for (size_t i = 0; i < length;)
    {
        const auto lead = text[i];

        if (lead == 0 || (lead >= 0x80 && lead < 0xc2))
            return false;

        const size_t extra = lead < 0x80 ? 0 : (lead < 0xe0 ? 1 : (lead < 0xf0 ? 2 : 3));

        if (extra >= length - i)
            return false;

        for (size_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

// Reads one tree of the ValueTree stream form without trusting anything in it: each count must fit
// in the bytes that remain, each name and string must be terminated UTF-8, and nesting is
// limited. ValueTree::readFromStream reserves storage for whatever child count it reads and
// recurses without limit, so it cannot be given damaged files.
class BoundedTreeReader
{
public:
    BoundedTreeReader (const void* data, size_t size) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), end (data != nullptr ? size : 0)
    {
    }

    juce::ValueTree readWholeTree()
    {
        juce::ValueTree tree;

        // The file is exactly one tree: bytes after it mean a damaged count, not a spare field.
        if (! readTree (tree, 0) || position != end)
            return {};

        return tree;
    }

private:
    // Smallest encodings: a property is a one-byte name, its zero and an empty value; a tree is a
    // one-byte type, its zero and two zero counts.
    static constexpr size_t minPropertyBytes = 3;
    static constexpr size_t minTreeBytes = 4;

    const std::uint8_t* bytes;
    size_t end;
    size_t position = 0;
    std::set<juce::String> namesSeen;

    size_t remaining() const noexcept { return end - position; }

    bool readCount (int& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = bytes[position++];
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        std::uint32_t magnitude = 0;

        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) bytes[position + i] << (8 * i);

        position += numBytes;

        if (magnitude > (std::uint32_t) INT_MAX)
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    bool readCountOf (int& result, size_t minBytesEach) noexcept
    {
        return readCount (result) && result >= 0 && (size_t) result <= remaining() / minBytesEach;
    }

    // A type or property name: non-empty UTF-8 up to a zero byte.
    bool readName (juce::Identifier& result)
    {
        if (remaining() == 0)
            return false;

        const auto* start = bytes + position;
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));

        if (zero == nullptr || zero == start)
            return false;

        const auto length = (size_t) (zero - start);

        if (! hasUtf8Structure (start, length))
            return false;

        const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) length);

        if (namesSeen.insert (name).second && namesSeen.size() > maxDistinctNames)
            return false;

        position += length + 1;
        result = juce::Identifier (name);
        return true;
    }

    bool readValue (juce::var& result, int depth)
    {
        int numBytes = 0;

        if (! readCount (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;

        if (numBytes == 0)
        {
            result = juce::var();
            return true;
        }

        const auto marker = bytes[position++];
        const auto* data = bytes + position;
        const auto dataSize = (size_t) numBytes - 1;
        const auto dataEnd = position + dataSize;

        switch (marker)
        {
            case markerInt:
                if (dataSize != 4)
                    return false;
                result = (int) juce::ByteOrder::littleEndianInt (data);
                break;

            case markerInt64:
                if (dataSize != 8)
                    return false;
                result = (juce::int64) juce::ByteOrder::littleEndianInt64 (data);
                break;

            case markerBoolTrue:
            case markerBoolFalse:
                if (dataSize != 0)
                    return false;
                result = marker == markerBoolTrue;
                break;

            case markerDouble:
            {
                if (dataSize != 8)
                    return false;
                const auto raw = juce::ByteOrder::littleEndianInt64 (data);
                double value = 0.0;
                std::memcpy (&value, &raw, sizeof (value));
                result = value;
                break;
            }

            case markerString:
                if (dataSize < 1 || data[dataSize - 1] != 0 || ! hasUtf8Structure (data, dataSize - 1))
                    return false;
                result = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) dataSize - 1);
                break;

            case markerBinary:
                result = juce::MemoryBlock (data, dataSize);
                break;

            case markerUndefined:
                // readFromStream reads an undefined value back as a void one.
                if (dataSize != 0)
                    return false;
                result = juce::var();
                break;

            case markerArray:
                if (! readArray (result, dataEnd, depth + 1))
                    return false;
                break;

            default:
                return false;
        }

        position = dataEnd;
        return true;
    }

    // The elements must fill the array's byte count exactly.
    bool readArray (juce::var& result, size_t arrayEnd, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        const auto outerEnd = end;
        end = arrayEnd;

        int count = 0;
        bool ok = readCountOf (count, 1);
        juce::Array<juce::var> elements;

        for (int i = 0; ok && i < count; ++i)
        {
            juce::var element;
            ok = readValue (element, depth);
            elements.add (element);
        }

        ok = ok && position == arrayEnd;
        end = outerEnd;

        if (ok)
            result = std::move (elements);

        return ok;
    }

    bool readTree (juce::ValueTree& result, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        juce::Identifier type;

        if (! readName (type))
            return false;

        juce::ValueTree tree (type);
        int numProperties = 0;

        if (! readCountOf (numProperties, minPropertyBytes) || numProperties > maxPropertiesPerTree)
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            juce::Identifier name;
            juce::var value;

            // A tree's property names are unique, so a repeated one is damage.
            if (! readName (name) || tree.hasProperty (name) || ! readValue (value, depth))
                return false;

            tree.setProperty (name, value, nullptr);
        }

        int numChildren = 0;

        if (! readCountOf (numChildren, minTreeBytes))
            return false;

        for (int i = 0; i < numChildren; ++i)
        {
            juce::ValueTree child;

            if (! readTree (child, depth + 1))
                return false;

            tree.appendChild (child, nullptr);
        }

        result = tree;
        return true;
    }
};

// Walks XML text and accepts only the plain shape XmlElement writes: an optional declaration, one
// root element, elements with double-quoted attributes, text, comments and CDATA, and the five
// named or in-range numeric entities. JUCE's XML parser cannot be given anything else: it loops
// for ever on a processing instruction followed by text inside an element, expands the entities
// of a document type recursively and without limit, recurses once per nesting level, and carries
// on after errors in ways no check could follow. Every file XmlElement writes passes.
class PlainXmlChecker
{
public:
    explicit PlainXmlChecker (std::string_view textToCheck) noexcept : xml (textToCheck) {}

    bool isPlain() noexcept
    {
        skipSpace();

        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        if (! skipSpaceAndComments() || ! startsWith ("<") || ! readElement())
            return false;

        return skipSpaceAndComments() && position == xml.size();
    }

private:
    std::string_view xml;
    size_t position = 0;
    int depth = 0;

    bool startsWith (std::string_view prefix) const noexcept
    {
        return xml.compare (position, prefix.size(), prefix) == 0;
    }

    char next() const noexcept { return position < xml.size() ? xml[position] : 0; }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool skipPast (std::string_view terminator) noexcept
    {
        const auto found = xml.find (terminator, position);

        if (found == std::string_view::npos)
            return false;

        position = found + terminator.size();
        return true;
    }

    bool skipSpace() noexcept
    {
        const auto start = position;

        while (isSpace (next()))
            ++position;

        return position > start;
    }

    bool skipSpaceAndComments() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool readName() noexcept
    {
        const auto start = position;

        while (isNameChar (next()))
            ++position;

        return position > start;
    }

    // "&amp;" and its kin, or a character number from 1 to U+10FFFF.
    bool readEntity() noexcept
    {
        for (auto named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (startsWith (named))
            {
                position += std::string_view (named).size();
                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        position += 2;
        const bool hex = next() == 'x';
        position += hex ? 1 : 0;

        std::uint32_t code = 0;
        int digits = 0;

        for (;; ++position, ++digits)
        {
            const auto c = next();
            const int value = (c >= '0' && c <= '9') ? c - '0'
                            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;

            if (value < 0 || digits >= 7)
                break;

            code = code * (hex ? 16u : 10u) + (std::uint32_t) value;
        }

        if (next() != ';' || digits == 0 || code == 0 || code > 0x10ffff)
            return false;

        ++position;
        return true;
    }

    bool readAttributeValue() noexcept
    {
        if (next() != '"')
            return false;

        for (++position; position < xml.size();)
        {
            const auto c = xml[position];

            if (c == '"')
            {
                ++position;
                return true;
            }

            if (c == '<' || c == '>')
                return false;

            if (c != '&')
                ++position;
            else if (! readEntity())
                return false;
        }

        return false;
    }

    // At a '<' that starts an element; reads up to and including its end tag.
    bool readElement() noexcept
    {
        ++position;

        if (! readName())
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith ("/>"))
            {
                position += 2;
                return true;
            }

            if (next() == '>')
            {
                ++position;
                break;
            }

            if (! spaced || ! readName())
                return false;

            skipSpace();

            if (next() != '=')
                return false;

            ++position;
            skipSpace();

            if (! readAttributeValue())
                return false;
        }

        if (++depth > maxNestingDepth)
            return false;

        for (;;)
        {
            const auto c = next();

            if (c == 0)
                return false;

            if (startsWith ("</"))
            {
                position += 2;

                if (! readName())
                    return false;

                skipSpace();

                if (next() != '>')
                    return false;

                ++position;
                --depth;
                return true;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (c == '<')
            {
                if (! readElement())
                    return false;
            }
            else if (c == '&')
            {
                if (! readEntity())
                    return false;
            }
            else
            {
                ++position;
            }
        }
    }
};

std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || file.getSize() > (juce::int64) maxArchiveBytes)
        return std::nullopt;

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return std::nullopt;

    return data;
}

#if ! JUCE_WINDOWS
// fsync through a fresh descriptor: FileOutputStream keeps its own to itself.
bool syncToDisk (const juce::File& item, int openFlags)
{
    const int fd = ::open (item.getFullPathName().toRawUTF8(), openFlags | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}
#endif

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

   #if ! JUCE_WINDOWS
    // JUCE's flush syncs on most platforms but not all; the rename that follows must never expose
    // a file whose data is still only in the page cache.
    if (! syncToDisk (file, O_RDONLY))
        return false;
   #endif

    return file.getSize() == (juce::int64) bytes.getSize();
}

bool replaceAtomically (juce::TemporaryFile& temporary, const juce::File& target)
{
   #if JUCE_WINDOWS
    // Retries while another instance or a virus scanner holds the target open.
    juce::ignoreUnused (target);
    return temporary.overwriteTargetFileWithTemporary();
   #else
    // A plain rename: JUCE's replacement falls back to copying over the target when renaming fails,
    // which could leave a short file.
    return std::rename (temporary.getFile().getFullPathName().toRawUTF8(),
                        target.getFullPathName().toRawUTF8()) == 0;
   #endif
}
} // namespace

ArchiveFiles ArchiveFiles::inFolder (const juce::File& folder)
{
    return { folder.getChildFile ("TalvorArchive.talvor"),
             folder.getChildFile ("TalvorArchive.backup.talvor"),
             folder.getChildFile ("TalvorArchive.xml") };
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

bool saveArchiveFile (const ArchiveFiles& files, const std::vector<Remnant>& remnants)
{
    const auto folder = files.archive.getParentDirectory();
    folder.createDirectory(); // a failure shows up when the temporary file cannot be written

    // The backup is the file as it was before this save, whatever comes of the write below.
    if (files.archive.existsAsFile() && files.backup.deleteFile())
        files.archive.copyFileTo (files.backup);

    const auto bytes = serialiseArchive (remnants);
    juce::TemporaryFile temporary (files.archive, juce::TemporaryFile::useHiddenFile);

    if (! writeDurably (temporary.getFile(), bytes) || ! replaceAtomically (temporary, files.archive))
        return false;

   #if ! JUCE_WINDOWS
    // Makes the rename itself survive a power cut; some file systems refuse, which changes nothing.
    syncToDisk (folder, O_RDONLY | O_DIRECTORY);
   #endif

    return true;
}

std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root)
{
    if (! root.isValid() || ! root.hasType (archiveType))
        return std::nullopt;

    LoadedArchive loaded;
    loaded.hadGlobalMixCeiling = root.hasProperty (globalMixCeilingId);

    // Before each remnant had its own ceiling, scars lowered one ceiling for the whole archive.
    const auto ceiling = clampPercent (propertyNumber (root.getProperty (globalMixCeilingId, 100.0)));
    loaded.remnants.reserve ((size_t) root.getNumChildren());

    for (const auto& child : root)
    {
        auto remnant = readRemnantTree (child);

        if (loaded.hadGlobalMixCeiling && ! child.hasProperty (maxMixId)
            && (remnant.fate == fates::scarred || remnant.fate == fates::extinct))
            remnant.maxMix = ceiling;

        loaded.remnants.push_back (std::move (remnant));
    }

    return loaded;
}

juce::ValueTree parseValueTreeBytes (const void* data, size_t size)
{
    if (size > maxArchiveBytes)
        return {};

    return BoundedTreeReader (data, size).readWholeTree();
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
        || ! PlainXmlChecker (raw).isPlain())
        return std::nullopt;

    const auto xml = juce::XmlDocument::parse (text);

    if (xml == nullptr)
        return std::nullopt;

    return remnantsFromArchiveTree (juce::ValueTree::fromXml (*xml));
}

std::optional<LoadedArchive> readArchiveFile (const juce::File& file)
{
    if (const auto data = readWholeFile (file))
        return parseArchiveBytes (data->getData(), data->getSize());

    return std::nullopt;
}

std::optional<LoadedArchive> readLegacyArchive (const juce::File& file)
{
    if (const auto data = readWholeFile (file))
        return parseLegacyArchiveBytes (data->getData(), data->getSize());

    return std::nullopt;
}

ArchiveLoadResult loadArchiveFiles (const ArchiveFiles& files)
{
    ArchiveLoadResult result;
    bool done = false;

    const auto take = [&result] (LoadedArchive&& loaded, bool importedFromLegacy)
    {
        result.loaded = true;
        result.remnants = std::move (loaded.remnants);
        result.needsSave = result.needsSave || importedFromLegacy || loaded.hadGlobalMixCeiling;
    };

    if (files.archive.existsAsFile())
    {
        if (auto archive = readArchiveFile (files.archive))
        {
            // An empty archive gives way to the legacy remnants; as the legacy file is never
            // changed, that happens at every load until the archive holds a remnant.
            done = ! (archive->remnants.empty() && files.legacy.existsAsFile());
            take (std::move (*archive), false);
        }
        else if (auto backup = readArchiveFile (files.backup))
        {
            done = true;
            take (std::move (*backup), false);
        }
    }

    if (! done && files.legacy.existsAsFile())
        if (auto legacy = readLegacyArchive (files.legacy))
            take (std::move (*legacy), true);

    return result;
}
} // namespace talvor
