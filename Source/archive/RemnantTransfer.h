#pragma once

#include "ArchiveCodec.h"

#include <optional>
#include <vector>

// Remnants that travel between people and machines: the remnant file (".talvorremnants") and
// reading what the user brings in, whether a remnant file or a whole archive file.
namespace talvor
{
constexpr const char* remnantFileExtension = ".talvorremnants";
constexpr int remnantFileFormatVersion = 1;

// Nothing the user brings in is read beyond this.
constexpr size_t maxImportBytes = 16u * 1024u * 1024u;

// A `TalvorRemnants` tree (formatVersion, count, productVersion) holding one `Archive` tree of the
// remnants in the archive's own form, seals and all, in the ValueTree stream form.
juce::MemoryBlock writeRemnantFile (const std::vector<Remnant>& remnants, const juce::String& productVersion);

// What a file the user brings in held.
struct RemnantFileContents
{
    enum class Status
    {
        ok,
        notRemnants, // neither a remnant file nor an archive file
        damaged,     // looks like one, but does not read (cut short, garbled)
        tooLarge
    };

    Status status = Status::notRemnants;
    std::vector<Remnant> remnants; // as read: a broken seal leaves a remnant marked invalid
    int expected = 0;              // how many the file says it holds (or holds, for an archive file)
    int unreadable = 0;            // entries that are not remnants, or missing from the count
};

// Bounded as the archive reader is: never crashes, hangs or allocates without bound.
RemnantFileContents readRemnantFile (const void* data, size_t size);
} // namespace talvor
