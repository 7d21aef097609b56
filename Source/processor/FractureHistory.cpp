/*
 * Keeps a bounded list of fracture results, oldest first, with a cursor that is -1 when no entry
 * is sounding. push appends and selects the new entry, dropping the oldest when the list is full.
 * The step functions move the cursor. The source functions keep each entry's archive index in line
 * as remnants move or leave. restore replaces the whole list and all copies it out.
 */
#include "FractureHistory.h"

#include <algorithm>

namespace talvor
{
void FractureHistory::push (const HistoryEntry& entry) noexcept
{
    // When the list is full, the oldest entry is shifted out so the newest always fits.
    if (count == capacity)
    {
        std::move (entries.begin() + 1, entries.end(), entries.begin());
        --count;
    }
    entries[(size_t) count] = entry;
    current = count++;
}

const HistoryEntry* FractureHistory::stepBack() noexcept
{
    if (! canStepBack())
        return nullptr;
    // With no current entry, Back starts at the newest entry.
    current = current < 0 ? count - 1 : current - 1;
    return &entries[(size_t) current];
}

const HistoryEntry* FractureHistory::stepForward() noexcept
{
    if (! canStepForward())
        return nullptr;
    return &entries[(size_t) ++current];
}

void FractureHistory::removeCurrent() noexcept
{
    if (current < 0)
        return;
    // Later entries close the gap and the freed last slot is reset. The cursor becomes -1 because
    // the judged entry no longer exists.
    std::move (entries.begin() + current + 1, entries.begin() + count, entries.begin() + current);
    entries[(size_t) --count] = {};
    current = -1;
}

void FractureHistory::remapSources (const std::vector<int>& newPositions) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        auto& source = entries[(size_t) i].morphSource;
        if (source >= 0)
            source = source < (int) newPositions.size() ? newPositions[(size_t) source] : -1;
    }
}

void FractureHistory::sourceRemoved (int index) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        auto& source = entries[(size_t) i].morphSource;
        // Removing position 2 turns sources of 2 into -1 and 5 into 4, and leaves 1 as it is.
        if (source == index)
            source = -1;
        else if (source > index)
            --source;
    }
}

void FractureHistory::sourceInserted (int index) noexcept
{
    for (int i = 0; i < count; ++i)
        if (auto& source = entries[(size_t) i].morphSource; source >= index)
            ++source;
}

void FractureHistory::restore (const std::vector<HistoryEntry>& restored, int position)
{
    // Only the newest capacity entries are kept. With two entries too many, position 5 becomes 3,
    // and a position outside the kept range becomes -1.
    const auto skipped = (int) restored.size() > capacity ? (int) restored.size() - capacity : 0;
    entries = {};
    count = 0;
    for (auto it = restored.begin() + skipped; it != restored.end(); ++it)
        entries[(size_t) count++] = *it;
    position -= skipped;
    current = position >= 0 && position < count ? position : -1;
}

std::vector<HistoryEntry> FractureHistory::all() const
{
    return { entries.begin(), entries.begin() + count };
}
} // namespace talvor
