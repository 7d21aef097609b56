#pragma once

#include "ControlState.h"
#include "FractureCycle.h"
#include "HostParameters.h"
#include "Notifications.h"
#include "archive/SharedArchive.h"

#include <atomic>
#include <memory>
#include <vector>

namespace talvor
{
// What one instance does with the shared archive: keeps the keeper's remnants and scars, recalls
// a remnant (its mutes, order and mix ceiling with it), the row edits, merge and sever, and keeps
// the current remnant current while other instances' changes move the list.
//
// The list lives in SharedArchive, guarded by the state lock; the file, its merges and its
// background saves are SharedArchive's too. Message thread (host threads for construction and
// state restores) unless a name says *Locked; never the audio thread.
class ArchiveOperations
{
public:
    ArchiveOperations (std::unique_ptr<ArchiveStorage> storage, StateLock& stateLock, FractureCycle& fractureCycle,
                       ControlState& controlState, HostParameters& hostParameters, Notifications& notifications);

    //==============================================================================================
    // The keeper's side: the kept remnant's position and key (an empty key when the archive was
    // full), and the scar of a lost morph's source.
    FractureCycle::Host::Kept preserve();
    void scarMorphSource();

    // Recall: what the keeper is judging stays on offer, and a damaged or hidden remnant is not
    // played.
    void loadRemnant (int index, const juce::String& expectedKey = {});
    void setFavourite (int index, bool favourite, const juce::String& expectedKey = {});
    void toggleFavourite (int index, const juce::String& expectedKey = {});
    void rename (int index, const juce::String& name, const juce::String& expectedKey = {});
    void setCollection (int index, const juce::String& collection, const juce::String& expectedKey = {});
    void remove (int index, const juce::String& expectedKey = {});
    void merge (const std::vector<int>& indices, const std::vector<juce::String>& expectedKeys = {});
    void sever (int index, const juce::String& expectedKey = {});

    // Deletions made here since the instance was loaded come back, the last first (at most
    // maxUndoDeletes are kept): the same remnant, after the remnant it followed, unless it is in
    // the archive again already. False when there was nothing to undo or the archive is full (the
    // deletion can then be undone later). A remnant already back counts as undone.
    bool undoDelete();
    int undoCount() const noexcept { return (int) deleted.size(); }
    // The name of the remnant the next undo restores.
    juce::String nextUndoName() const { return deleted.empty() ? juce::String() : deleted.back().remnant.name; }
    static constexpr int maxUndoDeletes = 20;

    // Remnants from someone else's file: one already here (the same identity) is skipped, the
    // others are appended as they are (a broken seal stays broken) and saved. All or nothing:
    // when they do not all fit the archive, none is taken (`full`).
    struct ImportResult
    {
        int imported = 0, alreadyPresent = 0, damaged = 0;
        bool full = false;
    };
    ImportResult importRemnants (const std::vector<Remnant>& incoming);
    // The remnants with these stableKeys (or expectedKeyOf), in archive order.
    std::vector<Remnant> remnantsWithKeys (const juce::StringArray& keys) const;

    //==============================================================================================
    // The file (see SharedArchive): load merges the file (or its backup, or the legacy XML) in and
    // resets the mix limits; save only asks the writer; flush waits at most about timeoutMs.
    void load();
    void save() { shared.requestSave(); }
    bool flush (int timeoutMs = 2000) { return shared.flush (timeoutMs); }
    void close() { shared.close(); }
    void tick() { shared.tick(); }
    bool sync() { return shared.sync(); }
    bool mergeIncoming (const std::vector<Remnant>& incoming) { return shared.mergeIncoming (incoming); }
    SharedArchive::SaveFailure saveFailure() const { return shared.saveFailure(); }
    const ArchiveFiles& files() const noexcept { return shared.getFiles(); }
    bool isDirty() const noexcept { return shared.isDirty(); }

    // The list and the current index from one moment; the list is left out while its revision
    // is still knownRevision. snapshot copies the list.
    ArchiveView viewIfChanged (std::uint64_t knownRevision) const;
    ArchiveView view() const { return viewIfChanged (~std::uint64_t {}); }
    std::vector<Remnant> snapshot() const;
    // How many copies of the list the two calls above have handed out (tests, diagnostics).
    int copyCount() const noexcept { return copies.load (std::memory_order_relaxed); }

    //==============================================================================================
    // State lock held.
    const Remnant* remnantAtLocked (int index) const noexcept;
    // Where the remnant with this key is now, trying `hint` first; -1 when gone.
    int findLocked (int hint, const juce::String& key) const;
    // A recalled remnant keeps the order it plays with. True when the stored order changed.
    bool storeOrderLocked (const EngineOrder& order);
    const RemnantArchive& listLocked() const noexcept { return list; }

private:
    void loadRemnantLocked (int index, const juce::String& expectedKey = {});
    void removeLocked (int index);
    void forgetCurrentLocked();
    // The list was replaced by a merge: the current remnant moves with it, or is forgotten when
    // deleted elsewhere.
    void listMovedLocked (const std::vector<int>& newPositions);

    // A deleted remnant, where it was, and the merge sources its deletion revealed.
    struct Deleted
    {
        Remnant remnant;
        int index = 0;
        juce::String previousKey; // expectedKeyOf the remnant before it; empty at the top
        juce::StringArray revealed; // identityKeys
    };
    std::vector<Deleted> deleted; // message thread only

    StateLock& lock;
    FractureCycle& cycle;
    ControlState& controls;
    HostParameters& parameters;
    Notifications& notify;

    SharedArchive shared;
    RemnantArchive& list;
    mutable std::atomic<int> copies { 0 };
};
} // namespace talvor
