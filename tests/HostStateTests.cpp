/*
 * Drives the processor's host-state save and restore from end to end. Each test builds a state
 * block, either with stateOf or as a hand-made ValueTree turned into bytes, and feeds it back
 * through setStateInformation. It then checks both the live instance and the archive file on disk.
 * The tests pin down several rules: the property order of the saved tree, how a project's remnants
 * merge into a local archive, the clamping and keeping of control values, solo restoration, legacy
 * ceilings, and survival of damaged input. Fixtures own temporary archive files, and CycleFixture
 * can reset its processor and create a new one, so a test can write the file before any instance
 * reads it.
 */
#include "ArchiveFixture.h"
#include "RemnantNames.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// Feeds a saved block back the way a host would, casting the size to the int that
// setStateInformation takes.
void restore (TalvorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A remnant whose keeperSeal no longer matches its erosion_drive must load as invalid, and its
// stored seal must survive every rewrite of the archive: a save after another edit, a fresh
// instance, and a project restored on another machine.
TEST (HostState, ATamperedRemnantStaysInvalidWhereverItGoes)
{
    // Written by this version, then edited by hand: the seal no longer matches the drive.
    auto tampered = createRemnantTree (makeRemnant ("tampered", 40));
    // Captured before the edit, so every later file can be compared with the seal exactly as it
    // was first written.
    const auto seal = tampered["keeperSeal"].toString();
    // Changing erosion_drive after the seal was computed leaves the seal stale.
    tampered.setProperty ("erosion_drive", 41.0, nullptr);
    juce::ValueTree root ("Archive");
    root.appendChild (tampered, nullptr);
    root.appendChild (createRemnantTree (makeRemnant ("other", 20)), nullptr);

    CycleFixture f;
    // The processor is destroyed first, so the archive file is replaced before any instance reads
    // it. create then builds one that loads the hand-written file.
    f.processor.reset();
    const auto bytes = bytesOf (root);
    ASSERT_TRUE (f.files.archive.replaceWithData (bytes.getData(), bytes.getSize()));
    f.create (1);

    const auto isInvalid = [&] (const std::vector<Remnant>& archive)
    {
        // Only index 0 is checked: the tampered remnant was appended first, so the load order must
        // keep it there.
        return ! archive.empty() && archive[0].name == "tampered" && archive[0].invalid;
    };
    // Reads the raw seal of the file's first child straight from the ValueTree, not through the
    // remnant loader, to show the bytes went back unchanged.
    const auto sealInFile = [] (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return parseValueTreeBytes (data.getData(), data.getSize()).getChild (0)["keeperSeal"].toString();
    };
    ASSERT_TRUE (isInvalid (f.processor->instance().getArchive().snapshot()));

    // An edit of another remnant saves the whole archive: the seal goes back as it was read.
    f.processor->instance().renameRemnant (1, "other renamed");
    EXPECT_TRUE (isInvalid (readArchiveFile (f.files.archive)->remnants));
    EXPECT_EQ (sealInFile (f.files.archive), seal);
    f.processor->instance().loadRemnant (0);
    // Loading an invalid remnant is refused, so the current index stays at -1.
    EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), -1) << "never recalled";

    f.create (1); // a fresh instance
    EXPECT_TRUE (isInvalid (f.processor->instance().getArchive().snapshot()));

    // Into a project, and from there to a machine with an empty archive folder.
    const auto state = stateOf (*f.processor);
    // This fixture has its own empty archive folder, so everything it learns comes from the
    // project block.
    CycleFixture elsewhere;
    restore (*elsewhere.processor, state);
    EXPECT_TRUE (isInvalid (elsewhere.processor->instance().getArchive().snapshot()));
    // The restore also writes the remnant into the new machine's archive file, still invalid and
    // with the seal untouched.
    EXPECT_TRUE (isInvalid (readArchiveFile (elsewhere.files.archive)->remnants));
    EXPECT_EQ (sealInFile (elsewhere.files.archive), seal);
}

