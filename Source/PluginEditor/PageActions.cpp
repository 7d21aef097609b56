/*
 * Turns the page's action messages into session and target calls. handlePageAction reads "action",
 * "index" and "key" from the payload object, looks the name up in actionTable and runs its handler
 * with the session and the PageActionTarget (external URLs, file choosers, dropped chunks, UI
 * scale), then tells the caller whether to refresh and send a state document. The payload helpers
 * coerce loosely typed var values into ints, doubles, bools, text and int lists within fixed
 * bounds, and decode text sent as arrays of UTF-16 codes. knownPageActions lists the table's
 * names.
 */
#include "PageActions.h"

#include "ExternalUrl.h"
#include "archive/ValueTreeStreamReader.h"
#include "processor/FractureTiming.h"
#include "processor/TalvorSession.h"

#include <cmath>
#include <limits>

namespace talvor
{
namespace payload
{
namespace
{
// Saturates instead of overflowing and gives 0 for NaN or infinity: 3e9 gives INT_MAX, -2.7 gives
// -2 (truncation toward zero).
int truncateToInt (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    if (value >= (double) std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value <= (double) std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return (int) value;
}

// Void, arrays and objects give 0; a string that does not start with a number, such as "abc",
// gives 0.
double numberOf (const juce::var& value) noexcept
{
    if (value.isBool())   return (bool) value ? 1.0 : 0.0;
    if (value.isInt())    return (double) (int) value;
    if (value.isInt64())  return (double) (juce::int64) value;
    if (value.isDouble()) return (double) value;
    if (value.isString()) return value.toString().trim().getDoubleValue(); // strtod: no overflow
    return 0.0;
}
} // namespace

int toInt (const juce::var& value) noexcept { return truncateToInt (numberOf (value)); }

double toNumber (const juce::var& value) noexcept { return numberOf (value); }

// A string is true for "true" in any case or for a nonzero whole part: "2" is true, "false" and
// "0.4" are false; other values are true when finite and nonzero.
bool toBool (const juce::var& value) noexcept
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        return text.equalsIgnoreCase ("true") || toInt (value) != 0;
    }
    const auto number = numberOf (value);
    return std::isfinite (number) && number != 0.0;
}

// Only scalar values convert; arrays, objects and void give empty text.
juce::String toText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();
    return {};
}

// Reads at most 1 << 20 codes and drops any outside 1..0xffff; dropping 0 keeps an embedded null
// from cutting the string short.
juce::String fromUtf16Codes (const juce::var& codes)
{
    const auto* list = codes.getArray();
    if (list == nullptr)
        return {};

    std::u16string units;
    const int count = juce::jmin (list->size(), 1 << 20);
    units.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const int unit = toInt (list->getReference (i));
        if (unit > 0 && unit <= 0xffff)
            units.push_back ((char16_t) unit);
    }

    // A lone surrogate would make the decoder read past its pair: replace it.
    for (size_t i = 0; i < units.size(); ++i)
    {
        const bool high = units[i] >= 0xd800 && units[i] <= 0xdbff;
        const bool low = units[i] >= 0xdc00 && units[i] <= 0xdfff;
        // A well-formed high-low pair is stepped over as one unit.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff)
            ++i;
        else if (high || low)
            units[i] = 0xfffd;
    }
    // c_str supplies the terminating null the decoder stops at.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (units.c_str())));
}

juce::String textField (const juce::DynamicObject& object, const char* name)
{
    // A "<name>Codes" array, when present, takes precedence over the plain property.
    const auto& codes = object.getProperty (juce::String (name) + "Codes");
    if (codes.isArray())
        return fromUtf16Codes (codes);
    return toText (object.getProperty (name));
}

juce::Array<int> toIntList (const juce::var& value)
{
    juce::Array<int> list;
    if (const auto* elements = value.getArray())
    {
        // At most maxListLength entries are read; a non-array gives an empty list.
        const int count = juce::jmin (elements->size(), maxListLength);
        list.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
            list.add (toInt (elements->getReference (i)));
    }
    return list;
}
} // namespace payload

