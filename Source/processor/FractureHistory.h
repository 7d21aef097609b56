#pragma once

#include "common/EngineOrder.h"
#include "common/EngineSettings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace talvor
{
// One fragment that was fractured and not yet judged: what it played with.
struct HistoryEntry
{
    EngineSettings settings;
    std::array<bool, numEngines> muted {};
    EngineOrder order = defaultEngineOrder;
    // The archive position of the remnant a morph came from; -1 for a fresh fragment, or when
    // that remnant has left the archive.
    std::int32_t morphSource = -1;
};

// The instance's last fragments, oldest first, and which of them is sounding. Nothing here
// allocates: a fracture on the audio thread adds to it with the state lock held.
//
// A new fragment goes to the end whatever is sounding, so stepping back and fracturing again loses
// nothing but the oldest entry once the history is full. A judged fragment leaves: a lost one is
// gone and a preserved one lives in the archive.
class FractureHistory
{
public:
    static constexpr int capacity = 32;

    int size() const noexcept { return count; }
    // The sounding entry, or -1 when what sounds is not in the history.
    int position() const noexcept { return current; }
    const HistoryEntry& operator[] (int index) const noexcept { return entries[(size_t) index]; }
    HistoryEntry* currentEntry() noexcept { return current >= 0 ? &entries[(size_t) current] : nullptr; }

    // Appends and makes the new entry the sounding one; the oldest goes when full.
    void push (const HistoryEntry& entry) noexcept;

    // Back from no entry goes to the newest; forward needs an entry to go on from.
    bool canStepBack() const noexcept { return current < 0 ? count > 0 : current > 0; }
    bool canStepForward() const noexcept { return current >= 0 && current + 1 < count; }
    // The entry stepped to, now sounding; null when there is none that way.
    const HistoryEntry* stepBack() noexcept;
    const HistoryEntry* stepForward() noexcept;

    // Something else sounds now (a recall, a verdict).
    void leave() noexcept { current = -1; }
    // Makes the entry at `index` the sounding one (-1: none).
    void select (int index) noexcept { current = index >= 0 && index < count ? index : -1; }
    // The sounding entry was judged: it leaves, and nothing in the history sounds.
    void removeCurrent() noexcept;

    // The archive list moved: newPositions[old] is each remnant's new position, -1 when gone.
    void remapSources (const std::vector<int>& newPositions) noexcept;
    // The remnant at `index` was deleted: later positions move down by one.
    void sourceRemoved (int index) noexcept;
    // A remnant was inserted at `index`: positions from there move up by one.
    void sourceInserted (int index) noexcept;

    // From a project: entries beyond the capacity are dropped from the oldest end, a position
    // outside the entries becomes -1.
    void restore (const std::vector<HistoryEntry>& restored, int position);
    std::vector<HistoryEntry> all() const;

private:
    std::array<HistoryEntry, capacity> entries {};
    int count = 0;
    int current = -1;
};
} // namespace talvor
