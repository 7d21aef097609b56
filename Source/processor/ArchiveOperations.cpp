/*
 * Carries one instance's edits to the shared remnant list and keeps the cycle's current index,
 * history sources and controls pointing at the same remnants while rows are added, removed or
 * reordered. Most edits run as a lambda passed to shared.edit that returns false when it leaves
 * the list alone. Recall and merge take the state lock themselves and flush the host parameters
 * only after releasing it. Deletions are recorded with their neighbour's key and the merge sources
 * they revealed, so undoDelete can put them back in the same place. Views and snapshots copy the
 * list under the lock and count each copy.
 */
#include "ArchiveOperations.h"

#include <set>

namespace talvor
{
ArchiveOperations::ArchiveOperations (std::unique_ptr<ArchiveStorage> storage, StateLock& stateLock,
                                      FractureCycle& fractureCycle, ControlState& controlState,
                                      HostParameters& hostParameters, Notifications& notifications)
    : lock (stateLock), cycle (fractureCycle), controls (controlState), parameters (hostParameters),
      notify (notifications), shared (std::move (storage), stateLock), list (shared.list())
{
    // When SharedArchive reorders the list, this callback remaps the current remnant and the
    // history sources through listMovedLocked.
    shared.setListMovedCallback ([this] (const std::vector<int>& moved) { listMovedLocked (moved); });
}

//==================================================================================================
FractureCycle::Host::Kept ArchiveOperations::preserve()
{
    FractureCycle::Host::Kept kept;
    shared.edit ([&] (RemnantArchive& remnants)
                 {
                     const int current = cycle.remnantIndex();
                     const Remnant* source = remnants.isValidIndex (current) ? &remnants[current] : nullptr;
                     // The current remnant is passed as the source only when the cycle's index is
                     // valid. A negative index from append leaves the key empty and makes the
                     // lambda report no change.
                     kept.index = remnants.append (RemnantArchive::makePreserved (cycle.settings(), controls.mutes(),
                                                                                  controls.order(), cycle.morphFragmentActive(),
                                                                                  source, juce::Time::getCurrentTime()));
                     if (kept.index >= 0)
                         kept.key = expectedKeyOf (remnants[kept.index]);
                     return kept.index >= 0;
                 });
    return kept;
}

void ArchiveOperations::scarMorphSource()
{
    // The && short-circuits, so nothing is scarred unless the morph fragment is active, and the
    // scar's own result decides what the lambda returns.
    shared.edit ([&] (RemnantArchive& remnants) { return cycle.morphFragmentActive() && remnants.scar (cycle.remnantIndex()); });
}

void ArchiveOperations::loadRemnant (int index, const juce::String& expectedKey)
{
    {
        const ScopedStateLock sl (lock);
        loadRemnantLocked (index, expectedKey);
    }
    // Runs after the lock's scope has ended, so the parameter flush happens without the state lock
    // held.
    parameters.flush();
}

void ArchiveOperations::loadRemnantLocked (int index, const juce::String& expectedKey)
{
    // Nothing is recalled while the cycle is deciding, or when the row at index no longer matches
    // expectedKey.
    if (cycle.isDeciding() || ! list.isExpectedAt (index, expectedKey))
        return;
    const auto& remnant = list[index];
    if (remnant.invalid || remnant.hiddenByMerge)
        return;

    const int current = cycle.remnantIndex();
    // Read before the cycle moves on, because the ceiling recall needs to know whether the remnant
    // being left had a ceiling below 100.
    const bool previousLowered = list.isValidIndex (current) && list[current].maxMix < 100.0f;

    // The order matters: history is left first, then mutes, engine order and ceiling are applied,
    // and only then is the remnant played, so it starts with its own controls in place.
    cycle.leaveHistoryLocked();
    controls.setMutesLocked (remnant.muted);
    controls.setOrderLocked (remnant.engineOrder);
    controls.recallCeilingLocked (remnant.maxMix, previousLowered);

    cycle.playRemnantLocked (index, remnant);
    notify.postStateChanged();
}

void ArchiveOperations::setFavourite (int index, bool favourite, const juce::String& expectedKey)
{
    shared.setFavourite (index, favourite, expectedKey);
}

void ArchiveOperations::toggleFavourite (int index, const juce::String& expectedKey)
{
    shared.toggleFavourite (index, expectedKey);
}

void ArchiveOperations::rename (int index, const juce::String& name, const juce::String& expectedKey)
{
    shared.rename (index, name, expectedKey);
}

void ArchiveOperations::setCollection (int index, const juce::String& collection, const juce::String& expectedKey)
{
    shared.setCollection (index, collection, expectedKey);
}

void ArchiveOperations::remove (int index, const juce::String& expectedKey)
{
    Deleted record;
    const bool removed = shared.edit ([&] (RemnantArchive& remnants)
                 {
                     if (! remnants.isExpectedAt (index, expectedKey))
                         return false;
                     // Filled inside the edit, so the record holds the remnant and its neighbour's
                     // key as they were before the removal.
                     record.remnant = remnants[index];
                     record.index = index;
                     // At index 0 previousKey stays empty, which undoDelete reads as "goes at the
                     // top".
                     if (index > 0)
                         record.previousKey = expectedKeyOf (remnants[index - 1]);

                     // Deleting a merged remnant may reveal its sources; undoing hides them again.
                     juce::StringArray hiddenBefore;
                     // Only a merged remnant can reveal sources, so only then is the set of hidden
                     // rows taken beforehand.
                     if (record.remnant.origin == origins::merged)
                         for (const auto& r : remnants.all())
                             if (r.hiddenByMerge)
                                 hiddenBefore.add (identityKey (r));

                     removeLocked (index);

                     // A row that was hidden before and is visible now was revealed by this
                     // deletion; its identity key is kept so an undo can hide it again.
                     for (const auto& r : remnants.all())
                         if (! r.hiddenByMerge && hiddenBefore.contains (identityKey (r)))
                             record.revealed.add (identityKey (r));
                     return true;
                 });

    if (! removed)
        return;
    // With maxUndoDeletes records stored, the oldest is dropped: the 21st deletion erases the
    // first.
    if ((int) deleted.size() == maxUndoDeletes)
        deleted.erase (deleted.begin());
    deleted.push_back (std::move (record));
}

bool ArchiveOperations::undoDelete()
{
    if (deleted.empty())
        return false;

    auto& record = deleted.back();
    bool full = false;
    shared.edit ([&] (RemnantArchive& remnants)
                 {
                     const auto key = expectedKeyOf (record.remnant);
                     // If the remnant is already back, the edit changes nothing, but full stays
                     // false, so the record is still popped and counted as undone.
                     for (const auto& r : remnants.all())
                         if (isExpectedRemnant (r, key))
                             return false; // back already (another instance, a project)

                     // By default the old index, clamped to the current size. With no previous key
                     // it goes to the top; otherwise it goes right after the previous remnant
                     // wherever that is now. For example, deleted at 5 after key K, with K now at
                     // 2, it is inserted at 3. If K is gone, findLocked gives -1 and the clamped
                     // index stays.
                     int at = juce::jmin (record.index, remnants.size());
                     if (record.previousKey.isEmpty())
                         at = 0;
                     else if (const int previous = findLocked (record.index - 1, record.previousKey); previous >= 0)
                         at = previous + 1;

                     // A negative position means the insert was refused; the record stays on the
                     // stack for a later try.
                     const int put = remnants.insert (at, record.remnant);
                     if (put < 0)
                     {
                         full = true;
                         return false;
                     }

                     // A current remnant at or after the insertion point has moved down one row.
                     if (cycle.remnantIndex() >= put)
                         cycle.setRemnantIndexLocked (cycle.remnantIndex() + 1);
                     cycle.historySourceInsertedLocked (put);

                     // The restored row itself is skipped, so only the sources its deletion
                     // revealed are hidden again.
                     for (int i = 0; i < remnants.size(); ++i)
                         if (i != put && record.revealed.contains (identityKey (remnants[i])))
                             remnants.setHiddenByMerge (i, true);
                     return true;
                 });

    if (full)
        return false;
    deleted.pop_back();
    notify.postStateChanged();
    return true;
}

void ArchiveOperations::removeLocked (int index)
{
    // The list goes first, then the history, then the current index. Removing the current remnant
    // forgets it along with its ceiling, and removing a row above it shifts it up by one.
    list.remove (index);
    cycle.historySourceRemovedLocked (index);

    if (index == cycle.remnantIndex())
        forgetCurrentLocked();
    else if (index < cycle.remnantIndex())
        cycle.setRemnantIndexLocked (cycle.remnantIndex() - 1);
}

void ArchiveOperations::forgetCurrentLocked()
{
    cycle.forgetRemnantLocked();
    controls.forgetCeilingLocked();
}

void ArchiveOperations::merge (const std::vector<int>& indices, const std::vector<juce::String>& expectedKeys)
{
    {
        const ScopedStateLock sl (lock);
        if (cycle.isDeciding())
            return;

        // Only as many indices as there are keys are checked; with no keys, none is.
        for (size_t k = 0; k < std::min (indices.size(), expectedKeys.size()); ++k)
            if (! list.isExpectedAt (indices[k], expectedKeys[k]))
                return;

        const int merged = list.merge (indices, juce::Time::getCurrentTime());
        if (merged < 0)
            return;
        // The merged remnant is recalled at once. loadRemnantLocked checks isDeciding and the row
        // again, with an empty key.
        loadRemnantLocked (merged);
    }
    parameters.flush();
    save();
}

void ArchiveOperations::sever (int index, const juce::String& expectedKey)
{
    shared.edit ([&] (RemnantArchive& remnants)
                 {
                     // Sever only goes ahead when the row matches and its merge sources could be
                     // revealed. Then the merged row itself is removed and its sources stay
                     // visible.
                     if (! remnants.isExpectedAt (index, expectedKey) || ! remnants.revealMergeSources (index))
                         return false;
                     removeLocked (index);
                     return true;
                 });
}

ArchiveOperations::ImportResult ArchiveOperations::importRemnants (const std::vector<Remnant>& incoming)
{
    ImportResult result;
    shared.edit ([&] (RemnantArchive& remnants)
                 {
                     // Incoming identities are added to the same set, so a duplicate inside the
                     // incoming batch is also counted as alreadyPresent.
                     std::set<juce::String> known;
                     for (const auto& r : remnants.all())
                         known.insert (identityKey (r));

                     std::vector<const Remnant*> fresh;
                     for (const auto& r : incoming)
                     {
                         if (! known.insert (identityKey (r)).second)
                         {
                             ++result.alreadyPresent;
                             continue;
                         }
                         fresh.push_back (&r);
                     }
                     if (fresh.empty())
                         return false;

                     // All-or-nothing: the limits are checked on a copy holding every fresh
                     // remnant before anything is appended.
                     auto candidate = remnants.all();
                     for (const auto* r : fresh)
                         candidate.push_back (*r);
                     if (! fitsArchiveLimits (candidate))
                     {
                         // imported and damaged are zeroed and full is set; the count of remnants
                         // already present is kept.
                         result = { 0, result.alreadyPresent, 0, true };
                         return false;
                     }

                     for (const auto* r : fresh)
                     {
                         remnants.append (*r);
                         ++result.imported;
                         if (r->invalid)
                             ++result.damaged;
                     }
                     // A merge's source that came without its merged remnant would stay hidden.
                     remnants.revealOrphanedSources();
                     return true;
                 });
    return result;
}

std::vector<Remnant> ArchiveOperations::remnantsWithKeys (const juce::StringArray& keys) const
{
    // A remnant matches by either its stableKey or its expectedKeyOf, is taken once, and keeps its
    // archive order.
    const std::set<juce::String> wanted (keys.begin(), keys.end());
    std::vector<Remnant> chosen;
    const ScopedStateLock sl (lock);
    for (const auto& r : list.all())
        if (wanted.count (stableKey (r)) > 0 || wanted.count (expectedKeyOf (r)) > 0)
            chosen.push_back (r);
    return chosen;
}

//==================================================================================================
void ArchiveOperations::load()
{
    // The mix limits are reset only when the file actually loaded.
    if (! shared.load())
        return;

    {
        const ScopedStateLock sl (lock);
        controls.resetMixLimitsLocked();
    }
    parameters.flush();
}

void ArchiveOperations::listMovedLocked (const std::vector<int>& newPositions)
{
    // newPositions maps each old index to its new one, with a negative value for a deleted row.
    // With current 4 and newPositions[4] = 2, the current index becomes 2; with -1 the remnant is
    // forgotten. A current index out of range, such as -1, is left as it is.
    cycle.historySourcesMovedLocked (newPositions);
    const int current = cycle.remnantIndex();
    if (current >= 0 && current < (int) newPositions.size())
    {
        const int moved = newPositions[(size_t) current];

        if (moved >= 0)
            cycle.setRemnantIndexLocked (moved);
        else
            forgetCurrentLocked(); // deleted elsewhere: as if deleted here
    }

    notify.postStateChanged();
}

ArchiveView ArchiveOperations::viewIfChanged (std::uint64_t knownRevision) const
{
    ArchiveView view;
    const ScopedStateLock sl (lock);
    view.currentIndex = cycle.remnantIndex();
    view.revision = list.revision();
    // The list is copied only when its revision differs from knownRevision; view() passes all ones
    // so that it nearly always gets one.
    view.remnantsIncluded = view.revision != knownRevision;
    if (view.remnantsIncluded)
    {
        copies.fetch_add (1, std::memory_order_relaxed);
        view.remnants = list.all();
    }
    return view;
}

std::vector<Remnant> ArchiveOperations::snapshot() const
{
    const ScopedStateLock sl (lock);
    copies.fetch_add (1, std::memory_order_relaxed);
    return list.all();
}

//==================================================================================================
const Remnant* ArchiveOperations::remnantAtLocked (int index) const noexcept
{
    return list.isValidIndex (index) ? &list[index] : nullptr;
}

int ArchiveOperations::findLocked (int hint, const juce::String& key) const
{
    // The hint is tried first, then the whole list from the end, so with several matches the last
    // one wins.
    if (list.isExpectedAt (hint, key))
        return hint;
    for (int i = list.size(); --i >= 0;)
        if (list.isExpectedAt (i, key))
            return i;
    return -1;
}

bool ArchiveOperations::storeOrderLocked (const EngineOrder& order)
{
    // Only a remnant recalled from the archive at a valid index stores its order; the result is
    // setEngineOrder's.
    return cycle.isFromArchive() && list.isValidIndex (cycle.remnantIndex())
           && list.setEngineOrder (cycle.remnantIndex(), order);
}
} // namespace talvor