juce::Point<int> uiScaleSize (int percent) noexcept
{
    // Clamps to 75..200 percent of a 1000 × 420 base: 150 gives 1500 × 630, and 50 is treated as
    // 75, giving 750 × 315.
    const auto p = (float) juce::jlimit (75, 200, percent);
    return { juce::roundToInt (p * 1000.0f / 100.0f), juce::roundToInt (p * 420.0f / 100.0f) };
}

namespace
{
// Holds a reference to the payload's object, so it lives only for the call to handlePageAction.
struct Action
{
    const juce::DynamicObject& fields;
    int index;
    juce::String key; // the row's stableKey, when the page sent one

    const juce::var& operator[] (const char* name) const { return fields.getProperty (name); }
    juce::String text (const char* name) const { return payload::textField (fields, name); }
};

using Handler = void (*) (TalvorSession&, const Action&, PageActionTarget&);

void setMuteAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    // An index outside 0..numEngines - 1 is ignored with no effect.
    if (a.index >= 0 && a.index < numEngines)
        p.setEngineMute (a.index, payload::toBool (a["muted"]));
}

void setSoloAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    if (a.index >= 0 && a.index < numEngines)
        p.setEngineSolo (a.index, payload::toBool (a["soloed"]));
}

void setLockAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    if (a.index >= 0 && a.index < numEngines)
        p.setEngineLock (a.index, payload::toBool (a["locked"]));
}

void setTimingAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    const int choice = payload::toInt (a["value"]);
    if (choice >= 0 && choice < numFractureTimings)
        p.setFractureTiming (choice);
}

void setOrderAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    // Passes on whatever list toIntList built, up to maxListLength entries.
    const auto order = payload::toIntList (a["order"]);
    p.setEngineOrder (order.getRawDataPointer(), order.size());
}

void mergeAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    const auto indices = payload::toIntList (a["indices"]);
    std::vector<int> list (indices.begin(), indices.end());
    // Optional "keys": the rows' stableKeys, position by position; a moved row cancels the merge.
    std::vector<juce::String> keys;
    // Keys beyond the number of indices are not read.
    if (const auto* given = a["keys"].getArray())
        for (int i = 0; i < juce::jmin (given->size(), (int) list.size()); ++i)
            keys.push_back (payload::toText (given->getReference (i)));
    p.mergeRemnants (list, keys);
}

void setMixAction (TalvorSession& p, const Action& a, PageActionTarget&)
{
    const double mix = payload::toNumber (a["value"]);
    // The range clamp keeps the conversion to float finite.
    if (std::isfinite (mix)) // NaN would poison every later block's mix
        p.setGlobalMix ((float) juce::jlimit (-1.0e6, 1.0e6, mix));
}

void openUrlAction (TalvorSession&, const Action& a, PageActionTarget& target)
{
    const auto url = a.text ("url");
    // URLs that fail isOpenableUrl are ignored.
    if (isOpenableUrl (url))
        target.openExternalUrl (url);
}

// "keys": the rows' stableKeys; an archive's worth at most.
void exportAction (TalvorSession&, const Action& a, PageActionTarget& target)
{
    juce::StringArray keys;
    if (const auto* given = a["keys"].getArray())
        for (int i = 0; i < juce::jmin (given->size(), maxRemnants); ++i)
            if (const auto key = payload::toText (given->getReference (i)); key.isNotEmpty())
                keys.add (key);
    if (! keys.isEmpty())
        target.chooseExportFile (keys);
}

void fileChunkAction (TalvorSession&, const Action& a, PageActionTarget& target)
{
    DroppedChunk chunk;
    chunk.transfer = payload::toInt (a["transfer"]);
    chunk.index = payload::toInt (a["index"]);
    chunk.count = payload::toInt (a["count"]);
    const double size = payload::toNumber (a["size"]);
    // A non-finite size becomes -1; others are clamped to -1..1e15.
    chunk.size = std::isfinite (size) ? (juce::int64) juce::jlimit (-1.0, 1.0e15, size) : -1;
    chunk.name = a.text ("name");
    // Only a string is taken as data; otherwise base64 stays empty.
    if (const auto& data = a["data"]; data.isString())
        chunk.base64 = data.toString();
    target.receiveDroppedChunk (chunk);
}

