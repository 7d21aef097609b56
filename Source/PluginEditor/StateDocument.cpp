#include "StateDocument.h"

#include "processor/TalvorSession.h"

#include <cmath>
#include <map>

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

namespace
{
// True when a row shows the same values for both (its position and wave aside): every value
// addShownValues reads. The key falls back to the seal, which covers the settings, when date and
// time are empty.
bool showsTheSame (const Remnant& a, const Remnant& b)
{
    const auto& s = a.settings;
    const auto& t = b.settings;
    return a.name == b.name && a.date == b.date && a.time == b.time && a.collection == b.collection
           && a.origin == b.origin && a.fate == b.fate && a.morphSourceKey == b.morphSourceKey
           && a.morphSourceName == b.morphSourceName && a.hiddenByMerge == b.hiddenByMerge
           && a.mergedSourceKeys.size() == b.mergedSourceKeys.size() && a.maxMix == b.maxMix
           && a.favourite == b.favourite && a.invalid == b.invalid && a.engineOrder == b.engineOrder
           && s.erosionLevel == t.erosionLevel && s.scatterLevel == t.scatterLevel && s.veilLevel == t.veilLevel
           && s.mirrorLevel == t.mirrorLevel
           && (a.date.isNotEmpty() || a.time.isNotEmpty() || stableKey (a) == stableKey (b));
}
} // namespace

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
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("index", index);
    addShownValues (*entry, remnant);
    entry->setProperty ("waveData", remnantWaveData (index));
    return entry;
}

void StateDocumentBuilder::addShownValues (juce::DynamicObject& entry, const Remnant& remnant)
{
    const auto& s = remnant.settings;
    entry.setProperty ("name", remnant.name);
    entry.setProperty ("date", remnant.date);
    entry.setProperty ("time", remnant.time);
    entry.setProperty ("collection", remnant.collection);
    entry.setProperty ("origin", remnant.origin);
    entry.setProperty ("fate", remnant.fate);
    entry.setProperty ("stableKey", stableKey (remnant));
    entry.setProperty ("morphSourceKey", remnant.morphSourceKey);
    entry.setProperty ("morphSourceName", remnant.morphSourceName);
    entry.setProperty ("hiddenByMerge", remnant.hiddenByMerge);
    entry.setProperty ("mergedSourceCount", remnant.mergedSourceKeys.size());
    entry.setProperty ("maxMix", (double) remnant.maxMix);
    entry.setProperty ("fav", remnant.favourite);
    entry.setProperty ("invalid", remnant.invalid);
    entry.setProperty ("erosion", (double) s.erosionLevel);
    entry.setProperty ("scatter", (double) s.scatterLevel);
    entry.setProperty ("rupture", (double) s.veilLevel);
    entry.setProperty ("mirror", (double) s.mirrorLevel);
    entry.setProperty ("veil", (double) s.mirrorLevel);
    entry.setProperty ("engineOrder", intArray (remnant.engineOrder.data(), numEngines));
}

void StateDocumentBuilder::updateRows (const std::vector<Remnant>& remnants)
{
    // The old rows by key, for rows that moved (a deletion above them, a merge from elsewhere).
    std::map<juce::String, std::vector<size_t>> oldByKey;
    bool keysMapped = false;
    const auto findOld = [&] (size_t i, const Remnant& r) -> const Row*
    {
        if (i < rows.size())
        {
            if (showsTheSame (rows[i].remnant, r))
                return &rows[i];
            // The same remnant edited in place (the usual change): nothing to look for.
            if (rows[i].remnant.date == r.date && rows[i].remnant.time == r.time
                && (r.date.isNotEmpty() || r.time.isNotEmpty()))
                return nullptr;
        }
        if (! keysMapped)
        {
            for (size_t j = 0; j < rows.size(); ++j)
                oldByKey[stableKey (rows[j].remnant)].push_back (j);
            keysMapped = true;
        }
        if (const auto found = oldByKey.find (stableKey (r)); found != oldByKey.end())
            for (const auto j : found->second)
                if (showsTheSame (rows[j].remnant, r))
                    return &rows[j];
        return nullptr;
    };

    std::vector<Row> next;
    next.reserve (remnants.size());
    for (size_t i = 0; i < remnants.size(); ++i)
    {
        const auto& r = remnants[i];
        if (const auto* old = findOld (i, r))
        {
            next.push_back ({ r, old->shownValues });
            continue;
        }

        juce::DynamicObject::Ptr shown (new juce::DynamicObject());
        addShownValues (*shown, r);
        const auto text = jsonOf (juce::var (shown.get()));
        next.push_back ({ r, text.substring (1, text.length() - 1) }); // without the braces
        ++rowsWritten;
    }
    rows = std::move (next);

    // The text juce::JSON writes for the array on one line: each row's position and wave around
    // the values it shows, in the order remnantEntry gives them.
    while (waveTexts.size() < rows.size())
        waveTexts.push_back (jsonOf (remnantWaveData ((int) waveTexts.size())));

    // Into a stream: appending to a juce::String looks for its end each time, which makes a
    // long list quadratic.
    size_t bytes = 2;
    for (size_t i = 0; i < rows.size(); ++i)
        bytes += (size_t) rows[i].shownValues.getNumBytesAsUTF8() + (size_t) waveTexts[i].getNumBytesAsUTF8() + 40;
    juce::MemoryOutputStream out (bytes);
    out << "[";
    for (size_t i = 0; i < rows.size(); ++i)
        out << (i > 0 ? ", " : "") << "{\"index\": " << juce::String ((int) i) << ", " << rows[i].shownValues
            << ", \"waveData\": " << waveTexts[i] << "}";
    out << "]";
    remnantsText = out.toUTF8();
}

