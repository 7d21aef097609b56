#include "StateDocument.h"

#include "processor/TalvorSession.h"

#include <cmath>

namespace talvor
{
namespace
{
// Per-engine keys: "rupture" is the Veil engine; "veil" repeats the Mirror value for older pages.
constexpr const char* engineKeys[numEngines] = { "erosion", "scatter", "rupture", "mirror" };

juce::var intArray (const int* values, int count)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        list.add (values[i]);
    return list;
}

juce::var levelObject (float value)
{
    const auto name = juce::String (levelName (levelIndexFor (value)));
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("cls", "lv-" + name.toLowerCase());
    return object;
}

juce::var mutedObject (const TalvorSession& session)
{
    auto* object = new juce::DynamicObject();
    for (int i = 0; i < numEngines; ++i)
        object->setProperty (engineKeys[i], session.isEngineMuted (i));
    return object;
}

// ASCII only (other characters as \u escapes): JUCE's Linux web view carries the script to its
// helper process in a way that re-encodes bytes above 127, so "é" would arrive as "Ã©".
juce::String jsonOf (const juce::var& value)
{
    return juce::JSON::toString (value, juce::JSON::FormatOptions {}
                                            .withSpacing (juce::JSON::Spacing::singleLine)
                                            .withEncoding (juce::JSON::Encoding::ascii));
}
} // namespace

juce::Array<juce::var> remnantWaveData (int index)
{
    juce::Array<juce::var> wave;
    wave.ensureStorageAllocated (28);
    for (int j = 0; j < 28; ++j)
    {
        const float phase = 0.72f * (float) j + 1.7f * (float) (index + 1);
        wave.add (juce::roundToInt (std::abs (std::sin (phase)) * 24.0f + 5.0f));
    }
    return wave;
}

juce::var StateDocumentBuilder::fragmentObject (const EngineSettings& settings)
{
    const float levels[numEngines] = { settings.erosionLevel, settings.scatterLevel, settings.veilLevel,
                                       settings.mirrorLevel };
    auto* fragment = new juce::DynamicObject();
    fragment->setProperty ("valid", settings.valid);
    int atMax = 0;
    for (int i = 0; i < numEngines; ++i)
    {
        fragment->setProperty (engineKeys[i], (double) levels[i]);
        atMax += levels[i] >= 100.0f ? 1 : 0;
    }
    fragment->setProperty ("veil", (double) settings.mirrorLevel);
    fragment->setProperty ("enginesAtMax", atMax);

    auto* levelObjects = new juce::DynamicObject();
    for (int i = 0; i < numEngines; ++i)
        levelObjects->setProperty (engineKeys[i], levelObject (levels[i]));
    levelObjects->setProperty ("veil", levelObject (settings.mirrorLevel));
    fragment->setProperty ("levels", levelObjects);
    return fragment;
}

juce::var StateDocumentBuilder::remnantEntry (const Remnant& remnant, int index)
{
    const auto& s = remnant.settings;
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("index", index);
    entry->setProperty ("name", remnant.name);
    entry->setProperty ("date", remnant.date);
    entry->setProperty ("time", remnant.time);
    entry->setProperty ("collection", remnant.collection);
    entry->setProperty ("origin", remnant.origin);
    entry->setProperty ("fate", remnant.fate);
    entry->setProperty ("stableKey", stableKey (remnant));
    entry->setProperty ("morphSourceKey", remnant.morphSourceKey);
    entry->setProperty ("morphSourceName", remnant.morphSourceName);
    entry->setProperty ("hiddenByMerge", remnant.hiddenByMerge);
    entry->setProperty ("mergedSourceCount", remnant.mergedSourceKeys.size());
    entry->setProperty ("maxMix", (double) remnant.maxMix);
    entry->setProperty ("fav", remnant.favourite);
    entry->setProperty ("invalid", remnant.invalid);
    entry->setProperty ("erosion", (double) s.erosionLevel);
    entry->setProperty ("scatter", (double) s.scatterLevel);
    entry->setProperty ("rupture", (double) s.veilLevel);
    entry->setProperty ("mirror", (double) s.mirrorLevel);
    entry->setProperty ("veil", (double) s.mirrorLevel);
    entry->setProperty ("engineOrder", intArray (remnant.engineOrder.data(), numEngines));
    entry->setProperty ("waveData", remnantWaveData (index));
    return entry;
}

