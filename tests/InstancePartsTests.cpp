// The parts of an instance on their own: the controls, the project-state codec, an instance with
// no plug-in around it, and the window's page actions against a stand-in session.

#include "ArchiveFixture.h"
#include "SessionStandIn.h"
#include "PluginEditor/PageActions.h"
#include "processor/ControlState.h"
#include "processor/HostStateCodec.h"
#include "processor/TalvorInstance.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
using Mutes = std::array<bool, numEngines>;

// Bundles what a ControlState needs. Members are built in declaration order, so the lock,
// parameters and notifications exist before state takes references to them.
struct Controls
{
    StateLock lock;
    HostParameters parameters; // no parameters: writes go nowhere, reads are 0
    Notifications notify;
    ControlState state { lock, parameters, notify };
};

// A solo saves the mutes beneath it. A second solo changes only the effective mutes, and clearing
// the solo gives back the saved set.
TEST (ControlState, ASoloKeepsTheMutesFromBeforeItAndGivesThemBack)
{
    Controls c;
    // The Locked calls below are made with the state lock held for the whole test.
    const ScopedStateLock sl (c.lock);
    auto& s = c.state;

    s.setMuteLocked (1, true);
    s.applySoloLocked (2, true);
    EXPECT_EQ (s.mutes(), (Mutes { true, true, false, true }));
    EXPECT_EQ (s.storedLocked().mutes, (Mutes { false, true, false, false })) << "a project keeps the mutes under the solo";

    // Switching the solo to engine 0 mutes the other three. Clearing it then restores the saved
    // set {false,true,false,false}, not anything from the first solo.
    s.applySoloLocked (0, true); // another solo keeps the first one's saved mutes
    EXPECT_EQ (s.mutes(), (Mutes { false, true, true, true }));
    s.applySoloLocked (-1, true);
    EXPECT_EQ (s.mutes(), (Mutes { false, true, false, false }));
    EXPECT_EQ (s.soloIndex(), -1);

    // A mute while a solo is on ends the solo first, then mutes.
    s.applySoloLocked (3, true);
    s.setMuteLocked (0, true);
    EXPECT_EQ (s.soloIndex(), -1);
    // Ending the solo restores the saved mute on engine 1, and the new mute then adds engine 0.
    EXPECT_EQ (s.mutes(), (Mutes { true, true, false, false }));
}

// The recalled ceiling is clamped to 0..100. A mix above the new ceiling is pulled down to it. A
// mix rises with the ceiling only after a remnant that lowered it: ceiling 60, mix 60 and recall
// 90 give 90 for both when lowered, while a mix of 40 with no lowering stays at 40.
TEST (ControlState, ARecalledCeilingLiftsTheMixOnlyAfterALoweredOne)
{
    struct Case
    {
        float ceiling, mix, recalled;
        bool previousLowered;
        float mixAfter, ceilingAfter;
    };
    const Case cases[] = {
        { 100.0f, 80.0f, 60.0f, false, 60.0f, 60.0f },  // a lower ceiling pulls the mix down
        { 60.0f, 60.0f, 90.0f, true, 90.0f, 90.0f },    // the last remnant lowered it: rise with it
        { 60.0f, 40.0f, 90.0f, false, 40.0f, 90.0f },   // the user's own lower mix stays
        { 60.0f, 60.0f, 60.0f, true, 60.0f, 60.0f },    // no rise
        { 100.0f, 80.0f, 150.0f, false, 80.0f, 100.0f }, // clamped to 100
        { 100.0f, 80.0f, -5.0f, true, 0.0f, 0.0f },      // clamped to 0
    };

    for (const auto& k : cases)
    {
        Controls c;
        const ScopedStateLock sl (c.lock);
        c.state.setMixCeilingLocked (k.ceiling, false);
        c.state.setMixLocked (k.mix);
        // Each case starts from a fresh Controls, so no ceiling or mix carries over between rows.
        c.state.recallCeilingLocked (k.recalled, k.previousLowered);
        EXPECT_EQ (c.state.mix(), k.mixAfter) << k.ceiling << " " << k.mix << " " << k.recalled;
        EXPECT_EQ (c.state.ceiling(), k.ceilingAfter) << k.ceiling << " " << k.mix << " " << k.recalled;
    }
}

