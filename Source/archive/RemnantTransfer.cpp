/*
 * Packs remnants into a `TalvorRemnants` tree that wraps one `Archive` tree, and writes it in
 * ValueTree stream form. Reading accepts either that wrapper or a bare archive file. The leading
 * type name is checked before the size limit and before parsing. Only `Remnant` children are
 * passed to the archive codec, and the result reports how many entries were expected and how many
 * could not be read.
 */
#include "RemnantTransfer.h"

#include <cmath>
#include <cstring>

namespace talvor
{
namespace
{
const juce::Identifier fileType ("TalvorRemnants"), archiveType ("Archive"), remnantType ("Remnant");
const juce::Identifier formatVersionKey ("formatVersion"), countKey ("count"), productVersionKey ("productVersion");

// A stream-form tree starts with its type name and a zero byte.
bool startsWith (const void* data, size_t size, const char* type)
{
    // The terminating zero is included in the compared bytes, so a type like "ArchiveX" fails: its
    // eighth byte is 'X', not zero.
    const auto length = std::strlen (type) + 1;
    return size >= length && std::memcmp (data, type, length) == 0;
}
} // namespace

juce::MemoryBlock writeRemnantFile (const std::vector<Remnant>& remnants, const juce::String& productVersion)
{
    juce::ValueTree file (fileType);
    file.setProperty (formatVersionKey, remnantFileFormatVersion, nullptr);
    file.setProperty (countKey, (int) remnants.size(), nullptr);
    file.setProperty (productVersionKey, productVersion, nullptr);
    file.appendChild (createArchiveTree (remnants), nullptr);

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    file.writeToStream (out);
    out.flush();
    return bytes;
}

RemnantFileContents readRemnantFile (const void* data, size_t size)
{
    RemnantFileContents contents;
    const bool remnantFile = startsWith (data, size, "TalvorRemnants");
    const bool archiveFile = startsWith (data, size, "Archive");

    if (! remnantFile && ! archiveFile)
        return contents;

    // The size is checked only after the type test, so oversized non-remnant data still reports
    // notRemnants.
    if (size > maxImportBytes)
    {
        contents.status = RemnantFileContents::Status::tooLarge;
        return contents;
    }

    // Set before parsing so that each early return below reports damaged.
    contents.status = RemnantFileContents::Status::damaged;
    const auto root = parseValueTreeBytes (data, size);
    if (! root.isValid())
        return contents;

    auto archive = root;
    if (remnantFile)
    {
        // A newer format may add to the file; one that changes what is there gets a new type.
        if (! root.hasType (fileType) || root.getNumChildren() != 1)
            return contents;
        archive = root.getChild (0);
        const double count = propertyNumber (root.getProperty (countKey, 0));
        // A count that is NaN or infinite becomes 0; any other count is limited to 0..maxRemnants.
        contents.expected = std::isfinite (count) ? (int) juce::jlimit (0.0, (double) maxRemnants, count) : 0;
    }

    if (! archive.hasType (archiveType))
        return contents;

    // Only `Remnant` children are remnants here; whatever else a damaged file holds is counted.
    juce::ValueTree remnantsOnly (archiveType);
    int others = 0;
    for (const auto& child : archive)
    {
        if (child.hasType (remnantType))
            remnantsOnly.appendChild (child.createCopy(), nullptr);
        else
            ++others;
    }

    auto loaded = remnantsFromArchiveTree (remnantsOnly);
    if (! loaded.has_value())
        return contents;

    contents.status = RemnantFileContents::Status::ok;
    contents.remnants = std::move (loaded->remnants);
    const int found = (int) contents.remnants.size() + others;
    // Example: the file claims 5, two remnants read and one other child was found; found is 3, so
    // expected stays 5 and unreadable is 5 - 2 = 3. For a bare archive file, expected starts at 0,
    // so it becomes found.
    contents.expected = std::max (contents.expected, found);
    contents.unreadable = contents.expected - (int) contents.remnants.size();
    return contents;
}
} // namespace talvor
