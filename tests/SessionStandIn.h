/*
 * Gives the editor tests a TalvorSession whose commands are recorded as text lines in calls, in
 * the order they arrive. A test drives the window and then compares calls against the lines it
 * expects. Every query returns a fixed value that looks like an idle session with nothing loaded.
 * The exceptions are history, undo and notice, which are public fields a test sets before the
 * window reads them through their getters.
 */
#pragma once

#include "processor/TalvorSession.h"

#include <juce_core/juce_core.h>

namespace talvor::test
{
// A TalvorSession that only writes down what it is asked to do, one line per call: the window's
// side tested without an instance behind it.
struct SessionStandIn final : TalvorSession
{
    // Each line is the method name followed by its arguments, with single spaces between them and
    // booleans written as 0 or 1; for example, setEngineLock (2, true) records "setEngineLock 2
    // 1".
    juce::StringArray calls;

    void call (const juce::String& line) { calls.add (line); }
    // Joins the values with commas and no spaces, so {3, 1, 2} gives "3,1,2" and an empty vector
    // gives an empty string.
    static juce::String list (const std::vector<int>& v)
    {
        juce::StringArray parts;
        for (auto x : v)
            parts.add (juce::String (x));
        return parts.joinIntoString (",");
    }
    // Strings are joined as they are, with nothing quoted.
    static juce::String list (const std::vector<juce::String>& v)
    {
        juce::StringArray parts;
        for (auto& x : v)
            parts.add (x);
        return parts.joinIntoString (",");
    }

    void setEditorCallbacks (std::function<void()>, std::function<void (bool)>) override {}

    void triggerFracture() override { call ("triggerFracture"); }
    void triggerOffer() override { call ("triggerOffer"); }
    void pulseFractureParameter() override { call ("pulseFractureParameter"); }
    void pulseOfferParameter() override { call ("pulseOfferParameter"); }
    // The bool is cast to int so that the line holds 0 or 1.
    void setMorphMode (bool on) override { call ("setMorphMode " + juce::String ((int) on)); }
    void setEngineLock (int e, bool on) override { call ("setEngineLock " + juce::String (e) + " " + juce::String ((int) on)); }
    void setFractureTiming (int choice) override { call ("setFractureTiming " + juce::String (choice)); }

    void setGlobalMix (float v) override { call ("setGlobalMix " + juce::String (v)); }
    void setDeltaMode (bool on) override { call ("setDeltaMode " + juce::String ((int) on)); }
    void setMutePersistence (bool on) override { call ("setMutePersistence " + juce::String ((int) on)); }
    void setEngineMute (int e, bool m) override { call ("setEngineMute " + juce::String (e) + " " + juce::String ((int) m)); }
    void setEngineSolo (int e, bool on) override { call ("setEngineSolo " + juce::String (e) + " " + juce::String ((int) on)); }
    void setEngineOrder (const int* values, int count) override
    {
        // The values are copied from the pointer and count, so setEngineOrder with {2, 0, 1}
        // records "setEngineOrder 2,0,1".
        call ("setEngineOrder " + list (std::vector<int> (values, values + count)));
    }
    void resetEngineOrder() override { call ("resetEngineOrder"); }

    void setLivePerformanceMode (bool on) override { call ("setLivePerformanceMode " + juce::String ((int) on)); }
    void setLiveMidiMappings (const juce::Array<int>& notes, const juce::Array<int>& ccs) override
    {
        // Notes and CCs are recorded as two comma lists separated by a space.
        call ("setLiveMidiMappings " + list (std::vector<int> (notes.begin(), notes.end())) + " "
              + list (std::vector<int> (ccs.begin(), ccs.end())));
    }