StateDocumentBuilder::Parts StateDocumentBuilder::buildParts (const TalvorSession& session, int resultId,
                                                               bool lastResultPreserved)
{
    // List and current index come from one moment, so the index always names a row of this list.
    const auto view = session.getArchiveViewIfChanged (haveRemnantsText ? remnantsRevision : ~std::uint64_t {});

    if (view.remnantsIncluded)
    {
        updateRows (view.remnants);
        remnantsRevision = view.revision;
        haveRemnantsText = true;
    }

    const auto state = session.getCycleState();
    const bool fromArchive = session.isFromArchive();
    const auto order = session.getEngineOrder();
    const auto notes = session.getLiveMidiNotes();
    const auto ccs = session.getLiveMidiCcs();

    // The same text juce::JSON writes for one object on one line, with the cached remnants spliced
    // in where the object would hold them. The keys before and after them are written as two short
    // strings and the three joined once: a juce::String looks for its end at every append, so
    // nothing is appended after the long remnants' text.
    juce::String head, tail;
    juce::String* text = &head;
    bool first = true;
    auto add = [&] (const char* key, const juce::String& valueJson)
    {
        *text << (first ? "{" : ", ") << jsonOf (juce::String (key)) << ": " << valueJson;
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
    add ("remnants", {});
    text = &tail;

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

    juce::DynamicObject::Ptr locked = new juce::DynamicObject();
    const auto locks = session.getEngineLocks();
    for (int e = 0; e < numEngines; ++e)
        locked->setProperty (engineKeys[e], locks[(size_t) e]);
    addVar ("locked", juce::var (locked.get()));
    addVar ("fracturePending", session.isFracturePending());
    addVar ("fractureTiming", session.getFractureTiming());

    const auto history = session.getHistoryState();
    juce::DynamicObject::Ptr historyObject = new juce::DynamicObject();
    historyObject->setProperty ("count", history.count);
    historyObject->setProperty ("position", history.position);
    historyObject->setProperty ("canBack", history.canBack);
    historyObject->setProperty ("canForward", history.canForward);
    addVar ("history", juce::var (historyObject.get()));

    const auto undo = session.getUndoState();
    juce::DynamicObject::Ptr undoObject = new juce::DynamicObject();
    undoObject->setProperty ("count", undo.count);
    undoObject->setProperty ("name", undo.name);
    addVar ("undo", juce::var (undoObject.get()));

    const auto notice = session.getNotice();
    juce::DynamicObject::Ptr noticeObject = new juce::DynamicObject();
    noticeObject->setProperty ("id", notice.id);
    noticeObject->setProperty ("text", notice.text);
    addVar ("notice", juce::var (noticeObject.get()));

    tail << "}";
    return { head, tail, remnantsRevision };
}

juce::String StateDocumentBuilder::join (const Parts& parts) const
{
    jassert (parts.remnantsRevision == remnantsRevision);
    return juce::StringArray { parts.head, remnantsText, parts.tail }.joinIntoString ({});
}
} // namespace talvor
