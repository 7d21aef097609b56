#pragma once

#include "ControlState.h"
#include "FractureCycle.h"
#include "FractureHistory.h"
#include "LivePerformance.h"
#include "archive/RemnantRecord.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace talvor
{
// The fracture history as a project keeps it: each morph's source by its key (expectedKeyOf), as
// positions mean nothing in another archive. Nothing sounds from it after a restore.
struct StoredHistory
{
    std::vector<HistoryEntry> entries; // morphSource unused here
    std::vector<juce::String> sourceKeys; // one per entry; empty for a fresh fragment
};

// What a host project keeps of one instance: the controls, the keeper's bias, live mode with its
// mappings, and the whole archive (so a project carries its remnants to another machine).
struct ProjectState
{
    ControlState::Stored controls;
    int keeperBias = 0;
    bool live = false;
    LivePerformance::Notes liveNotes {};
    LivePerformance::Controllers liveControllers {};
    FractureCycle::EngineLocks locks {};
    EngineSettings lockedSettings; // only the locked engines' parts are meaningful
    std::vector<Remnant> remnants;
    StoredHistory history;
};


// Writes a project state as one `TalvorState` tree in the ValueTree stream form.
void writeProjectState (const ProjectState& state, juce::MemoryBlock& destination);

// A project state read back from a host's blob with the archive's bounded reader, so a garbage
// or hostile blob is simply not a state. Keys the blob lacks leave the instance as it is.
class StoredProjectState
{
public:
    static std::optional<StoredProjectState> parse (const void* data, size_t sizeInBytes);

    // Overwrites `state` with what the blob holds (remnants aside). The solo is always the blob's
    // (-1 without one), the order falls back to the default and the mix ceiling is not kept.
    // Locks need their settings: a state without a whole settings block restores no locks.
    void applyTo (ProjectState& state) const;

    // The project's remnants, read as an archive file's are (the first maxRemnants of them, with
    // the migration of an archive-wide ceiling).
    std::vector<Remnant> remnants;
    // Empty for a state from before the history was kept. At most FractureHistory::capacity
    // entries, the newest; an entry without a whole, finite settings block is skipped.
    std::optional<StoredHistory> history;

private:
    juce::ValueTree tree;
};
} // namespace talvor
