#pragma once

#include "FractureCycle.h"
#include "archive/RemnantArchive.h"
#include "archive/SharedArchive.h"
#include "common/EngineOrder.h"
#include "common/EngineSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvor
{
// What the window (the page's actions, the state document, the drawn view) may do with a Talvor
// instance and read from it, and nothing more. Message thread only; every read takes the state
// lock briefly, every operation may change what the audio thread plays from the next block.
//
// Index-taking archive operations take the identity the caller expects at the index (empty: no
// check; otherwise the remnant's stableKey or expectedKeyOf (remnant)) and do nothing when
// another remnant is there: positions move when other instances' changes are merged in.
class TalvorSession
{
public:
    virtual ~TalvorSession() = default;

    // The editor's slots; null clears them. The verdict comes with its own call so the window can
    // show it; every other change comes as "state changed".
    virtual void setEditorCallbacks (std::function<void()> stateChanged,
                                     std::function<void (bool preserved)> keeperDecided) = 0;

    // The cycle. The pulses tell the host (automation records the press); the triggers act.
    virtual void triggerFracture() = 0;
    virtual void triggerOffer() = 0;
    virtual void pulseFractureParameter() = 0;
    virtual void pulseOfferParameter() = 0;
    virtual void setMorphMode (bool on) = 0;
    // Locking needs a sounding fragment; releasing always works. Out-of-range engines are ignored.
    virtual void setEngineLock (int engine, bool locked) = 0;
    // The host parameter "Fracture Timing", by choice index (clamped), inside a gesture.
    virtual void setFractureTiming (int choice) = 0;

    // The controls.
    virtual void setGlobalMix (float value) = 0;
    virtual void setDeltaMode (bool on) = 0;
    virtual void setMutePersistence (bool on) = 0;
    virtual void setEngineMute (int engine, bool muted) = 0;
    virtual void setEngineSolo (int engine, bool on) = 0;
    virtual void setEngineOrder (const int* values, int count) = 0;
    virtual void resetEngineOrder() = 0;

    // Live performance (16 notes, 3 controllers; each clamped to 0..127).
    virtual void setLivePerformanceMode (bool on) = 0;
    virtual void setLiveMidiMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs) = 0;

    // The archive.
    virtual void loadRemnant (int index, const juce::String& expectedKey = {}) = 0;
    virtual void setRemnantFavourite (int index, bool favourite, const juce::String& expectedKey = {}) = 0;
    virtual void toggleRemnantFavourite (int index, const juce::String& expectedKey = {}) = 0;
    virtual void renameRemnant (int index, const juce::String& name, const juce::String& expectedKey = {}) = 0;
    virtual void setRemnantCollection (int index, const juce::String& collection, const juce::String& expectedKey = {}) = 0;
    virtual void deleteRemnant (int index, const juce::String& expectedKey = {}) = 0;
    // expectedKeys[k] belongs to indices[k]; pairs without a key are not checked.
    virtual void mergeRemnants (const std::vector<int>& indices, const std::vector<juce::String>& expectedKeys = {}) = 0;
    virtual void severRemnant (int index, const juce::String& expectedKey = {}) = 0;

    // Back (false) or forward (true) through the fragments fractured and not yet judged; refused
    // while a fracture would be.
    virtual void stepFractureHistory (bool forward) = 0;
    // The last deletion made here comes back.
    virtual void undoDeleteRemnant() = 0;

    // Remnants to and from files (".talvorremnants", or a whole archive file to import). Each
    // reports to the user through the notice.
    virtual void exportRemnants (const juce::StringArray& keys, const juce::File& file) = 0;
    virtual void importRemnantFile (const juce::File& file) = 0;
    virtual void importRemnantBytes (const juce::MemoryBlock& bytes) = 0;
    // A short message for the user from the window itself (a refused drop).
    virtual void postNotice (const juce::String& text) = 0;

    //==============================================================================================
    // Reads.
    virtual CycleState getCycleState() const = 0;
    virtual EngineSettings getCurrentSettings() const = 0;
    virtual bool isFromArchive() const = 0;
    virtual juce::String getRemnantName() const = 0;
    virtual bool getMorphMode() const = 0;
    virtual bool isMorphFragmentActive() const = 0;
    virtual int getKeeperBias() const = 0;
    virtual std::array<bool, numEngines> getEngineLocks() const = 0;
    virtual bool isFracturePending() const = 0;
    virtual int getFractureTiming() const = 0; // index into fractureTimingNames()

    struct HistoryState
    {
        int count = 0;
        int position = -1; // the sounding entry, -1 when none
        bool canBack = false, canForward = false;
    };
    virtual HistoryState getHistoryState() const = 0;
    struct UndoState
    {
        int count = 0;
        juce::String name; // of the remnant the next undo restores
    };
    virtual UndoState getUndoState() const = 0;
    // The latest short message for the user (an import's report, an export, a refused file); the
    // id grows with each, 0 before the first.
    struct Notice
    {
        int id = 0;
        juce::String text;
    };
    virtual Notice getNotice() const = 0;

    virtual float getGlobalMix() const = 0;
    virtual float getGlobalMixCeiling() const = 0;
    virtual bool getDeltaMode() const = 0;
    virtual bool getMutePersistence() const = 0;
    virtual int getSoloIndex() const = 0;
    virtual EngineOrder getEngineOrder() const = 0;
    virtual bool isEngineMuted (int engine) const = 0;

    virtual bool isLivePerformanceMode() const = 0;
    virtual float getLivePressure() const = 0;
    virtual std::array<std::int32_t, 16> getLiveMidiNotes() const = 0;
    virtual std::array<std::int32_t, 3> getLiveMidiCcs() const = 0;

    // The archive list and the current remnant's index from one moment, leaving the list out
    // (cheap) while its revision is still `knownRevision`.
    virtual ArchiveView getArchiveViewIfChanged (std::uint64_t knownRevision) const = 0;
    // Saves failing since when, and why.
    virtual SharedArchive::SaveFailure getArchiveSaveFailure() const = 0;

    // The host bypasses the plug-in or stopped calling it.
    virtual bool isHostBypassed() const = 0;
    // Looks again whether the host stopped calling; true when that changed.
    virtual bool updateStalledFlag() = 0;
};
} // namespace talvor
