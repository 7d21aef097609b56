#pragma once

#include "RemnantRecord.h"
#include "ValueTreeStreamReader.h"

#include <optional>
#include <vector>

// The archive's stream form: the `Archive` tree of a list of remnants and back, the legacy XML
// form, and the size bounds that keep every written file one the reader takes whole.
namespace talvor
{
juce::ValueTree createArchiveTree (const std::vector<Remnant>& remnants);

// Serialised form of an archive: exactly ValueTree::writeToStream of the `Archive` tree.
juce::MemoryBlock serialiseArchive (const std::vector<Remnant>& remnants);

// What an archive may hold (maxRemnants beside the reader's limits). Restores and merges take what
// fits; the writer never writes more, so every file it writes is one the reader takes whole
// (maxArchiveBytes is the reader's limit). A file beyond them is never written over.
constexpr size_t maxSerialisedArchiveBytes = maxArchiveBytes / 2;
static_assert (maxSerialisedArchiveBytes < maxArchiveBytes);

// At least the size of serialiseArchive (remnants), and at most 16 bytes a remnant more; the
// remnant's share of it.
size_t serialisedArchiveSizeBound (const std::vector<Remnant>& remnants);
size_t serialisedRemnantSizeBound (const Remnant& remnant);
bool fitsArchiveLimits (const std::vector<Remnant>& remnants);

// What one archive tree held.
struct LoadedArchive
{
    std::vector<Remnant> remnants;
    bool hadGlobalMixCeiling = false; // the file needs rewriting in the current form
    bool cut = false;                 // it held more than maxRemnants; only the first are here
};

// Remnants of an `Archive` tree, with the migration of an archive-wide `globalMixCeiling` into
// scarred remnants that have no `maxMix`. Empty when the tree is not a valid `Archive`. Children
// beyond maxRemnants are not read (`cut`, and the log says so).
std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root);

// Parses bytes in the ValueTree stream form. Never crashes, hangs or allocates without bound on
// malformed input; empty when the bytes are not one valid `Archive` tree.
std::optional<LoadedArchive> parseArchiveBytes (const void* data, size_t size);

// The legacy XML archive held in these bytes (a file's whole content); empty when it does not
// parse, its root is not `Archive`, or it holds what no archive holds and JUCE's XML parser cannot
// take safely (a document type, processing instructions inside the root, deep nesting).
std::optional<LoadedArchive> parseLegacyArchiveBytes (const void* data, size_t size);

} // namespace talvor
