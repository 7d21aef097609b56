/*
 * Tests the link between the processor instance and the editor's page: StateDocumentBuilder's JSON
 * text, how handlePageAction reads page payloads and hands each action to the instance or to a
 * PageActionTarget, checks and launching of web addresses, navigation verdicts, the contract file
 * shared with the page's own tests, and the editor's sending of documents, verdicts and file
 * drops. RecordingTarget records what the window would have been asked to do, so the tests can
 * read it back after each action. Expected documents are assembled with JUCE's JSON writer so that
 * number spellings match the builder's output exactly. Most tests start from an ArchiveFixture
 * holding a few remnants made by makeRemnant, and a fresh fixture per case keeps cases from
 * affecting each other.
 */
#include "ArchiveFixture.h"
#include "PluginEditor/ExternalUrl.h"
#include "PluginEditor/PageActions.h"
#include "PluginEditor/StateDocument.h"
#include "PluginEditor/TalvorAudioProcessorEditor.h"
#include "PluginEditor/WebViewHost.h"
#include "archive/RemnantTransfer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <functional>

namespace talvor::test
{
namespace
{
// Records each window-side request instead of acting on it: requested sizes, addresses, export key
// lists, import requests and dropped file pieces.
struct RecordingTarget final : PageActionTarget
{
    // Each call appends one size, so a test can check both how many requests came and their
    // values.
    void setUiScale (int width, int height) override { sizes.push_back ({ width, height }); }
    void openExternalUrl (const juce::String& url) override { urls.add (url); }
    void chooseExportFile (const juce::StringArray& keys) override { exports.push_back (keys); }
    void chooseImportFile() override { ++imports; }
    void receiveDroppedChunk (const DroppedChunk& chunk) override { chunks.push_back (chunk); }