TEST (HostState, WritesThePropertiesInOrderWithTheArchiveAsFirstChild)
{
    // One mute, a reversed order and one live mapping are set, so the saved values can be checked
    // by type as well as by name.
    ArchiveFixture f ({ makeRemnant ("a", 10) });
    auto& p = *f.processor;
    p.instance().setEngineMute (1, true);
    const int order[] { 3, 2, 1, 0 };
    p.instance().setEngineOrder (order, 4);
    p.instance().setLiveMidiMappings ({ 60 }, { 7 });

    const auto block = stateOf (p);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.hasType ("TalvorState"));

    juce::StringArray expected { "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted", "engineSoloIndex",
                                 "mutePersistence", "deltaMode", "globalMix", "globalMixCeiling", "keeperBias",
                                 "engineOrder", "livePerformanceMode" };
    // There are twelve control keys, then notes 0 to 11, controllers 0 to 2, notes 12 to 15 and
    // the two lock keys: 12 + 12 + 3 + 4 + 2 = 33 properties.
    for (int n = 0; n < 12; ++n)
        expected.add ("liveMidiNote" + juce::String (n));
    for (int n = 0; n < 3; ++n)
        expected.add ("liveMidiCc" + juce::String (n));
    // Keys that came later follow the older ones, so older builds read what they know.
    for (int n = 12; n < 16; ++n)
        expected.add ("liveMidiNote" + juce::String (n));
    expected.addArray ({ "engineLocks", "lockedSettings" });
    // Names are compared by index, so a reordering fails even when the set of keys is unchanged.
    ASSERT_EQ (tree.getNumProperties(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), expected[i]);

    // Muting engine 1 appears as scatterMuted, the second mute key, stored as a bool rather than a
    // number.
    EXPECT_TRUE (tree["scatterMuted"].isBool());
    EXPECT_TRUE ((bool) tree["scatterMuted"]);
    EXPECT_TRUE (tree["globalMix"].isDouble());
    // The order is saved as a comma-joined string.
    EXPECT_EQ (tree["engineOrder"].toString(), "3,2,1,0");
    EXPECT_EQ ((int) tree["liveMidiNote0"], 60);
    EXPECT_EQ ((int) tree["liveMidiCc0"], 7);
    // The archive first, then the fracture history, which older builds never look up.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_TRUE (tree.getChild (0).hasType ("Archive"));
    // The single child is the one remnant the fixture started with.
    EXPECT_EQ (tree.getChild (0).getNumChildren(), 1);
    EXPECT_TRUE (tree.getChild (1).hasType ("FractureHistory"));
}

// A project carries its remnants and controls to a machine with an empty archive. The restore must
// rebuild the in-memory archive and the archive file, and push each control into its host
// parameter too.
TEST (HostState, TravelsToAFreshMachineWithTheSameRemnantsInOrder)
{
    ArchiveFixture source ({ makeRemnant ("first", 10), makeRemnant ("second", 20, 70, fates::scarred), makeRemnant ("third", 30) });
    auto& s = *source.processor;
    s.instance().setDeltaMode (true);
    s.instance().setMutePersistence (false);
    s.instance().setGlobalMix (42.0f);
    s.instance().setEngineMute (2, true);
    const auto block = stateOf (s);

    CycleFixture fresh; // an empty archive folder
    auto& p = *fresh.processor;
    restore (p, block);

    EXPECT_EQ (namesOf (p.instance().getArchive().snapshot()), (juce::StringArray { "first", "second", "third" }));
    const auto onDisk = readArchiveFile (fresh.files.archive);
    ASSERT_TRUE (onDisk.has_value()) << "the restore writes the machine's archive file";
    EXPECT_EQ (namesOf (onDisk->remnants), (juce::StringArray { "first", "second", "third" }));
    // The second remnant was made with a max mix of 70, and that value must reach the file.
    EXPECT_FLOAT_EQ (onDisk->remnants[1].maxMix, 70.0f);

    EXPECT_TRUE (p.instance().getDeltaMode());
    EXPECT_FALSE (p.instance().getMutePersistence());
    // Each control is checked both in the instance and in its host parameter, because the restore
    // has to update both.
    EXPECT_FALSE (p.instance().getHostParameters().mutePersistence->get());
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 42.0f);
    EXPECT_NEAR (p.instance().getHostParameters().globalMix->get(), 42.0f, 0.01f);
    EXPECT_TRUE (p.instance().isEngineMuted (2));
    EXPECT_TRUE (p.instance().getHostParameters().bypass[(size_t) (2)]->get());
    EXPECT_EQ (p.instance().getCycleState(), CycleState::idle) << "no settings or cycle state travel";

    // A second restore of the same project adds nothing.
    restore (p, block);
    // Remnants already present are matched rather than appended, so the count stays at 3.
    EXPECT_EQ (p.instance().getArchive().snapshot().size(), 3u);
}