juce::String StateDocumentBuilder::build (const TalvorSession& session, int resultId,
                                          bool lastResultPreserved)
{
    // List and current index come from one moment, so the index always names a row of this list.
    const auto view = session.getArchiveViewIfChanged (haveRemnantsText ? remnantsRevision : ~std::uint64_t {});

    if (view.remnantsIncluded)
    {
        juce::Array<juce::var> entries;
        entries.ensureStorageAllocated ((int) view.remnants.size());
        for (size_t i = 0; i < view.remnants.size(); ++i)
            entries.add (remnantEntry (view.remnants[i], (int) i));
        remnantsText = jsonOf (entries);
        remnantsRevision = view.revision;
        haveRemnantsText = true;
    }

    const auto state = session.getCycleState();
    const bool fromArchive = session.isFromArchive();
    const auto order = session.getEngineOrder();
    const auto notes = session.getLiveMidiNotes();
    const auto ccs = session.getLiveMidiCcs();

    // The same text juce::JSON writes for one object on one line, with the cached remnants spliced
    // in where the object would hold them.
    juce::String text;
    text.preallocateBytes ((size_t) remnantsText.getNumBytesAsUTF8() + 2048);
    bool first = true;
    auto add = [&] (const char* key, const juce::String& valueJson)
    {
        text << (first ? "{" : ", ") << jsonOf (juce::String (key)) << ": " << valueJson;
        first = false;
    };
    auto addVar = [&] (const char* key, const juce::var& value) { add (key, jsonOf (value)); };

    addVar ("state", cycleStateName (state));
    addVar ("hostBypassed", session.isHostBypassed());
    addVar ("canOffer", state == CycleState::liminal && ! fromArchive);
    addVar ("fromArchive", fromArchive);
    addVar ("currentRemnantIndex", view.currentIndex);
    addVar ("remnantName", session.getRemnantName());
    addVar ("morphMode", session.getMorphMode());
    addVar ("morphFragmentActive", session.isMorphFragmentActive());
    addVar ("keeperBias", session.getKeeperBias());
    addVar ("mutePersistence", session.getMutePersistence());
    addVar ("deltaMode", session.getDeltaMode());
    addVar ("globalMix", (double) session.getGlobalMix());
    addVar ("globalMixCeiling", (double) session.getGlobalMixCeiling());
    addVar ("soloIndex", session.getSoloIndex());
    addVar ("livePerformanceMode", session.isLivePerformanceMode());
    addVar ("livePressure", (double) session.getLivePressure());
    addVar ("liveMidiNotes", intArray (notes.data(), (int) notes.size()));
    addVar ("liveMidiCcs", intArray (ccs.data(), (int) ccs.size()));
    addVar ("engineOrder", intArray (order.data(), numEngines));
    addVar ("muted", mutedObject (session));
    addVar ("fragment", fragmentObject (session.getCurrentSettings()));
    add ("remnants", remnantsText);

    if (resultId > 0)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty ("id", resultId);
        result->setProperty ("preserved", lastResultPreserved);
        addVar ("result", result);
    }

    // Saves that keep failing (an unreadable or over-large file, a full disk): the window says so
    // ("ARCHIVE NOT SAVED") with the reason as its tooltip.
    const auto failure = session.getArchiveSaveFailure();
    addVar ("archiveNotSaved", failure.failing);
    addVar ("archiveNotSavedReason", failure.describe());

    text << "}";
    return text;
}
} // namespace talvor