//==================================================================================================
TEST (HostStateCodec, AProjectStateComesBackAsWritten)
{
    // Every control, the live mapping for all numNotes notes and two remnants, one with a max mix
    // of 70, are written.
    ProjectState written;
    written.controls.mutes = { true, false, true, false };
    written.controls.solo = 2;
    written.controls.persistence = false;
    written.controls.delta = true;
    written.controls.mix = 42.5f;
    written.controls.order = { 3, 1, 0, 2 };
    written.keeperBias = -7;
    written.live = true;
    for (int n = 0; n < LivePerformance::numNotes; ++n)
        written.liveNotes[(size_t) n] = 60 + n;
    written.liveControllers = { 10, 11, 12 };
    written.remnants = { makeRemnant ("first", 10), makeRemnant ("second", 20, 70) };

    juce::MemoryBlock block;
    writeProjectState (written, block);
    // parse only reads the block. applyTo then copies its values into a ProjectState, while the
    // remnants stay on the parsed object.
    auto stored = StoredProjectState::parse (block.getData(), block.getSize());
    ASSERT_TRUE (stored.has_value());

    ProjectState read; // defaults everywhere: each value must come from the blob
    stored->applyTo (read);
    EXPECT_EQ (read.controls.mutes, written.controls.mutes);
    EXPECT_EQ (read.controls.solo, 2);
    EXPECT_FALSE (read.controls.persistence);
    EXPECT_TRUE (read.controls.delta);
    EXPECT_EQ (read.controls.mix, 42.5f);
    EXPECT_EQ (read.controls.order, written.controls.order);
    EXPECT_EQ (read.keeperBias, -7);
    EXPECT_TRUE (read.live);
    EXPECT_EQ (read.liveNotes, written.liveNotes);
    EXPECT_EQ (read.liveControllers, written.liveControllers);
    ASSERT_EQ (stored->remnants.size(), 2u);
    EXPECT_EQ (stored->remnants[1].name, "second");
    EXPECT_EQ (stored->remnants[1].maxMix, 70.0f);
    // The first remnant is compared through stableKey rather than field by field.
    EXPECT_EQ (stableKey (stored->remnants[0]), stableKey (written.remnants[0]));
}

// Keys missing from the blob leave the target's values alone, except solo and engine order, which
// reset to none and the default order. liveMidiCc1 of 500 is clamped to 127.
TEST (HostStateCodec, KeysABlobLacksLeaveTheInstanceAsItIs)
{
    juce::ValueTree tree ("TalvorState");
    tree.setProperty ("deltaMode", true, nullptr);
    tree.setProperty ("liveMidiNote3", 99, nullptr);
    tree.setProperty ("liveMidiCc1", 500, nullptr); // out of range: clamped
    const auto block = bytesOf (tree);

    ProjectState current;
    current.controls.persistence = false;
    current.controls.mix = 30.0f;
    current.controls.solo = 1;
    current.controls.order = { 1, 0, 2, 3 };
    current.keeperBias = 5;
    current.liveNotes = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    current.liveControllers = { 20, 21, 22 };

    auto stored = StoredProjectState::parse (block.getData(), block.getSize());
    ASSERT_TRUE (stored.has_value());
    stored->applyTo (current);

    EXPECT_TRUE (current.controls.delta);
    EXPECT_FALSE (current.controls.persistence);
    EXPECT_EQ (current.controls.mix, 30.0f);
    EXPECT_EQ (current.keeperBias, 5);
    EXPECT_EQ (current.controls.solo, -1) << "a project without a solo has none";
    EXPECT_EQ (current.controls.order, defaultEngineOrder) << "nor a reordering";
    // Only note 3 comes from the blob; the other eleven notes keep their current values.
    EXPECT_EQ (current.liveNotes, (LivePerformance::Notes { 1, 2, 3, 99, 5, 6, 7, 8, 9, 10, 11, 12 }));
    EXPECT_EQ (current.liveControllers, (LivePerformance::Controllers { 20, 127, 22 }));
    EXPECT_TRUE (stored->remnants.empty());
}