    // The index and the key are both recorded, so a test can check which row the window meant and
    // which remnant it named.
    void loadRemnant (int i, const juce::String& k) override { call ("loadRemnant " + juce::String (i) + " " + k); }
    void setRemnantFavourite (int i, bool f, const juce::String& k) override
    {
        call ("setRemnantFavourite " + juce::String (i) + " " + juce::String ((int) f) + " " + k);
    }
    void toggleRemnantFavourite (int i, const juce::String& k) override { call ("toggleRemnantFavourite " + juce::String (i) + " " + k); }
    void renameRemnant (int i, const juce::String& n, const juce::String& k) override
    {
        // The name goes in unquoted, so a name containing spaces fills several space-separated
        // words of the line.
        call ("renameRemnant " + juce::String (i) + " " + n + " " + k);
    }
    void setRemnantCollection (int i, const juce::String& c, const juce::String& k) override
    {
        call ("setRemnantCollection " + juce::String (i) + " " + c + " " + k);
    }
    void deleteRemnant (int i, const juce::String& k) override { call ("deleteRemnant " + juce::String (i) + " " + k); }
    void mergeRemnants (const std::vector<int>& i, const std::vector<juce::String>& k) override
    {
        call ("mergeRemnants " + list (i) + " " + list (k));
    }
    void severRemnant (int i, const juce::String& k) override { call ("severRemnant " + juce::String (i) + " " + k); }

    // From here the queries return idle, default values that no command changes.
    CycleState getCycleState() const override { return CycleState::idle; }
    EngineSettings getCurrentSettings() const override { return {}; }
    bool isFromArchive() const override { return false; }
    juce::String getRemnantName() const override { return {}; }
    bool getMorphMode() const override { return false; }
    bool isMorphFragmentActive() const override { return false; }
    int getKeeperBias() const override { return 0; }
    void stepFractureHistory (bool forward) override { call ("stepFractureHistory " + juce::String ((int) forward)); }
    void undoDeleteRemnant() override { call ("undoDeleteRemnant"); }
    // Only the file name is recorded, not its folder, so expected lines do not depend on where a
    // temporary file lives.
    void exportRemnants (const juce::StringArray& keys, const juce::File& file) override
    {
        call ("exportRemnants " + keys.joinIntoString (",") + " " + file.getFileName());
    }
    void importRemnantFile (const juce::File& file) override { call ("importRemnantFile " + file.getFileName()); }
    // The bytes are recorded by their size alone.
    void importRemnantBytes (const juce::MemoryBlock& bytes) override { call ("importRemnantBytes " + juce::String ((int) bytes.getSize())); }
    void postNotice (const juce::String& text) override { call ("postNotice " + text); }
    // These three getters return copies of the public fields declared just below, which a test may
    // change between calls.
    HistoryState getHistoryState() const override { return history; }
    UndoState getUndoState() const override { return undo; }
    Notice getNotice() const override { return notice; }
    HistoryState history;
    UndoState undo;
    Notice notice;
    std::array<bool, numEngines> getEngineLocks() const override { return {}; }
    bool isFracturePending() const override { return false; }
    int getFractureTiming() const override { return 0; }
    // The global mix and its ceiling both report 100.
    float getGlobalMix() const override { return 100.0f; }
    float getGlobalMixCeiling() const override { return 100.0f; }
    bool getDeltaMode() const override { return false; }
    bool getMutePersistence() const override { return true; }
    int getSoloIndex() const override { return -1; }
    EngineOrder getEngineOrder() const override { return defaultEngineOrder; }
    bool isEngineMuted (int) const override { return false; }
    bool isLivePerformanceMode() const override { return false; }
    float getLivePressure() const override { return 0.0f; }
    std::array<std::int32_t, 16> getLiveMidiNotes() const override { return {}; }
    std::array<std::int32_t, 3> getLiveMidiCcs() const override { return {}; }
    // Returns an empty view whatever revision is passed.
    ArchiveView getArchiveViewIfChanged (std::uint64_t) const override { return {}; }
    SharedArchive::SaveFailure getArchiveSaveFailure() const override { return {}; }
    bool isHostBypassed() const override { return false; }
    // Always reports false.
    bool updateStalledFlag() override { return false; }
};
} // namespace talvor::test