struct Entry
{
    const char* name;
    Handler handler;
};

// Searched in order by handlePageAction; the first entry with a matching name runs.
const Entry actionTable[] = {
    { "ready", [] (TalvorSession&, const Action&, PageActionTarget&) {} },
    { "fracture", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.pulseFractureParameter(); p.triggerFracture(); } },
    { "offer", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.pulseOfferParameter(); p.triggerOffer(); } },
    { "loadRemnant", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.loadRemnant (a.index, a.key); } },
    { "toggleFavourite", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.toggleRemnantFavourite (a.index, a.key); } },
    { "renameRemnant", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.renameRemnant (a.index, a.text ("name"), a.key); } },
    { "setRemnantCollection", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setRemnantCollection (a.index, a.text ("collection"), a.key); } },
    { "deleteRemnant", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.deleteRemnant (a.index, a.key); } },
    { "mergeRemnants", mergeAction },
    { "severRemnant", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.severRemnant (a.index, a.key); } },
    { "setEngineMute", setMuteAction },
    { "setEngineSolo", setSoloAction },
    { "setEngineOrder", setOrderAction },
    { "resetEngineOrder", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.resetEngineOrder(); } },
    { "setMutePersistence", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setMutePersistence (payload::toBool (a["enabled"])); } },
    { "setDeltaMode", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setDeltaMode (payload::toBool (a["enabled"])); } },
    { "setMorphMode", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setMorphMode (payload::toBool (a["enabled"])); } },
    { "setGlobalMix", setMixAction },
    { "setLivePerformanceMode", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setLivePerformanceMode (payload::toBool (a["enabled"])); } },
    { "setLiveMidiMappings", [] (TalvorSession& p, const Action& a, PageActionTarget&)
      { p.setLiveMidiMappings (payload::toIntList (a["notes"]), payload::toIntList (a["ccs"])); } },
    { "setUiScale", [] (TalvorSession&, const Action& a, PageActionTarget& target)
      { const auto size = uiScaleSize (payload::toInt (a["percent"])); target.setUiScale (size.x, size.y); } },
    { "openExternalUrl", openUrlAction },
    { "setEngineLock", setLockAction },
    { "setFractureTiming", setTimingAction },
    { "openManual", [] (TalvorSession&, const Action&, PageActionTarget& target) { target.openExternalUrl (manualUrl()); } },
    { "historyBack", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.stepFractureHistory (false); } },
    { "historyForward", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.stepFractureHistory (true); } },
    { "undoDelete", [] (TalvorSession& p, const Action&, PageActionTarget&) { p.undoDeleteRemnant(); } },
    { "exportRemnants", exportAction },
    { "importRemnants", [] (TalvorSession&, const Action&, PageActionTarget& target) { target.chooseImportFile(); } },
    { "importFileChunk", fileChunkAction },
};
} // namespace

juce::StringArray knownPageActions()
{
    juce::StringArray names;
    for (const auto& entry : actionTable)
        names.add (entry.name);
    return names;
}

PageFollowUp handlePageAction (TalvorSession& session, const juce::var& payloadValue, PageActionTarget& target)
{
    const auto* object = payloadValue.getDynamicObject();
    // A payload that is not an object does nothing and asks for nothing.
    if (object == nullptr)
        return PageFollowUp::nothing;

    const auto name = payload::toText (object->getProperty ("action"));
    // A missing or non-numeric "index" reads as 0.
    const Action action { *object, payload::toInt (object->getProperty ("index")), payload::textField (*object, "key") };

    for (const auto& entry : actionTable)
    {
        // An unknown name runs no handler but still falls through to refreshAndSend.
        if (name == entry.name)
        {
            entry.handler (session, action, target);
            break;
        }
    }

    if (name == "ready")
        return PageFollowUp::sendOnly;
    // A rename shows in the next periodic document; a dropped file's import sends its own.
    if (name == "renameRemnant" || name == "importFileChunk")
        return PageFollowUp::nothing;
    return PageFollowUp::refreshAndSend;
}
} // namespace talvor