    std::vector<juce::Point<int>> sizes;
    juce::StringArray urls;
    std::vector<juce::StringArray> exports;
    int imports = 0;
    std::vector<DroppedChunk> chunks;
};

// Reads the text as UTF-8 before parsing, so payloads with non-ASCII characters keep them.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

// JUCE's writer for one value: the document is written by it, so scalars are spelled its way.
juce::String js (const juce::var& v)
{
    // The second argument asks for single-line output, which matches the spacing of the expected
    // documents.
    return juce::JSON::toString (v, true);
}

//==================================================================================================
TEST (StateDocument, LevelNamesFollowTheThresholds)
{
    // Per the cases: zero, negatives and NaN give NULL, above zero TRACE, from 10 LOW, from 30
    // MEDIUM, from 50 HIGH, from 70 EXTREME, from 90 VOID, and 100 or more SINGULARITY.
    struct Case { float value; const char* name; };
    for (const auto c : { Case { 0.0f, "NULL" }, Case { -3.0f, "NULL" }, Case { std::nanf (""), "NULL" },
                          Case { 0.01f, "TRACE" }, Case { 9.99f, "TRACE" }, Case { 10.0f, "LOW" },
                          Case { 29.99f, "LOW" }, Case { 30.0f, "MEDIUM" }, Case { 50.0f, "HIGH" },
                          Case { 70.0f, "EXTREME" }, Case { 90.0f, "VOID" }, Case { 99.9f, "VOID" },
                          Case { 100.0f, "SINGULARITY" }, Case { 250.0f, "SINGULARITY" } })
        EXPECT_STREQ (levelName (levelIndexFor (c.value)), c.name) << c.value;
}

// The fragment object counts engines whose level is exactly at maximum and gives every level both
// a name and a class name.
TEST (StateDocument, FragmentCountsEnginesAtMaximumAndNamesEachLevel)
{
    EngineSettings s;
    s.erosionLevel = 100.0f;
    s.scatterLevel = 100.0f;
    s.veilLevel = 40.0f;
    s.mirrorLevel = 100.0f;
    s.valid = true;
    const auto fragment = StateDocumentBuilder::fragmentObject (s);
    // Three of the four levels are 100; veilLevel is 40, so the count is three.
    EXPECT_EQ ((int) fragment["enginesAtMax"], 3);
    EXPECT_EQ (fragment["levels"]["rupture"]["name"].toString(), "MEDIUM");
    // The class is lv- followed by the lower-case level name.
    EXPECT_EQ (fragment["levels"]["rupture"]["cls"].toString(), "lv-medium");
    for (auto* key : { "erosion", "scatter", "mirror", "veil" })
        EXPECT_EQ (fragment["levels"][key]["name"].toString(), "SINGULARITY") << key;
}

TEST (StateDocument, WaveDataIsTheDecorativeSineOfTheIndex)
{
    // 5 + 24 |sin 1.7| = 28.87..., so index 0 starts at 29.
    const auto first = remnantWaveData (0);
    // Twenty-eight values per remnant.
    ASSERT_EQ (first.size(), 28);
    EXPECT_EQ ((int) first[0], 29);

    for (int index : { 0, 1, 7, 499 })
    {
        const auto wave = remnantWaveData (index);
        for (int j = 0; j < 28; ++j)
        {
            // Each value is round(|sin(0.72 j + 1.7 (index + 1))| times 24 plus 5), so every value
            // lies between 5 and 29.
            const double expected = std::round (std::abs (std::sin (0.72 * j + 1.7 * (index + 1))) * 24.0 + 5.0);
            EXPECT_NEAR ((int) wave[j], expected, 1.0) << index << ":" << j; // single against double precision
            EXPECT_GE ((int) wave[j], 5);
            EXPECT_LE ((int) wave[j], 29);
        }
    }
}

// The whole document for a prepared state, written out key by key in the order the page expects.
TEST (StateDocument, DocumentHasEveryKeyInOrderWithItsValue)
{
    // The third argument is the mix ceiling, which the document shows as maxMix 70.
    auto r = makeRemnant ("Glass", 30.0f, 70.0f, "SCARRED");
    r.collection = "VOCALS";
    r.favourite = true;
    r.engineOrder = { 3, 2, 1, 0 };
    ArchiveFixture f ({ r });
    auto& p = *f.processor;
    p.instance().setGlobalMix (42.0f);
    p.instance().setDeltaMode (true);
    p.instance().setEngineMute (1, true);
    const int order[] = { 2, 0, 1, 3 };
    // The order is set after the mute, and the document must show both.
    p.instance().setEngineOrder (order, 4);
    p.instance().setFractureTiming (3);

    // Date and time come from the stored remnant because the test cannot predict them; the stable
    // key is the two joined by a bar.
    const auto stored = p.instance().getArchive().snapshot().at (0);
    const auto& s = stored.settings;
    // Writes a level's name and class the way the builder does, for each entry under levels.
    const auto levelJson = [] (float v)
    {
        const juce::String name = levelName (levelIndexFor (v));
        return "{\"name\": " + js (name) + ", \"cls\": " + js ("lv-" + name.toLowerCase()) + "}";
    };
    juce::StringArray wave;
    for (const auto& v : remnantWaveData (0))
        wave.add (js (v));

    const juce::String remnant = "{\"index\": 0, \"name\": \"Glass\", \"date\": " + js (stored.date) + ", \"time\": " + js (stored.time)
        + ", \"collection\": \"VOCALS\", \"origin\": \"\", \"fate\": \"SCARRED\", \"stableKey\": " + js (stored.date + "|" + stored.time)
        + ", \"morphSourceKey\": \"\", \"morphSourceName\": \"\", \"hiddenByMerge\": false, \"mergedSourceCount\": 0"
        + ", \"maxMix\": " + js (70.0) + ", \"fav\": true, \"invalid\": false"
        + ", \"erosion\": " + js ((double) s.erosionLevel) + ", \"scatter\": " + js ((double) s.scatterLevel)
        + ", \"rupture\": " + js ((double) s.veilLevel) + ", \"mirror\": " + js ((double) s.mirrorLevel)
        + ", \"veil\": " + js ((double) s.mirrorLevel) + ", \"engineOrder\": [3, 2, 1, 0], \"waveData\": [" + wave.joinIntoString (", ") + "]}";

    // No fragment is playing, so the fragment is marked invalid with every level at 0, each named
    // by the level for 0.
    const juce::String fragment = "{\"valid\": false, \"erosion\": " + js (0.0) + ", \"scatter\": " + js (0.0) + ", \"rupture\": " + js (0.0)
        + ", \"mirror\": " + js (0.0) + ", \"veil\": " + js (0.0) + ", \"enginesAtMax\": 0, \"levels\": {\"erosion\": " + levelJson (0)
        + ", \"scatter\": " + levelJson (0) + ", \"rupture\": " + levelJson (0) + ", \"mirror\": " + levelJson (0)
        + ", \"veil\": " + levelJson (0) + "}}";

    // Reflects the state set above, key by key in the page's order: delta on, mix 42, a ceiling of
    // 100, the order 2, 0, 1, 3, scatter muted and fracture timing 3, with the default MIDI notes
    // and controllers.
    const juce::String expected = "{\"state\": \"idle\", \"hostBypassed\": false, \"canOffer\": false, \"fromArchive\": false"
        ", \"currentRemnantIndex\": -1, \"remnantName\": \"\", \"morphMode\": false, \"morphFragmentActive\": false"
        ", \"keeperBias\": 0, \"mutePersistence\": true, \"deltaMode\": true, \"globalMix\": " + js (42.0)
        + ", \"globalMixCeiling\": " + js (100.0) + ", \"soloIndex\": -1, \"livePerformanceMode\": false"
        + ", \"livePressure\": " + js (0.0) + ", \"liveMidiNotes\": [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47]"
        + ", \"liveMidiCcs\": [1, 74, 71], \"engineOrder\": [2, 0, 1, 3]"
        + ", \"muted\": {\"erosion\": false, \"scatter\": true, \"rupture\": false, \"mirror\": false}"
        + ", \"fragment\": " + fragment + ", \"remnants\": [" + remnant + "]"
        + ", \"archiveNotSaved\": false, \"archiveNotSavedReason\": \"\""
        + ", \"locked\": {\"erosion\": false, \"scatter\": false, \"rupture\": false, \"mirror\": false}"
        + ", \"fracturePending\": false, \"fractureTiming\": 3"
        + ", \"history\": {\"count\": 0, \"position\": -1, \"canBack\": false, \"canForward\": false}"
        + ", \"undo\": {\"count\": 0, \"name\": \"\"}, \"notice\": {\"id\": 0, \"text\": \"\"}}";

    StateDocumentBuilder builder;
    // The builder takes the instance, a result id and whether that result was preserved; an id of
    // 0 writes no result object.
    EXPECT_EQ (builder.build (p.instance(), 0, false), expected);

    // After a verdict the result follows the remnants; a rebuild from the cached remnants text
    // is the same text JUCE writes for the whole object.
    const auto withResult = builder.build (p.instance(), 2, true);
    // The result object sits right after the remnants array and before the archive keys.
    EXPECT_TRUE (withResult.contains ("]" ", \"result\": {\"id\": 2, \"preserved\": true}"
                                      ", \"archiveNotSaved\": false, \"archiveNotSavedReason\": \"\", \"locked\": ")) << withResult;
    // Parsing and rewriting with JUCE must give back the same text, so the builder's assembled
    // output matches what JUCE writes for the whole object.
    EXPECT_EQ (js (juce::JSON::parse (withResult)), withResult);
}

// One builder is reused, so every call goes through its cache of remnant text, and each archive
// change must still appear in the next document.
TEST (StateDocument, CachedRemnantsFollowEveryArchiveChange)
{
    ArchiveFixture f ({ makeRemnant ("a", 10.0f), makeRemnant ("bb", 20.0f) });
    auto& p = *f.processor;
    StateDocumentBuilder builder;
    // Parses a fresh build each time and returns only its remnants list.
    auto remnantsOf = [&] { return juce::JSON::parse (builder.build (p.instance(), 0, false))["remnants"]; };

    EXPECT_EQ (remnantsOf().size(), 2);
    p.instance().renameRemnant (1, "renamed");
    EXPECT_EQ (remnantsOf()[1]["name"].toString(), "renamed");
    p.instance().deleteRemnant (0);
    const auto after = remnantsOf();
    ASSERT_EQ (after.size(), 1);
    EXPECT_EQ ((int) after[0]["index"], 0);
    EXPECT_EQ ((int) after[0]["waveData"][0], 29); // the wave follows the new position
    p.instance().loadRemnant (0);
    // Loading a remnant changes only the current index, which the next build must show.
    EXPECT_EQ ((int) juce::JSON::parse (builder.build (p.instance(), 0, false))["currentRemnantIndex"], 0);
}

// The cached builder must rewrite only rows an edit touched, while its text always equals that of
// a builder made from scratch.
TEST (StateDocument, AnEditWritesOnlyTheRowsItChangedAndTheSameTextAsAFreshDocument)
{
    // Each preserved at a second of its own, as the keeper's pace makes them.
    std::vector<Remnant> list;
    for (int i = 0; i < 40; ++i)
    {
        list.push_back (makeRemnant ("r" + juce::String (i), (float) i));
        // Distinct times give distinct stable keys, since the key is date and time.
        list.back().time = "9:05:" + juce::String (i).paddedLeft ('0', 2) + "pm";
    }
    ArchiveFixture f (list);
    auto& session = f.processor->instance();
    StateDocumentBuilder cached;
    // A builder made new on each call, with no cache, as the reference text.
    const auto fresh = [&] { return StateDocumentBuilder {}.build (session, 0, false); };

    EXPECT_EQ (cached.build (session, 0, false), fresh());
    // The first build writes every one of the forty rows.
    EXPECT_EQ (cached.getRowsWritten(), 40);

    struct Step
    {
        const char* what;
        std::function<void()> edit;
        int rowsWritten; // by this step
    };
    // Steps run in order on the same session, each with the number of rows it should make the
    // cached builder write: one for each single-row edit, none for renaming to the same name, and
    // none for a delete, where later rows move but are found by their keys.
    const Step steps[] = {
        { "rename", [&] { session.renameRemnant (10, "renamed"); }, 1 },
        { "star", [&] { session.toggleRemnantFavourite (30); }, 1 },
        { "vessel", [&] { session.setRemnantCollection (3, "DRUMS"); }, 1 },
        { "no change", [&] { session.renameRemnant (10, "renamed"); }, 0 },
        { "delete: the rows after it move, each found by its key", [&] { session.deleteRemnant (5); }, 0 },
    };

    for (const auto& step : steps)
    {
        // The count is cumulative, so each step's writes are the difference from before the step.
        const int before = cached.getRowsWritten();
        step.edit();
        EXPECT_TRUE (cached.build (session, 0, false) == fresh()) << step.what; // (documents are long)
        EXPECT_EQ (cached.getRowsWritten() - before, step.rowsWritten) << step.what;
    }
}

//==================================================================================================
struct ActionCase
{
    // The page's JSON text for one action.
    const char* payload;
    // The follow-up handlePageAction must return for it.
    PageFollowUp followUp;
    std::function<bool (TalvorAudioProcessor&)> changed; // what the action should (or should not) do
};

TEST (PageActions, EveryActionWithAGoodAndABadPayload)
{
    using F = PageFollowUp;
    // Each factory returns a check for one expected outcome: the mix, the first remnant's name, or
    // the archive size.
    auto mix = [] (float v) { return [v] (TalvorAudioProcessor& p) { return p.instance().getGlobalMix() == v; }; };
    auto name0 = [] (const char* n) { return [n] (TalvorAudioProcessor& p) { return p.instance().getArchive().snapshot().at (0).name == n; }; };
    auto count = [] (size_t n) { return [n] (TalvorAudioProcessor& p) { return p.instance().getArchive().snapshot().size() == n; }; };
    // For cases whose effect lies outside the instance or is nothing at all.
    auto unchanged = [] (TalvorAudioProcessor&) { return true; };

    // Good and bad payloads side by side, each run against a fresh archive; non-finite mixes leave
    // the mix at its starting 100, out-of-range indices change nothing, and wrong field types read
    // as false, 0 or empty.
    const std::vector<ActionCase> cases {
        { R"({"action":"ready"})", F::sendOnly, unchanged },
        { R"([1,2])", F::nothing, unchanged },
        { R"("fracture")", F::nothing, [] (TalvorAudioProcessor& p) { return p.instance().getCycleState() == CycleState::idle; } },
        { R"({"action":"fracture"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getCycleState() == CycleState::liminal; } },
        { R"({"action":"FRACTURE"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getCycleState() == CycleState::idle; } },
        { R"({"action":"offer"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getCycleState() == CycleState::idle; } },
        { R"({"nothing":1})", F::refreshAndSend, unchanged },
        { R"({"action":"setGlobalMix","value":55})", F::refreshAndSend, mix (55.0f) },
        { R"({"action":"setGlobalMix","value":"25"})", F::refreshAndSend, mix (25.0f) },
        { R"({"action":"setGlobalMix","value":1e999})", F::refreshAndSend, mix (100.0f) },
        { R"({"action":"setGlobalMix","value":-1e999})", F::refreshAndSend, mix (100.0f) },
        { R"({"action":"setGlobalMix","value":"nan"})", F::refreshAndSend, mix (100.0f) },
        { R"({"action":"setGlobalMix"})", F::refreshAndSend, mix (0.0f) }, // a missing field reads as 0
        { R"({"action":"setEngineMute","index":2,"muted":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().isEngineMuted (2); } },
        { R"({"action":"setEngineMute","index":4,"muted":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().isEngineMuted (0) && ! p.instance().isEngineMuted (3); } },
        { R"({"action":"setEngineMute","index":1e30,"muted":1})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().isEngineMuted (0); } },
        { R"({"action":"setEngineSolo","index":1,"soloed":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getSoloIndex() == 1; } },
        { R"({"action":"setEngineSolo","index":-1,"soloed":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getSoloIndex() == -1; } },
        { R"({"action":"setEngineOrder","order":[3,3,1]})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getEngineOrder() == EngineOrder { 3, 1, 0, 2 }; } },
        { R"({"action":"setEngineOrder","order":"3,2,1,0"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getEngineOrder() == EngineOrder { 0, 1, 2, 3 }; } },
        { R"({"action":"setMutePersistence","enabled":false})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().getMutePersistence(); } },
        { R"({"action":"setDeltaMode","enabled":1})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getDeltaMode(); } },
        { R"({"action":"setDeltaMode","enabled":{"x":1}})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().getDeltaMode(); } },
        { R"({"action":"setMorphMode","enabled":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().getMorphMode(); } }, // needs a current remnant
        { R"({"action":"setLivePerformanceMode","enabled":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().isLivePerformanceMode(); } },
        { R"({"action":"setLiveMidiMappings","notes":[200,-5],"ccs":[2,3,4,5]})", F::refreshAndSend, [] (TalvorAudioProcessor& p)
          { const auto n = p.instance().getLiveMidiNotes(); const auto c = p.instance().getLiveMidiCcs();
            // Notes outside 0..127 are clamped, 200 to 127 and -5 to 0, unsent notes keep their
            // defaults, and only three controllers are kept.
            return n[0] == 127 && n[1] == 0 && n[2] == 38 && n[11] == 51 && n[15] == 47 && c[0] == 2 && c[1] == 3 && c[2] == 4; } },
        // Locking needs a sounding fragment, which a fresh instance has not.
        { R"({"action":"setEngineLock","index":1,"locked":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().getEngineLocks()[1]; } },
        { R"({"action":"setEngineLock","index":4,"locked":true})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getEngineLocks() == std::array<bool, 4> {}; } },
        { R"({"action":"setFractureTiming","value":3})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getFractureTiming() == 3; } },
        { R"({"action":"setFractureTiming","value":"5"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getFractureTiming() == 5; } },
        { R"({"action":"setFractureTiming","value":6})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getFractureTiming() == 0; } },
        { R"({"action":"setFractureTiming","value":-1e30})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getFractureTiming() == 0; } },
        { R"({"action":"setLiveMidiMappings","notes":7})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getLiveMidiNotes()[0] == 36; } },
        { R"({"action":"renameRemnant","index":0,"name":"new"})", F::nothing, name0 ("new") },
        { R"({"action":"renameRemnant","index":5,"name":"new"})", F::nothing, name0 ("a") },
        { R"({"action":"setRemnantCollection","index":1,"collection":"drums"})", F::refreshAndSend,
          [] (TalvorAudioProcessor& p) { return p.instance().getArchive().snapshot().at (1).collection == "DRUMS"; } },
        { R"({"action":"toggleFavourite","index":0})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getArchive().snapshot().at (0).favourite; } },
        { R"({"action":"toggleFavourite","index":2})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return ! p.instance().getArchive().snapshot().at (0).favourite; } },
        { R"({"action":"loadRemnant","index":1})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getCurrentRemnantIndex() == 1; } },
        { R"({"action":"loadRemnant","index":-1})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getCurrentRemnantIndex() == -1; } },
        { R"({"action":"deleteRemnant"})", F::refreshAndSend, [] (TalvorAudioProcessor& p) { return p.instance().getArchive().snapshot().at (0).name == "bb"; } },
        { R"({"action":"deleteRemnant","index":2})", F::refreshAndSend, count (2) },
        { R"({"action":"mergeRemnants","indices":[0,1]})", F::refreshAndSend, count (3) },
        { R"({"action":"mergeRemnants","indices":[0]})", F::refreshAndSend, count (2) },
        { R"({"action":"mergeRemnants","indices":{"0":0}})", F::refreshAndSend, count (2) },
        { R"({"action":"severRemnant","index":0})", F::refreshAndSend, count (2) }, // not a merge
        { R"({"action":"setUiScale","percent":100})", F::refreshAndSend, unchanged },
        { R"({"action":"openExternalUrl","url":"ftp://x"})", F::refreshAndSend, unchanged },
    };

    // Each case gets a fresh archive holding a and bb, so no case sees another's changes.
    for (const auto& c : cases)
    {
        ArchiveFixture f ({ makeRemnant ("a", 10.0f), makeRemnant ("bb", 20.0f) });
        RecordingTarget target;
        const auto payload = parse (c.payload);
        // The follow-up tells the caller whether to send, refresh and send, or do nothing; a
        // payload that is not an object and a rename both give nothing, and ready gives a send
        // only.
        EXPECT_EQ (handlePageAction (f.processor->instance(), payload, target), c.followUp) << c.payload;
        EXPECT_TRUE (c.changed (*f.processor)) << c.payload;
    }
}

TEST (PageActions, EveryKnownActionIsInTheTable)
{
    const juce::StringArray expected { "ready", "fracture", "offer", "loadRemnant", "toggleFavourite", "renameRemnant",
                                       "setRemnantCollection", "deleteRemnant", "mergeRemnants", "severRemnant",
                                       "setEngineMute", "setEngineSolo", "setEngineOrder", "resetEngineOrder",
                                       "setMutePersistence", "setDeltaMode", "setMorphMode", "setGlobalMix",
                                       "setLivePerformanceMode", "setLiveMidiMappings", "setUiScale", "openExternalUrl",
                                       "setEngineLock", "setFractureTiming", "openManual", "historyBack", "historyForward",
                                       "undoDelete", "exportRemnants", "importRemnants", "importFileChunk" };
    // StringArray equality compares entries in order, so the table's order matters too.
    EXPECT_EQ (knownPageActions(), expected);
}

// Back, forward and undo act on the instance; export, import and a dropped file's pieces go to
// the window, which owns the dialogs and puts the file together. Hostile fields become nothing.
TEST (PageActions, HistoryUndoAndFilesReachTheirTargets)
{
    // Two remnants, so a delete and its undo can be seen in the archive's order.
    ArchiveFixture f ({ makeRemnant ("a", 10.0f), makeRemnant ("bb", 20.0f) });
    auto& instance = f.processor->instance();
    RecordingTarget target;
    const auto act = [&] (const char* json) { return handlePageAction (instance, parse (json), target); };

    // Two fractures leave two history entries; going back lands on the first, whose drive is
    // restored.
    instance.triggerFracture();
    const auto first = instance.getCurrentSettings();
    instance.triggerFracture();
    EXPECT_EQ (act (R"({"action":"historyBack"})"), PageFollowUp::refreshAndSend);
    EXPECT_EQ (instance.getHistoryState().position, 0);
    EXPECT_EQ (instance.getCurrentSettings().erosionDrive, first.erosionDrive);
    act (R"({"action":"historyForward"})");
    EXPECT_EQ (instance.getHistoryState().position, 1);

    act (R"({"action":"deleteRemnant","index":0})");
    // Even with an index that names no row, the undo restores a at the front.
    act (R"({"action":"undoDelete","index":7})");
    ASSERT_EQ (instance.getArchive().snapshot().size(), 2u);
    EXPECT_EQ (instance.getArchive().snapshot()[0].name, "a");

    // Empty keys are dropped and the number 7 becomes text; a key field that is not an array, or
    // an empty list, sends no export request, so only one request reaches the target.
    act (R"({"action":"exportRemnants","keys":["k1","",7,"k2"]})");
    act (R"({"action":"exportRemnants","keys":"k1"})");
    act (R"({"action":"exportRemnants","keys":[]})");
    ASSERT_EQ (target.exports.size(), 1u);
    EXPECT_EQ (target.exports[0], (juce::StringArray { "k1", "7", "k2" }));

    // Import is only asked of the window, which opens the dialog itself.
    act (R"({"action":"importRemnants"})");
    EXPECT_EQ (target.imports, 1);

    // A piece of a dropped file goes to the window with every field, and the action asks nothing
    // of the page.
    EXPECT_EQ (act (R"({"action":"importFileChunk","transfer":3,"index":1,"count":2,"size":700,"name":"x.talvor","data":"AAEC"})"),
               PageFollowUp::nothing);
    // Wrong field types are still forwarded: a size of 1e300 is capped at 1e15 and data that is
    // not text arrives empty.
    act (R"({"action":"importFileChunk","transfer":"3","index":0,"count":2,"size":1e300,"data":{"x":1}})");
    // A NaN size becomes -1, and the piece still reaches the window.
    act (R"({"action":"importFileChunk","size":"nan"})");
    ASSERT_EQ (target.chunks.size(), 3u);
    EXPECT_EQ (target.chunks[0].transfer, 3);
    EXPECT_EQ (target.chunks[0].index, 1);
    EXPECT_EQ (target.chunks[0].count, 2);
    EXPECT_EQ (target.chunks[0].size, 700);
    EXPECT_EQ (target.chunks[0].name, "x.talvor");
    EXPECT_EQ (target.chunks[0].base64, "AAEC");
    EXPECT_EQ (target.chunks[1].size, (juce::int64) 1.0e15);
    EXPECT_TRUE (target.chunks[1].base64.isEmpty());
    EXPECT_EQ (target.chunks[2].size, -1);
}

// Scale applies to the editor's 1000 by 420 base, with the percent clamped into range and the
// height rounded.
TEST (PageActions, UiScaleIsClampedAndRounded)
{
    struct Case { const char* payload; int width, height; };
    // 50 clamps up to 75 percent, giving 750 by 315; 500 clamps down to 200, giving 2000 by 840;
    // 133 gives 420 times 1.33 = 558.6, rounded to 559; NaN and a missing percent also give 750 by
    // 315.
    for (const auto c : { Case { R"({"action":"setUiScale","percent":50})", 750, 315 },
                          Case { R"({"action":"setUiScale","percent":110})", 1100, 462 },
                          Case { R"({"action":"setUiScale","percent":500})", 2000, 840 },
                          Case { R"({"action":"setUiScale","percent":133})", 1330, 559 }, // 558.6 rounds up
                          Case { R"({"action":"setUiScale","percent":"nan"})", 750, 315 },
                          Case { R"({"action":"setUiScale"})", 750, 315 } })
    {
        CycleFixture f;
        RecordingTarget target;
        handlePageAction (f.processor->instance(), parse (c.payload), target);
        // Every case, even a bad one, sends exactly one size request.
        ASSERT_EQ (target.sizes.size(), 1u) << c.payload;
        EXPECT_EQ (target.sizes[0], juce::Point<int> (c.width, c.height)) << c.payload;
    }
}

TEST (PageActions, OnlyPlainWebAddressesAreOpened)
{
    struct Case { const char* url; bool accepted; };
    // Only http and https, in any letter case, with a host are accepted; other schemes, a bare
    // host, empty text, and any space, tab, newline or leading blank are refused.
    for (const auto c : { Case { "https://vonmir-audio.example/manual", true }, Case { "HTTPS://X.EXAMPLE/", true },
                          Case { "http://x.example/a?b=c#d", true }, Case { "ftp://x.example/", false },
                          Case { "x.example", false }, Case { "", false }, Case { "javascript:alert(1)", false },
                          Case { "file:///etc/passwd", false }, Case { "https://x/a b", false },
                          Case { "https://x/\n--new-window", false }, Case { "https://x/\t", false },
                          Case { " https://x/", false } })
    {
        CycleFixture f;
        RecordingTarget target;
        // Built through DynamicObject rather than parsed, so the address's control characters
        // reach the action exactly as written.
        auto payload = juce::var (new juce::DynamicObject());
        payload.getDynamicObject()->setProperty ("action", "openExternalUrl");
        payload.getDynamicObject()->setProperty ("url", juce::String::fromUTF8 (c.url));
        handlePageAction (f.processor->instance(), payload, target);
        // The action must forward just the accepted addresses, and isOpenableUrl must give the
        // same verdict for each.
        EXPECT_EQ (target.urls.size(), c.accepted ? 1 : 0) << c.url;
        EXPECT_EQ (isOpenableUrl (juce::String::fromUTF8 (c.url)), c.accepted) << c.url;
    }
}

// "User Manual" opens the installed guide (the only file: address the opener takes), else the
// vendor's manual page.
TEST (PageActions, TheManualIsTheInstalledGuideOrTheVendorsPage)
{
    // XDG_DATA_HOME is pointed at a temporary directory, so the test decides whether a
    // user-installed guide exists.
    juce::TemporaryFile dataHome;
    ASSERT_TRUE (dataHome.getFile().createDirectory());
    // Saved so it can be restored at the end.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    setenv ("XDG_DATA_HOME", dataHome.getFile().getFullPathName().toRawUTF8(), 1);

    CycleFixture f;
    auto openManual = [&f]
    {
        RecordingTarget target;
        handlePageAction (f.processor->instance(), parse (R"({"action":"openManual"})"), target);
        return target.urls;
    };

    // With a guide installed system-wide the web fallback cannot be seen, so that check runs only
    // without one.
    const bool systemGuide = juce::File ("/usr/share/doc/talvor/guide.html").existsAsFile()
                             || juce::File ("/usr/local/share/doc/talvor/guide.html").existsAsFile();
    if (! systemGuide)
    {
        EXPECT_EQ (openManual(), juce::StringArray { "https://vonmir-audio.example/talvor/#manual" });
    }

    // The guide under the data home, where the opener looks for a user-installed copy.
    const auto guide = dataHome.getFile().getChildFile ("doc/talvor/guide.html");
    ASSERT_TRUE (guide.create().wasOk());
    const auto url = juce::URL (guide).toString (false);
    EXPECT_TRUE (url.startsWith ("file://")) << url;
    EXPECT_EQ (openManual(), juce::StringArray { url });
    EXPECT_TRUE (isOpenableUrl (url));
    // Only the guide's own file address is openable: a sibling file, the guide with a fragment, or
    // any other file path is refused.
    EXPECT_FALSE (isOpenableUrl (juce::URL (guide.getSiblingFile ("other.html")).toString (false)));
    EXPECT_FALSE (isOpenableUrl (url + "#x"));
    EXPECT_FALSE (isOpenableUrl ("file:///etc/passwd"));

    // Puts the variable back as it was, removing it if it was unset before.
    if (previous.isEmpty())
        unsetenv ("XDG_DATA_HOME");
    else
        setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
}

// JUCE's own launcher hands the address to /bin/sh inside double quotes; ours passes it as one
// argument, so a command substitution in it stays text.
TEST (PageActions, AnAddressNeverReachesAShell)
{
    juce::TemporaryFile dir;
    ASSERT_TRUE (dir.getFile().createDirectory());
    const auto argsFile = dir.getFile().getChildFile ("args");
    const auto pwned = dir.getFile().getChildFile ("pwned");
    const auto opener = dir.getFile().getChildFile ("fake-opener");
    // The fake opener writes its argument count and then each argument on its own line, to a
    // temporary name that is then moved into place, so the poll below never reads a half-written
    // file.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + argsFile.getFullPathName() + ".tmp'\nmv '"
                            + argsFile.getFullPathName() + ".tmp' '" + argsFile.getFullPathName() + "'\n", false, false, "\n");
    ASSERT_TRUE (opener.setExecutePermission (true));

    // No spaces (refused outright): ${IFS} stands in for one, as an attacker's reply would write it.
    const juce::String url = "https://x.example/$(touch${IFS}" + pwned.getFullPathName() + ")\"`touch${IFS}" + pwned.getFullPathName() + "`";
    // The address passes isOpenableUrl's checks, since it has no blank, so the launch goes ahead.
    ASSERT_TRUE (launchExternalUrl (url, opener.getFullPathName()));

    // Polls for up to 500 times 10 ms, five seconds, since the opener runs as a separate process.
    for (int i = 0; i < 500 && ! argsFile.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (argsFile.existsAsFile());
    // Exactly one argument, the address unchanged.
    EXPECT_EQ (argsFile.loadFileAsString(), "1\n" + url + "\n");
    EXPECT_FALSE (pwned.exists());

    // A file address is refused before any launch, and a missing opener reports failure.
    EXPECT_FALSE (launchExternalUrl ("file:///etc/passwd", opener.getFullPathName()));
    EXPECT_FALSE (launchExternalUrl ("https://x/", dir.getFile().getChildFile ("missing").getFullPathName()));
}

TEST (PageActions, TextThatIsNotAsciiArrivesAsUtf16Codes)
{
    auto object = [] (const char* json) { return parse (json); };
    struct Case { const char* payload; const char* expectedUtf8; };
    // A nameCodes list of UTF-16 code units replaces name; a lone surrogate becomes a replacement
    // character, codes of 0, negatives, above the 16-bit range or huge are dropped while the text
    // 66 still counts, and a nameCodes that is not a list leaves name as it is.
    for (const auto c : { Case { R"({"name":"plain"})", "plain" },
                          Case { R"({"name":"Caf?","nameCodes":[67,97,102,233]})", "Caf\xc3\xa9" },
                          Case { R"({"name":"?","nameCodes":[55357,56832]})", "\xf0\x9f\x98\x80" },       // a pair: U+1F600
                          Case { R"({"name":"??","nameCodes":[55357,65]})", "\xef\xbf\xbd" "A" },         // lone high surrogate
                          Case { R"({"name":"?","nameCodes":[56832]})", "\xef\xbf\xbd" },                // lone low surrogate
                          Case { R"({"name":"x","nameCodes":[0,-5,70000,"66",1e99]})", "B" },               // junk codes dropped
                          Case { R"({"name":"x","nameCodes":"nope"})", "x" } })
    {
        const auto payload = object (c.payload);
        EXPECT_EQ (payload::textField (*payload.getDynamicObject(), "name"), juce::String::fromUTF8 (c.expectedUtf8)) << c.payload;
    }

    // Through an action: the codes win over the stand-in.
    ArchiveFixture f ({ makeRemnant ("a", 10.0f) });
    RecordingTarget target;
    handlePageAction (f.processor->instance(), parse (R"({"action":"renameRemnant","index":0,"name":"?t?","nameCodes":[9733,116,233]})"), target);
    EXPECT_EQ (f.processor->instance().getArchive().snapshot().at (0).name, juce::String::fromUTF8 ("\xe2\x98\x85t\xc3\xa9"));
}

// Index-taking actions carry the key of the row the page showed; when it differs from the row now
// at that index, the action is refused and nothing changes.
TEST (PageActions, AStaleRowIsLeftAlone)
{
    ArchiveFixture f ({ makeRemnant ("a", 10.0f), makeRemnant ("bb", 20.0f), makeRemnant ("ccc", 30.0f) });
    auto& p = *f.processor;
    RecordingTarget target;
    const auto before = p.instance().getArchive().snapshot();
    // Keys are taken from the snapshot before any action, as the page would have them.
    const auto keyOf = [&] (int i) { return stableKey (before[(size_t) i]); };

    // Builds a payload with an index, the key the page believes is at that index, and one optional
    // extra field.
    auto action = [&] (const juce::String& name, int index, const juce::String& key, const char* field = nullptr,
                       juce::var value = {})
    {
        auto payload = juce::var (new juce::DynamicObject());
        auto* o = payload.getDynamicObject();
        o->setProperty ("action", name);
        o->setProperty ("index", index);
        o->setProperty ("key", key);
        if (field != nullptr)
            o->setProperty (field, value);
        handlePageAction (p.instance(), payload, target);
    };

    // Row 0 shown to the page as "bb": every index-taking action aimed at it does nothing.
    action ("renameRemnant", 0, keyOf (1), "name", "oops");
    action ("toggleFavourite", 0, keyOf (1));
    action ("setRemnantCollection", 0, keyOf (1), "collection", "DRUMS");
    action ("deleteRemnant", 0, keyOf (1));
    action ("loadRemnant", 0, keyOf (1));
    action ("severRemnant", 0, keyOf (1));
    // Merge carries one key per index; the first names bb while index 0 holds a, so the merge is
    // refused as well.
    auto keys = juce::Array<juce::var> { keyOf (1), keyOf (0) };
    auto payload = parse (R"({"action":"mergeRemnants","indices":[0,1]})");
    payload.getDynamicObject()->setProperty ("keys", keys);
    handlePageAction (p.instance(), payload, target);

    const auto after = p.instance().getArchive().snapshot();
    ASSERT_EQ (after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (identityKey (after[i]), identityKey (before[i])) << i;
    EXPECT_FALSE (after[0].favourite);
    EXPECT_EQ (after[0].collection, before[0].collection);
    // The load was refused, so no remnant is current.
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), -1);

    // With the right key the same rename goes through.
    action ("renameRemnant", 0, keyOf (0), "name", "kept");
    EXPECT_EQ (p.instance().getArchive().snapshot().at (0).name, "kept");

    // A star flips the flag of the remnant it names, without a copy of the archive.
    const auto copies = p.instance().getArchive().copyCount();
    action ("toggleFavourite", 2, keyOf (2));
    EXPECT_EQ (p.instance().getArchive().copyCount(), copies);
    EXPECT_TRUE (p.instance().getArchive().snapshot().at (2).favourite);
    action ("toggleFavourite", 2, keyOf (2));
    EXPECT_FALSE (p.instance().getArchive().snapshot().at (2).favourite);
}

// Oversized, non-finite, mistyped and empty payloads must change nothing but what the shown rename
// allows.
TEST (PageActions, HostilePayloadsChangeNothingElse)
{
    ArchiveFixture f ({ makeRemnant ("a", 10.0f) });
    auto& p = *f.processor;
    RecordingTarget target;

    // A million empty entries in a merge list are refused and still ask for a refresh.
    juce::Array<juce::var> huge;
    huge.resize (1000000);
    auto merge = juce::var (new juce::DynamicObject());
    merge.getDynamicObject()->setProperty ("action", "mergeRemnants");
    merge.getDynamicObject()->setProperty ("indices", huge);
    EXPECT_EQ (handlePageAction (p.instance(), merge, target), PageFollowUp::refreshAndSend);

    auto rename = juce::var (new juce::DynamicObject());
    rename.getDynamicObject()->setProperty ("action", "renameRemnant");
    rename.getDynamicObject()->setProperty ("index", std::nan (""));
    rename.getDynamicObject()->setProperty ("name", juce::String::repeatedString ("n", 100000));
    handlePageAction (p.instance(), rename, target); // NaN index reads as 0: the name is taken as it is
    EXPECT_EQ (p.instance().getArchive().snapshot().at (0).name.length(), 100000);

    // Payloads that are not objects, an action that is null or an array, an index beyond any
    // integer and order entries that are huge, null or an object.
    for (const auto* text : { "null", "1", "\"x\"", "{}", R"({"action":null})", R"({"action":["fracture"]})",
                              R"({"action":"loadRemnant","index":"99999999999999999999999"})",
                              R"({"action":"setEngineOrder","order":[1e300,-1e300,null,{}]})" })
        handlePageAction (p.instance(), parse (text), target);

    // The archive, cycle state and order are all as they were.
    EXPECT_EQ (p.instance().getArchive().snapshot().size(), 1u);
    EXPECT_EQ (p.instance().getCycleState(), CycleState::idle);
    EXPECT_EQ (p.instance().getEngineOrder(), (EngineOrder { 0, 1, 2, 3 }));
    // None of these payloads reached the window's scale or address requests.
    EXPECT_TRUE (target.sizes.empty());
    EXPECT_TRUE (target.urls.isEmpty());
}

//==================================================================================================
// The page's side of the same contract is checked by the browser tests (tests/page).
TEST (PageContract, TheBridgeKnowsEveryActionAndWritesEveryKeyOfTheContract)
{
    // TALVOR_SOURCE_DIR is the source tree's root, so the contract is read from the tree rather
    // than copied into the test.
    const auto contract = juce::JSON::parse (juce::File (TALVOR_SOURCE_DIR).getChildFile ("tests/page/bridge-contract.json"));
    ASSERT_TRUE (contract.isObject());
    // Converts a JSON list into text, in order.
    auto names = [] (const juce::var& list)
    {
        juce::StringArray out;
        for (const auto& v : *list.getArray())
            out.add (v.toString());
        return out;
    };
    // Lists an object's keys in the order they were parsed, which is the order the builder wrote
    // them.
    auto keysOf = [] (const juce::var& object)
    {
        juce::StringArray out;
        for (const auto& p : object.getDynamicObject()->getProperties())
            out.add (p.name.toString());
        return out;
    };

    // The table of actions must match the contract exactly, in order.
    EXPECT_EQ (knownPageActions(), names (contract["actions"]));

    ArchiveFixture f ({ makeRemnant ("a", 10.0f) });
    StateDocumentBuilder builder;
    // Built with a result, so the contract's result keys can be checked as well.
    const auto doc = juce::JSON::parse (builder.build (f.processor->instance(), 1, true));
    EXPECT_EQ (keysOf (doc), names (contract["stateKeys"]));
    EXPECT_EQ (keysOf (doc["remnants"][0]), names (contract["remnantKeys"]));
    EXPECT_EQ (keysOf (doc["result"]), names (contract["resultKeys"]));
}

// JUCE's Linux web view helper re-encodes bytes above 127 on their way to the page: the page and
// every document stay ASCII (other characters as entities and escapes).
TEST (PageContract, ThePageAndTheDocumentAreAscii)
{
    // The page as the plug-in serves it, assembled from Source/page by the build.
    const auto page = embeddedPage();
    ASSERT_GT (page.getSize(), 0u);
    const auto* bytes = static_cast<const unsigned char*> (page.getData());
    // Any byte above 127 fails the check.
    EXPECT_EQ (std::count_if (bytes, bytes + page.getSize(), [] (unsigned char b) { return b > 127; }), 0);
    const auto pageText = page.toString();
    // The build replaces every such placeholder when it assembles the page.
    EXPECT_FALSE (pageText.contains ("@TALVOR_")) << "a placeholder of the page's parts was left in";
    // The version string appears in the page both as button text and as a script constant.
    EXPECT_TRUE (pageText.contains (">v" JucePlugin_VersionString "</button>"));
    EXPECT_TRUE (pageText.contains ("const TALVOR_VERSION = \"" JucePlugin_VersionString "\";"));

    auto r = makeRemnant ("a", 10.0f);
    // A name with non-ASCII characters, which the document must still carry without raw bytes
    // above 127.
    r.name = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x98\x80");
    ArchiveFixture f ({ r });
    StateDocumentBuilder builder;
    const auto text = builder.build (f.processor->instance(), 0, false);
    // None of these bytes may appear raw, so the builder writes such characters as escapes.
    EXPECT_TRUE (text.toStdString().find_first_of ("\x80\x81\x82\xc3\xe2\xf0") == std::string::npos);
    // Parsing the escaped text gives back the original name.
    EXPECT_EQ (juce::JSON::parse (text)["remnants"][0]["name"].toString(), r.name);
}

// Only the page itself may load in the web view; web addresses go to the user's browser instead.
TEST (PageActions, TheWebViewNeverLeavesThePage)
{
    // The address the page is served from.
    const juce::String root = "juce://juce.backend/";
    const struct
    {
        const char* url;
        NavigationVerdict verdict;
    } table[] = {
        { "juce://juce.backend/", NavigationVerdict::load },
        { "juce://juce.backend/index.html", NavigationVerdict::load },
        { "juce://juce.backend/#archive", NavigationVerdict::load },
        { "data:text/html,<html><body style='background:#080808;color:#f0ece8'>Talvor UI missing</body></html>", NavigationVerdict::load },
        { "data:text/html,%3Chtml%3E%3Cbody%20style='background:#080808;color:#f0ece8'%3ETalvor%20UI%20missing%3C/body%3E%3C/html%3E", NavigationVerdict::load },
        { "juce://juce.backend/other.html", NavigationVerdict::refuse },
        { "juce://juce.backend.evil/", NavigationVerdict::refuse },
        { "file:///etc/passwd", NavigationVerdict::refuse },
        { "file:///home/user/Music/TalvorArchive.talvor", NavigationVerdict::refuse },
        { "data:text/html,<script>alert(1)</script>", NavigationVerdict::refuse },
        { "javascript:alert(1)", NavigationVerdict::refuse },
        { "about:blank", NavigationVerdict::refuse },
        { "https://vonmir-audio.example/manual", NavigationVerdict::openInBrowser },
        { "HTTP://example.org/", NavigationVerdict::openInBrowser },
        { "https://example.org/a b", NavigationVerdict::refuse },
    };

    // Loads are allowed only for the root, its index and fragments, and the exact fallback data
    // page, raw or percent-encoded; http and https go to the browser; anything else, a look-alike
    // host and other data pages included, is refused.
    for (const auto& row : table)
        EXPECT_EQ (judgeNavigation (row.url, root), row.verdict) << row.url;
}

//==================================================================================================
// The editor without a web view: verdicts, the result object and its callbacks.
TEST (Editor, VerdictsCountAndTheCallbacksGoWithTheEditor)
{
    ArchiveFixture f ({ makeRemnant ("a", 10.0f) });
    auto& p = *f.processor;
    {
        // The false argument gives an editor without a web view, as hasWebView confirms, at the
        // base size of 1000 by 420.
        TalvorAudioProcessorEditor editor (p, p.instance(), false, {});
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 420);
        EXPECT_FALSE (editor.hasWebView());
        EXPECT_FALSE (juce::JSON::parse (editor.buildStateDocument()).hasProperty ("result"));

        // The editor installs onKeeperDecision when it is created.
        ASSERT_TRUE (p.instance().getNotifications().onKeeperDecision);
        p.instance().getNotifications().onKeeperDecision (true);
        // Two verdicts; the later one wins, so the result has id 2 and is not preserved.
        p.instance().getNotifications().onKeeperDecision (false);
        EXPECT_TRUE (editor.isResultShowing());
        const auto doc = juce::JSON::parse (editor.buildStateDocument());
        EXPECT_EQ ((int) doc["result"]["id"], 2);
        EXPECT_FALSE ((bool) doc["result"]["preserved"]);

        // 75 percent of 1000 by 420.
        editor.handlePageAction (parse (R"({"action":"setUiScale","percent":75})"));
        EXPECT_EQ (editor.getBounds().getWidth(), 750);
        EXPECT_EQ (editor.getBounds().getHeight(), 315);
    }
    // Destroying the editor clears both callbacks it installed, so the instance keeps no link to
    // it.
    EXPECT_FALSE (p.instance().getNotifications().onKeeperDecision);
    EXPECT_FALSE (p.instance().getNotifications().onStateChanged);

    // A new editor starts over: no result until its own first verdict.
    TalvorAudioProcessorEditor again (p, p.instance(), false, {});
    EXPECT_EQ (again.getWidth(), 1000);
    EXPECT_FALSE (juce::JSON::parse (again.buildStateDocument()).hasProperty ("result"));
}

// The documents the page gets on each occasion. An action is answered at once even when nothing
// changed, so the page's own guess of the outcome never stands; a document the page already has
// goes again once a second until the page has said "ready", and then not at all.
TEST (Editor, DocumentsGoToThePageOnTheseOccasions)
{
    // A clock moved by hand, so the once-a-second resend can be tested without waiting.
    struct HandClock final : CycleClock
    {
        std::int64_t nowMs() const noexcept override { return now; }
        // Starts at 50000 ms; only the steps between calls matter.
        std::int64_t now = 50000;
    };

    ArchiveFixture f ({ makeRemnant ("a", 10.0f) });
    auto& p = *f.processor;
    HandClock clock;
    TalvorAudioProcessorEditor editor (p, p.instance(), false, {});
    editor.setClock (&clock);
    int sent = 0;
    // Counts every document the editor sends.
    editor.onDocumentSent = [&sent] (const juce::String&) { ++sent; };

    // Wraps a payload into a row's action, answered through the editor.
    const auto action = [&editor] (const char* json) { return [&editor, json] { editor.handlePageAction (parse (json)); }; };
    // Advances the clock by the given step, then runs one periodic send.
    const auto periodicAfter = [&] (std::int64_t ms) { return [&, ms] { clock.now += ms; editor.sendStateToPage(); }; };

    // Rows run in order on one editor, so each count depends on what earlier rows left: before
    // ready an unchanged document is resent only after a full second, after ready only a changed
    // document goes out, and every action is answered once.
    const struct
    {
        const char* occasion;
        std::function<void()> happen;
        int documents;
    } table[] = {
        { "a first periodic send", periodicAfter (0), 1 },
        { "a periodic send 999 ms later, before the page is ready", periodicAfter (999), 0 },
        { "a periodic send a second later, before the page is ready", periodicAfter (1), 1 },
        { "ready", action (R"({"action":"ready"})"), 1 },
        { "ready again, nothing changed", action (R"({"action":"ready"})"), 1 },
        { "an action that changes the mix", action (R"({"action":"setGlobalMix","value":40})"), 1 },
        { "the same action again, nothing changes", action (R"({"action":"setGlobalMix","value":40})"), 1 },
        { "a refused action (offer while idle)", action (R"({"action":"offer"})"), 1 },
        { "an unknown action", action (R"({"action":"noSuchThing"})"), 1 },
        { "a periodic send, nothing changed", periodicAfter (0), 0 },
        { "the keeper's verdict", [&p] { p.instance().getNotifications().onKeeperDecision (true); }, 1 },
        { "a periodic send 999 ms later, nothing changed", periodicAfter (999), 0 },
        { "the verdict's end, 2300 ms after it, nothing else changed", [&] { clock.now += 1301; editor.getNativeView().timerTick(); }, 0 },
        { "a periodic send at once", periodicAfter (0), 0 },
        { "a periodic send a second later: the ready page has it", periodicAfter (1000), 0 },
        { "a periodic send a minute later", periodicAfter (60000), 0 },
        { "a periodic send after the mix moved", [&] { p.instance().setGlobalMix (41.0f); editor.sendStateToPage(); }, 1 },
        { "a periodic send after a remnant was starred", [&] { p.instance().setRemnantFavourite (0, true); editor.sendStateToPage(); }, 1 },
        { "a periodic send, nothing changed since", periodicAfter (16), 0 },
    };

    for (const auto& row : table)
    {
        sent = 0;
        // Counts restart for each row.
        row.happen();
        EXPECT_EQ (sent, row.documents) << row.occasion;
    }

    // 2300 ms after the verdict its result is no longer showing.
    EXPECT_FALSE (editor.isResultShowing());
}

// The drawn view takes dropped files itself: remnant files are imported, anything else is refused
// with a notice; with a web view the page takes drops.
TEST (Editor, FilesDroppedOnTheDrawnViewAreImported)
{
    ArchiveFixture f ({ makeRemnant ("here", 10.0f) });
    auto& instance = f.processor->instance();
    TalvorAudioProcessorEditor editor (*f.processor, instance, false, {});
    ASSERT_FALSE (editor.hasWebView());
    // The drawn view accepts a drag of any file and sorts files only when they are dropped.
    EXPECT_TRUE (editor.isInterestedInFileDrag ({ "/tmp/x.wav" }));

    juce::TemporaryFile file (remnantFileExtension);
    // One remnant new to the archive and one equal to the archived here.
    const auto bytes = writeRemnantFile ({ makeRemnant ("from a friend", 40.0f), makeRemnant ("here", 10.0f) }, "1.0.4");
    ASSERT_TRUE (file.getFile().replaceWithData (bytes.getData(), bytes.getSize()));

    editor.filesDropped ({ file.getFile().getFullPathName() }, 10, 10);
    EXPECT_EQ (instance.getArchive().snapshot().size(), 2u);
    // The duplicate is recognised, so the archive grows by one, and the notice reports each count.
    EXPECT_EQ (instance.getNotice().text, "1 imported, 1 already present, 0 damaged");

    // A file that is not a remnant file is refused with a notice and leaves the archive as it was.
    editor.filesDropped ({ "/tmp/song.wav" }, 10, 10);
    EXPECT_EQ (instance.getNotice().text, "only Talvor remnant files can be dropped");
    EXPECT_EQ (instance.getArchive().snapshot().size(), 2u);
}

TEST (Editor, NoDisplayMeansNoWebView)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    // Without DISPLAY no web view can be used, so the editor falls back to the drawn view.
    unsetenv ("DISPLAY");
    EXPECT_FALSE (canUseWebView());
    ArchiveFixture f ({});
    {
        TalvorAudioProcessorEditor editor (*f.processor, f.processor->instance());
        EXPECT_FALSE (editor.hasWebView());
    }
    // TALVOR_NATIVE_UI forces the drawn view even once DISPLAY is back.
    setenv ("TALVOR_NATIVE_UI", "1", 1);
    if (display.isNotEmpty())
        setenv ("DISPLAY", display.toRawUTF8(), 1);
    EXPECT_FALSE (canUseWebView());
    // Removed so later tests see the default choice.
    unsetenv ("TALVOR_NATIVE_UI");
}
} // namespace
} // namespace talvor::test