// When a project remnant matches a local one, the result takes the lower max mix and the harsher
// fate, with extinct over scarred. For example, local intact at 80 and project scarred at 90 give
// scarred at 80.
TEST (HostState, MatchingRemnantsOnlyGetStronger)
{
    struct Case { const char* what; float localMax; juce::String localFate; float projectMax; juce::String projectFate; float max; juce::String fate; };
    for (const auto& c : { Case { "project extinct", 100, {}, 0, fates::extinct, 0, fates::extinct },
                           Case { "local extinct", 0, fates::extinct, 100, {}, 0, fates::extinct },
                           Case { "scar over intact", 80, {}, 90, fates::scarred, 80, fates::scarred },
                           Case { "scar under extinct", 0, fates::extinct, 50, fates::scarred, 0, fates::extinct } })
    {
        ArchiveFixture local ({ makeRemnant ("twin", 10, c.localMax, c.localFate) });
        ArchiveFixture project ({ makeRemnant ("twin", 10, c.projectMax, c.projectFate) });
        // The project's state is written by its own fixture and restored into the local one, where
        // both hold a remnant named twin.
        restore (*local.processor, stateOf (*project.processor));

        const auto archive = local.processor->instance().getArchive().snapshot();
        ASSERT_EQ (archive.size(), 1u) << c.what;
        EXPECT_FLOAT_EQ (archive[0].maxMix, c.max) << c.what;
        EXPECT_EQ (archive[0].fate, c.fate) << c.what;
    }
}

// The two remnants share the second makeRemnant argument but differ in name. They are not merged:
// the project's remnant is appended after the local one.
TEST (HostState, ARenamedTwinIsAddedAsASecondRemnant)
{
    ArchiveFixture local ({ makeRemnant ("renamed", 10) });
    ArchiveFixture project ({ makeRemnant ("original", 10) });
    restore (*local.processor, stateOf (*project.processor));
    EXPECT_EQ (namesOf (local.processor->instance().getArchive().snapshot()), (juce::StringArray { "renamed", "original" }));
}

// A state with an empty Archive child clears nothing. It makes the instance reread the archive
// file, picking up b written behind its back, while still applying the state's controls.
TEST (HostState, AStateWithoutRemnantsReloadsTheArchiveFiles)
{
    ArchiveFixture f ({ makeRemnant ("a", 10) });
    // Another writer changed the file since this instance read it.
    saveArchiveFile (f.files, { makeRemnant ("a", 10), makeRemnant ("b", 20) });

    juce::ValueTree state ("TalvorState");
    state.setProperty ("deltaMode", true, nullptr);
    state.appendChild (juce::ValueTree ("Archive"), nullptr);
    restore (*f.processor, bytesOf (state));
    EXPECT_EQ (namesOf (f.processor->instance().getArchive().snapshot()), (juce::StringArray { "a", "b" }));
    EXPECT_TRUE (f.processor->instance().getDeltaMode());
}

// The mutes are applied before the solo, so solo 2 mutes the other three engines even though every
// mute key is false. On save, the mutes written are the ones under the solo, all false, not the
// solo's effective mutes.
TEST (HostState, SoloIsRestoredLastAndSavedAsTheMutesBeforeIt)
{
    CycleFixture f;
    auto& p = *f.processor;
    juce::ValueTree state ("TalvorState");
    for (auto* key : { "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted" })
        state.setProperty (key, false, nullptr);
    state.setProperty ("engineSoloIndex", 2, nullptr);
    restore (p, bytesOf (state));

    EXPECT_EQ (p.instance().getSoloIndex(), 2);
    EXPECT_TRUE (p.instance().getHostParameters().solo[(size_t) (2)]->get());
    EXPECT_TRUE (p.instance().isEngineMuted (0) && p.instance().isEngineMuted (1) && ! p.instance().isEngineMuted (2) && p.instance().isEngineMuted (3));

    const auto block = stateOf (p);
    const auto saved = juce::ValueTree::readFromData (block.getData(), block.getSize());
    for (auto* key : { "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted" })
        EXPECT_FALSE ((bool) saved[key]) << key;
    EXPECT_EQ ((int) saved["engineSoloIndex"], 2);
}

