#pragma once

#include "ArchiveOperations.h"
#include "archive/RemnantTransfer.h"

namespace talvor
{
// Export and import as the user sees them: each returns the short text the window shows.
// Message thread.
juce::String exportRemnantsToFile (ArchiveOperations& archive, const juce::StringArray& keys, const juce::File& file);
juce::String importRemnantsFromBytes (ArchiveOperations& archive, const void* data, size_t size);
// Reads at most maxImportBytes; a larger file is refused unread.
juce::String importRemnantsFromFile (ArchiveOperations& archive, const juce::File& file);

// "3 imported, 1 already present, 0 damaged", or why nothing was.
juce::String describeImport (const RemnantFileContents& contents, const ArchiveOperations::ImportResult& result);
} // namespace talvor
