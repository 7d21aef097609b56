/*
 * Tests per-engine locks on the processor instance. A locked engine keeps the level and parameters
 * it had when it was locked, through fractures and morphs. Each unlocked engine gets exactly the
 * values that a generator with the same seed predicts when replayed with replayFractureDraw. The
 * tests also check when a lock may be set, that a preserved remnant stores the fragment as it
 * sounded, that project state restores locks and their settings and rejects malformed lists, and
 * that live MIDI notes toggle locks. engineValues and isOwnValue pick out one engine's entries so
 * comparisons can take them out or look at them alone.
 */
#include "ArchiveFixture.h"
#include "processor/HostStateCodec.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvor::test
{
namespace
{
// The values that belong to one engine: its level and its parameters.
std::vector<float> engineValues (const EngineSettings& s, int engine)
{
    // The engine's level sits at index engine, ahead of its parameter block; the range gives the
    // block's first index and count.
    const auto range = engineParameterRange (engine);
    // The level comes first, then the parameters, so two results compare element by element in the
    // same order.
    std::vector<float> v { s.values()[engine] };
    v.insert (v.end(), s.values() + range.first, s.values() + range.first + range.count);
    return v;
}

// True for the engine's level index and for every index inside its parameter block: these are
// exactly the entries a lock holds back, so the comparisons against an unlocked draw skip them.
bool isOwnValue (int index, int engine)
{
    const auto range = engineParameterRange (engine);
    return index == engine || (index >= range.first && index < range.first + range.count);
}

// A locked engine keeps what it had when locked through 20 fractures; every other engine gets
// exactly the draw it would get without the lock (the locked engine's values are drawn and
// discarded, so the generator stays in step).
TEST (EngineLocks, ALockedEngineKeepsItsSettingsAndTheOthersDrawAsWithoutLocks)
{
    // Each engine gets its own fresh fixture and a reference generator on the same seed, so the
    // instance and the replay start in step.
    for (int locked = 0; locked < numEngines; ++locked)
    {
        CycleFixture f (77);
        auto& instance = f.processor->instance();
        juce::Random reference (77);

        // A fracture comes first because a lock needs a sounding fragment; the replay consumes the
        // same draw so the reference stays aligned.
        instance.triggerFracture();
        replayFractureDraw (reference);
        // Taken before locking: this is what the locked engine must still hold after every later
        // fracture.
        const auto atLock = instance.getCurrentSettings();
        instance.setEngineLock (locked, true);
        ASSERT_TRUE (instance.getEngineLocks()[(size_t) locked]);

        for (int n = 0; n < 20; ++n)
        {
            instance.triggerFracture();
            // Replayed on every fracture, locked engine included, because the instance draws its
            // values too and then discards them.
            const auto draw = replayFractureDraw (reference);
            const auto s = instance.getCurrentSettings();
            SCOPED_TRACE ("engine " + std::to_string (locked) + ", fracture " + std::to_string (n));
            EXPECT_EQ (engineValues (s, locked), engineValues (atLock, locked));

            // The replay fills only parameter positions; computeLevels fills the level entries
            // from them, so the loop below also checks the levels of unlocked engines.
            EngineSettings drawn;
            std::copy (std::begin (draw.values), std::end (draw.values), drawn.values());
            computeLevels (drawn);
            for (int i = 0; i < EngineSettings::numValues; ++i)
            {
                if (isOwnValue (i, locked))
                    continue;
                EXPECT_EQ (s.values()[i], drawn.values()[i]) << "value " << i;
            }
        }

        // Released, the next fracture draws every engine again.
        instance.setEngineLock (locked, false);
        instance.triggerFracture();
        const auto draw = replayFractureDraw (reference);
        const auto s = instance.getCurrentSettings();
        // Starts at 4 because the replay leaves the level entries at zero; every drawn parameter,
        // including those of the engine just released, must match.
        for (int i = 4; i < EngineSettings::numValues; ++i)
            EXPECT_EQ (s.values()[i], draw.values[i]) << "value " << i;
    }
}

TEST (EngineLocks, LockingNeedsASoundingFragmentAndReleasingAlwaysWorks)
{
    CycleFixture f;
    auto& instance = f.processor->instance();
    int changes = 0;
    // Counts state notifications, so a refused or ignored lock request shows up as no change.
    instance.getNotifications().onStateChanged = [&] { ++changes; };

    // No fracture has happened yet, so the request is refused and nothing is notified.
    instance.setEngineLock (0, true); // idle: nothing sounds
    EXPECT_FALSE (instance.getEngineLocks()[0]);
    EXPECT_EQ (changes, 0);

    instance.triggerFracture();
    changes = 0;
    instance.setEngineLock (0, true);
    // Engine indices -1 and 4 are outside the four engines and are ignored, so only engine 0's
    // lock counts as a change.
    instance.setEngineLock (-1, true);
    instance.setEngineLock (4, true);
    EXPECT_EQ (instance.getEngineLocks(), (std::array<bool, 4> { true, false, false, false }));
    EXPECT_EQ (changes, 1);

    // Once the fragment is offered the keeper decides and nothing sounds: new locks are refused,
    // but releasing engine 0 still takes effect.
    instance.triggerOffer(); // the keeper decides: nothing sounds
    instance.setEngineLock (1, true);
    EXPECT_FALSE (instance.getEngineLocks()[1]);
    instance.setEngineLock (0, false);
    EXPECT_FALSE (instance.getEngineLocks()[0]);
}

// A morph blends the unlocked engines with the remnant; the locked one stays as captured. The
// remnant itself is recalled as stored, locks or not.
TEST (EngineLocks, MorphsBlendOnlyUnlockedEnginesAndRecallsPlayAsStored)
{
    // Setting each parameter to i * 3 (index 10 holds 30) makes every stored value differ from a
    // typical draw, so a blend is easy to tell from either side.
    auto source = makeRemnant ("src", 40.0f);
    for (int i = 4; i < EngineSettings::numValues; ++i)
        source.settings.values()[i] = (float) (i * 3);
    computeLevels (source.settings);
    ArchiveFixture f ({ source }, 5);
    auto& instance = f.processor->instance();

    instance.triggerFracture();
    const auto captured = instance.getCurrentSettings();
    instance.setEngineLock (veilEngine, true);

    // A recall restores all values, veil's included, even though veil is locked.
    instance.loadRemnant (0);
    const auto recalled = instance.getCurrentSettings();
    for (int i = 0; i < EngineSettings::numValues; ++i)
        EXPECT_EQ (recalled.values()[i], source.settings.values()[i]) << "value " << i;

    // Seeded like the fixture and moved past the first fracture; the check below relies on the
    // remnant load drawing nothing.
    juce::Random reference (5);
    replayFractureDraw (reference); // the first fracture
    instance.setMorphMode (true);
    instance.triggerFracture();
    ASSERT_TRUE (instance.isMorphFragmentActive());
    const auto draw = replayFractureDraw (reference);
    const auto m = instance.getCurrentSettings();

    EXPECT_EQ (engineValues (m, veilEngine), engineValues (captured, veilEngine));
    for (int i = 4; i < EngineSettings::numValues; ++i)
    {
        if (isOwnValue (i, veilEngine))
            continue;
        // Each unlocked value is the mean of the fresh draw and the stored one, limited to 0..100:
        // a draw of 50 at index 10, where 30 is stored, gives 40.
        EXPECT_EQ (m.values()[i], juce::jlimit (0.0f, 100.0f, (draw.values[i] + source.settings.values()[i]) / 2.0f)) << "value " << i;
    }
}

// The keeper judges the whole fragment: a preserved remnant stores the locked engine too.
TEST (EngineLocks, APreservedRemnantStoresTheLockedEngineAsItSounded)
{
    // Tries seeds until one preserves the first offer; every seed gets a fresh fixture so no
    // earlier archive or lock carries over.
    for (juce::int64 seed = 1; seed < 40; ++seed)
    {
        CycleFixture f (seed);
        auto& instance = f.processor->instance();
        instance.triggerFracture();
        instance.setEngineLock (mirrorEngine, true);
        // The second fracture sounds with mirror held at its first-fracture values; the whole
        // fragment, held part included, is what gets offered.
        instance.triggerFracture();
        const auto offered = instance.getCurrentSettings();
        bool preserved = false;
        instance.getNotifications().onKeeperDecision = [&] (bool p) { preserved = p; };
        instance.triggerOffer();
        // Moves the manual clock on and drains notifications, so the keeper's decision is
        // delivered through onKeeperDecision.
        f.advance (2600);
        if (! preserved)
            continue;

        // The newly preserved remnant is read from slot 0 and must match the offered fragment
        // value for value, locked engine included.
        const auto kept = instance.getArchive().snapshot().at (0).settings;
        for (int i = 0; i < EngineSettings::numValues; ++i)
            EXPECT_EQ (kept.values()[i], offered.values()[i]) << "value " << i;
        EXPECT_TRUE (instance.getEngineLocks()[mirrorEngine]); // the lock outlives the verdict
        return;
    }
    FAIL() << "no seed below 40 preserved the first offer";
}

//==================================================================================================
// The state with its tree edited.
juce::MemoryBlock edited (const juce::MemoryBlock& state, const std::function<void (juce::ValueTree&)>& edit)
{
    // Decodes the saved state into a tree, applies the edit, and re-encodes it, so each case
    // changes only the properties it touches.
    auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    edit (tree);
    return bytesOf (tree);
}

TEST (EngineLocks, TheProjectKeepsTheLocksAndTheirSettings)
{
    CycleFixture a (21);
    a.processor->instance().triggerFracture();
    const auto captured = a.processor->instance().getCurrentSettings();
    a.processor->instance().setEngineLock (scatterEngine, true);
    const auto state = stateOf (*a.processor);

    // A different seed shows that scatter's values come from the stored locked settings and not
    // from the generator.
    CycleFixture b (99);
    b.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (b.processor->instance().getEngineLocks(), (std::array<bool, 4> { false, true, false, false }));
    b.processor->instance().triggerFracture();
    EXPECT_EQ (engineValues (b.processor->instance().getCurrentSettings(), scatterEngine), engineValues (captured, scatterEngine));

    // Older states (no keys) and damaged ones restore no locks; values beyond 0..100 are limited.
    juce::String settings100;
    // A list of the full expected length in which every entry, 500, is beyond the 0..100 range.
    for (int i = 0; i < EngineSettings::numValues; ++i)
        settings100 << (i > 0 ? "," : "") << "500";
    auto set = [] (const char* key, const juce::String& value) { return [=] (juce::ValueTree& t) { t.setProperty (key, value, nullptr); }; };
    // The list without its first entry, so putting one bad token in front keeps the count right.
    const auto tail = settings100.fromFirstOccurrenceOf (",", false, false);
    struct Case { const char* what; std::function<void (juce::ValueTree&)> edit; bool locked; };
    // Only the full-length list of finite numbers restores the lock; a wrong count, a non-number,
    // infinity or an enormous text each leave it off.
    const Case cases[] {
        { "no keys", [] (juce::ValueTree& t) { t.removeProperty ("engineLocks", nullptr); t.removeProperty ("lockedSettings", nullptr); }, false },
        { "three lock flags", set ("engineLocks", "0,1,0"), false },
        { "25 settings", set ("lockedSettings", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25"), false },
        { "not a number", set ("lockedSettings", "x," + tail), false },
        { "infinity", set ("lockedSettings", "1e999," + tail), false },
        { "a huge text", set ("lockedSettings", juce::String::repeatedString ("9", 1 << 20)), false },
        { "out of range", set ("lockedSettings", settings100), true },
    };
    for (const auto& c : cases)
    {
        // A fresh fixture for each case, so no lock restored by an earlier case carries over.
        CycleFixture d (5);
        const auto changed = edited (state, c.edit);
        d.processor->setStateInformation (changed.getData(), (int) changed.getSize());
        EXPECT_EQ (d.processor->instance().getEngineLocks()[scatterEngine], c.locked) << c.what;
        if (c.locked)
        {
            // Every stored 500 is limited to 100, the level included.
            d.processor->instance().triggerFracture();
            for (const float v : engineValues (d.processor->instance().getCurrentSettings(), scatterEngine))
                EXPECT_EQ (v, 100.0f) << c.what;
        }
    }
}

// Live mode: notes 44 to 47 toggle the four locks.
TEST (EngineLocks, LiveNotesToggleTheLocks)
{
    CycleFixture f;
    auto& instance = f.processor->instance();
    instance.setLivePerformanceMode (true);
    // Live mode plus a sounding fragment, which locking needs.
    instance.triggerFracture();

    // One block of noise with a note-on at sample 0 and its note-off at sample 10.
    auto play = [&] (int note)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, 1);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);
        f.processor->processBlock (buffer, midi);
    };
    // Notes 44 to 47 map to engines 0 to 3: 46 locks engine 2, then 44 locks engine 0 and a second
    // 46 releases engine 2.
    play (46);
    EXPECT_EQ (instance.getEngineLocks(), (std::array<bool, 4> { false, false, true, false }));
    play (44);
    play (46);
    EXPECT_EQ (instance.getEngineLocks(), (std::array<bool, 4> { true, false, false, false }));

    // Remapped like the other roles; a page sending twelve notes keeps the lock notes.
    instance.setLiveMidiMappings ({ 36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 60 }, {});
    play (60);
    EXPECT_FALSE (instance.getEngineLocks()[0]);
    // A shorter list replaces only the leading roles; the lock notes stay where they were, 60 at
    // position 12 and 47 at the end.
    instance.setLiveMidiMappings ({ 36 }, {});
    EXPECT_EQ (instance.getLiveMidiNotes()[12], 60);
    EXPECT_EQ (instance.getLiveMidiNotes()[15], 47);
}
} // namespace
} // namespace talvor::test