// Note 200 clamps to 127, controller -5 to 0 and mix 150 to 100, and solo 9 lies past the last
// engine, so there is no solo. Keys absent from the state keep their current values.
TEST (HostState, OutOfRangeValuesAreClampedAndMissingOnesKept)
{
    CycleFixture f;
    auto& p = *f.processor;
    p.instance().setEngineMute (0, true);

    juce::ValueTree state ("SomethingElse"); // the type is not checked
    state.setProperty ("liveMidiNote3", 200, nullptr);
    state.setProperty ("liveMidiCc1", -5, nullptr);
    state.setProperty ("globalMix", 150.0, nullptr);
    state.setProperty ("globalMixCeiling", 20.0, nullptr);
    state.setProperty ("engineSoloIndex", 9, nullptr);
    state.setProperty ("keeperBias", 1.0e300, nullptr);
    state.setProperty ("engineOrder", "2,2,x", nullptr);
    restore (p, bytesOf (state));

    EXPECT_EQ (p.instance().getLiveMidiNotes()[3], 127);
    // Note 0 keeps 36 because the state has no liveMidiNote0 key.
    EXPECT_EQ (p.instance().getLiveMidiNotes()[0], 36);
    EXPECT_EQ (p.instance().getLiveMidiCcs()[1], 0);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMix(), 100.0f);
    EXPECT_FLOAT_EQ (p.instance().getGlobalMixCeiling(), 100.0f);
    EXPECT_EQ (p.instance().getSoloIndex(), -1);
    EXPECT_TRUE (p.instance().isEngineMuted (0)) << "a missing mute keeps the current one";
    EXPECT_GE (p.instance().getKeeperBias(), 3);
    // An invalid order string goes through the same parser the test calls, whatever that yields.
    EXPECT_EQ (p.instance().getEngineOrder(), parseEngineOrder ("2,2,x"));
}

// Legacy projects kept the ceiling on the Archive node and had no per-remnant maxMix. On restore,
// the ceiling of 40 becomes the scarred remnant's max mix, while the intact one gets 100.
TEST (HostState, ALegacyProjectCeilingCapsItsScarredRemnants)
{
    CycleFixture f;
    auto scarred = makeRemnant ("scar", 10, 100, fates::scarred);
    auto intact = makeRemnant ("whole", 20);
    auto archive = createArchiveTree ({ scarred, intact });
    archive.setProperty ("globalMixCeiling", 40.0, nullptr);
    // Stripping maxMix from every child rebuilds that older shape.
    for (auto child : archive)
        child.removeProperty ("maxMix", nullptr);
    juce::ValueTree state ("TalvorState");
    state.appendChild (archive, nullptr);
    restore (*f.processor, bytesOf (state));

    const auto restored = f.processor->instance().getArchive().snapshot();
    ASSERT_EQ (restored.size(), 2u);
    EXPECT_FLOAT_EQ (restored[0].maxMix, 40.0f);
    EXPECT_FLOAT_EQ (restored[1].maxMix, 100.0f);
}

// Garbage, truncated and bit-flipped states: nothing crashes and no local remnant is lost.
TEST (HostState, DamagedStatesNeverCostALocalRemnant)
{
    ArchiveFixture project ({ makeRemnant ("p1", 11), makeRemnant ("p2", 12) });
    const auto good = stateOf (*project.processor);

    // Every damaged block is applied to this one processor, and after each attempt its two local
    // remnants must still be in memory and in the archive file.
    ArchiveFixture f ({ makeRemnant ("mine", 1), makeRemnant ("also mine", 2) });
    auto& p = *f.processor;
    const auto check = [&] (const char* what)
    {
        const auto names = namesOf (p.instance().getArchive().snapshot());
        ASSERT_TRUE (names.contains ("mine") && names.contains ("also mine")) << what;
        const auto onDisk = readArchiveFile (f.files.archive);
        ASSERT_TRUE (onDisk.has_value()) << what;
        EXPECT_TRUE (namesOf (onDisk->remnants).contains ("mine")) << what;
    };

    // A null pointer and a negative size must both be ignored.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (good.getData(), -1);
    check ("empty");

    // A fixed seed makes the noise and bit flips the same on every run.
    juce::Random random (5);
    for (int size : { 1, 7, 64, 4096 })
    {
        juce::MemoryBlock noise ((size_t) size);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        restore (p, noise);
        check ("noise");
    }
    // Cuts start at 0, the empty prefix, and step by 97 bytes across the whole good block.
    for (size_t cut = 0; cut < good.getSize(); cut += 97)
    {
        p.setStateInformation (good.getData(), (int) cut);
        check ("truncated");
    }
    for (int flip = 0; flip < 300; ++flip)
    {
        juce::MemoryBlock damaged (good);
        const auto at = (size_t) random.nextInt ((int) damaged.getSize());
        // A single random bit at a random byte of a fresh copy is flipped, so each case is a
        // one-bit error on the good state.
        static_cast<std::uint8_t*> (damaged.getData())[at] ^= (std::uint8_t) (1 << random.nextInt (8));
        restore (p, damaged);
        check ("bit flip");
    }
}
} // namespace
} // namespace talvor::test