// parse refuses a null pointer even with a nonzero size, a zero size, and 4096 random bytes.
TEST (HostStateCodec, WhatIsNotAStateIsRefused)
{
    juce::Random random (11);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    EXPECT_FALSE (StoredProjectState::parse (nullptr, 100).has_value());
    EXPECT_FALSE (StoredProjectState::parse (noise.getData(), 0).has_value());
    EXPECT_FALSE (StoredProjectState::parse (noise.getData(), noise.getSize()).has_value());
}

//==================================================================================================
TEST (TalvorInstance, PlaysAndKeepsItsStateWithNoPlugInAroundIt)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());

    // With nullptr as the first argument the instance has no plug-in around it, and it stores its
    // archive through the given files.
    TalvorInstance a (nullptr, std::make_unique<ArchiveStorage> (files));
    a.setRandomSeed (5);
    // With seed 5, the fracture moves the cycle to liminal and yields valid current settings.
    a.triggerFracture();
    EXPECT_EQ (a.getCycleState(), CycleState::liminal);
    EXPECT_TRUE (a.getCurrentSettings().valid);
    a.setGlobalMix (55.0f);
    a.setEngineSolo (1, true);
    a.setLiveMidiMappings ({ 60 }, { 20 });

    juce::MemoryBlock block;
    a.getState (block);

    // b shares a's archive files and takes its controls only from the block.
    TalvorInstance b (nullptr, std::make_unique<ArchiveStorage> (files));
    b.setState (block.getData(), (int) block.getSize());
    EXPECT_EQ (b.getGlobalMix(), 55.0f);
    EXPECT_EQ (b.getSoloIndex(), 1);
    EXPECT_EQ (b.getLiveMidiNotes()[0], 60);
    EXPECT_EQ (b.getLiveMidiCcs()[0], 20);
}

//==================================================================================================
struct NoTarget final : PageActionTarget
{
    // Every target callback does nothing, so only the calls that reach the session are recorded.
    void setUiScale (int, int) override {}
    void openExternalUrl (const juce::String&) override {}
    void chooseExportFile (const juce::StringArray&) override {}
    void chooseImportFile() override {}
    void receiveDroppedChunk (const DroppedChunk&) override {}
};

TEST (PageActions, ReachTheSessionAsTheseCalls)
{
    struct Case
    {
        const char* payload;
        const char* calls; // joined with "; "
    };
    const Case cases[] = {
        { R"({"action":"fracture"})", "pulseFractureParameter; triggerFracture" },
        { R"({"action":"offer"})", "pulseOfferParameter; triggerOffer" },
        { R"({"action":"setEngineMute","index":2,"muted":true})", "setEngineMute 2 1" },
        { R"({"action":"setEngineMute","index":4,"muted":true})", "" },
        { R"({"action":"setEngineSolo","index":-1,"soloed":true})", "" },
        { R"({"action":"setEngineOrder","order":[3,2,1,0]})", "setEngineOrder 3,2,1,0" },
        { R"({"action":"deleteRemnant","index":3,"key":"k3"})", "deleteRemnant 3 k3" },
        { R"({"action":"renameRemnant","index":1,"name":"Low Tide","key":"k1"})", "renameRemnant 1 Low Tide k1" },
        { R"({"action":"mergeRemnants","indices":[1,4],"keys":["a","b"]})", "mergeRemnants 1,4 a,b" },
        { R"({"action":"setGlobalMix","value":1e9})", "setGlobalMix 1e+06" },
        { R"({"action":"setLiveMidiMappings","notes":[60,61],"ccs":[7]})", "setLiveMidiMappings 60,61 7" },
        { R"({"action":"noSuchAction","index":1})", "" },
    };

    for (const auto& c : cases)
    {
        SessionStandIn session;
        NoTarget target;
        handlePageAction (session, juce::JSON::parse (c.payload), target);
        // The calls are compared as one joined string, so both their order and their count matter.
        EXPECT_EQ (session.calls.joinIntoString ("; "), juce::String (c.calls)) << c.payload;
    }
}
} // namespace
} // namespace talvor::test
