/*
 * Turns remnant export and import into the one line of text the window shows. Export picks
 * remnants by key, writes them with the plug-in's version string, and reports how many went out.
 * Import reads the bytes, from a file only up to maxImportBytes, and parses them with
 * readRemnantFile. Only a parse with an ok status reaches the archive. describeImport then builds
 * the text from the parse status and the archive's import counts.
 */
#include "RemnantExchange.h"

#include "archive/DurableWriter.h"

namespace talvor
{
namespace
{
// Zero takes the plural: countOf (0, "remnant", "remnants") gives "0 remnants", countOf (1, ...)
// gives "1 remnant".
juce::String countOf (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}
} // namespace

juce::String exportRemnantsToFile (ArchiveOperations& archive, const juce::StringArray& keys, const juce::File& file)
{
    const auto chosen = archive.remnantsWithKeys (keys);
    // When no key matches, no file is opened or written at all.
    if (chosen.empty())
        return "no remnants to export";

    // The success text is built only after the write reports true, so a failed write never claims
    // a count.
    if (! writeFileAtomically (file, writeRemnantFile (chosen, JucePlugin_VersionString)))
        return "the file could not be written";

    return countOf ((int) chosen.size(), "remnant", "remnants") + " exported";
}

juce::String describeImport (const RemnantFileContents& contents, const ArchiveOperations::ImportResult& result)
{
    using Status = RemnantFileContents::Status;
    // Parse failures return here, before the import result is read; that result stays
    // default-built when the status is not ok.
    switch (contents.status)
    {
        case Status::notRemnants: return "not a Talvor remnant file";
        case Status::tooLarge:    return "file too large";
        case Status::damaged:     return "damaged: the file could not be read";
        case Status::ok:          break;
    }

    if (result.full)
        return "the archive is full: nothing imported";

    juce::String text;
    // Partial damage prefixes the counts, e.g. "damaged: 2 of 5 remnants could not be read; 3
    // imported, 0 already present, 0 damaged".
    if (contents.unreadable > 0)
        text << "damaged: " << contents.unreadable << " of " << contents.expected << " remnants could not be read; ";

    return text + juce::String (result.imported) + " imported, " + juce::String (result.alreadyPresent) + " already present, "
           + juce::String (result.damaged) + " damaged";
}

juce::String importRemnantsFromBytes (ArchiveOperations& archive, const void* data, size_t size)
{
    const auto contents = readRemnantFile (data, size);
    ArchiveOperations::ImportResult result;
    // A file that did not parse never reaches the archive.
    if (contents.status == RemnantFileContents::Status::ok)
        result = archive.importRemnants (contents.remnants);
    return describeImport (contents, result);
}

juce::String importRemnantsFromFile (ArchiveOperations& archive, const juce::File& file)
{
    if (! file.existsAsFile())
        return "the file could not be read";
    // The size on disk is checked before opening, so a file over the limit is refused unread.
    if (file.getSize() > (juce::int64) maxImportBytes)
        return "file too large";

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "the file could not be read";

    juce::MemoryBlock bytes;
    // One byte past the limit tells a file that grew since the size was read.
    in.readIntoMemoryBlock (bytes, (ssize_t) maxImportBytes + 1);
    if (bytes.getSize() > maxImportBytes)
        return "file too large";

    return importRemnantsFromBytes (archive, bytes.getData(), bytes.getSize());
}
} // namespace talvor
