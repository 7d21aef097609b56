#pragma once

#include "RemnantRecord.h"

#include <vector>

namespace talvor
{
// What a merge made of an instance's archive.
struct ArchiveMergeResult
{
    std::vector<Remnant> remnants;

    // For each remnant of the local list, its position in `remnants`, or -1 when the merge removed
    // it. Local remnants keep their order; whatever is new is appended after them.
    std::vector<int> localPositions;

    bool changed = false; // `remnants` differs from the local list

    // Remnants that would have come in but did not fit the archive's limits (maxRemnants,
    // maxSerialisedArchiveBytes): their positions in the file (mergeArchiveChanges), or their count.
    std::vector<int> leftOutOfFile;
    int leftOut = 0;
};

// Three-way merge of one instance's archive with the shared archive file, matching remnants by
// identityKey (the n-th occurrence of a key with the n-th), taken as the remnant will read back
// from the file (values clamped, levels recomputed).
//   base:  the file as this instance last read or wrote it
//   local: the archive in this instance's memory
//   file:  the file as it is now
// - In the file, neither in the base nor local: added elsewhere, appended in file order.
// - In the base, gone from the file: deleted elsewhere, removed here even when changed here.
//   In the base, gone from local: deleted here, stays deleted even when changed elsewhere.
// - New here and in the file alike (the same project restored in two instances): one remnant,
//   folded as foldRemnant does.
// - Present everywhere: each field changed here since the base keeps the local value, otherwise
//   the file's value is taken (name, collection, favourite, hiddenByMerge, mutes, engine order,
//   provenance). The fate only strengthens and maxMix only falls, whichever side wrote last.
// A rename changes the identityKey, so a renamed remnant is found again by its identity without
// the name (seal, date, time) among the remnants the keys left unmatched; it keeps its position.
// Additions from the file are taken while they fit the archive's limits; the rest are listed in
// leftOutOfFile (the caller's base must not hold them, or their absence would read as a delete).
ArchiveMergeResult mergeArchiveChanges (const std::vector<Remnant>& base, const std::vector<Remnant>& local,
                                        const std::vector<Remnant>& file);

// Folds remnants that come from elsewhere (a host project's state, the legacy XML file) into the
// local list: a remnant whose identityKey (as above) is not in the list yet is appended; otherwise
// it is folded into the first local remnant with that key. Nothing is removed. New remnants are
// appended while they fit the archive's limits; leftOut counts the others.
ArchiveMergeResult foldIncomingRemnants (const std::vector<Remnant>& local, const std::vector<Remnant>& incoming);

// Folds a remnant into a stored one with the same identity: the lower maxMix, the stronger fate,
// hiddenByMerge if either is hidden, and an empty origin or list of merge sources takes the
// incoming one. The stored name, collection, favourite, mutes and order stay. True if it changed.
bool foldRemnant (Remnant& stored, const Remnant& incoming);

// Every field a save writes and a merge can change is equal (the values are compared through the
// identity keys, not here).
bool sameEditableFields (const Remnant& a, const Remnant& b);
} // namespace talvor
