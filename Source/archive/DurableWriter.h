#pragma once

#include "ArchiveCodec.h"
#include "ArchivePaths.h"

#include <functional>
#include <vector>

namespace talvor
{
// Writes the archive: the previous file is copied to the backup (through a temporary copy, so a
// failed copy leaves the old backup), the new bytes go to a hidden temporary file in the same
// folder that is flushed to disk and renamed over the archive file. Returns false when the new
// file could not be written, when it would pass the limits above, or when stillCurrent (asked
// once the new bytes are on disk, just before the rename) says no; the old file is then left as
// it was.
bool saveArchiveFile (const ArchiveFiles& files, const std::vector<Remnant>& remnants,
                      const std::function<bool()>& stillCurrent = nullptr);

// Any file the user keeps: the bytes go to a hidden temporary file beside the target, reach the
// disk, and are renamed over it. False (the target as it was) when any step fails.
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes);

// Damaged copies and temporary files a crash left behind would pile up over the years: keeps the
// newest `keep` files in the folder whose names match the pattern (a save running elsewhere writes
// the newest) and deletes the rest.
void keepNewestFiles (const juce::File& folder, const juce::String& pattern, int keep);
} // namespace talvor
