/*
 * Turns a project's controls, live mappings, engine locks, remnants and fracture history into one
 * `TalvorState` ValueTree and back. writeProjectState() writes plain properties, then an archive
 * child, then a history child. StoredProjectState::parse() does the bounded parse, reads the
 * remnants and history at once and keeps the tree. applyTo() later copies the properties over a
 * ProjectState, mostly keeping its own value where a key is absent. Number lists travel as
 * comma-separated text written with std::to_chars and read back with a fixed capacity.
 */
#include "HostStateCodec.h"

#include "archive/ArchiveCodec.h"
#include "archive/ValueTreeStreamReader.h"

#include <charconv>

namespace talvor
{
namespace
{
const juce::Identifier stateType ("TalvorState");
const juce::Identifier archiveType ("Archive");
// Indexed by engine: key i holds engine i's mute.
constexpr const char* muteKeys[] { "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted" };

juce::Identifier liveNoteKey (int n) { return juce::Identifier ("liveMidiNote" + juce::String (n)); }
juce::Identifier liveCcKey (int n) { return juce::Identifier ("liveMidiCc" + juce::String (n)); }

bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    return tree.hasProperty (key) ? propertyFlag (tree.getProperty (key)) : fallback;
}

// Numbers are converted with a range first: a hostile state must not reach an undefined cast.
int readInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int low, int high)
{
    if (! tree.hasProperty (key))
        return fallback;
    const double v = propertyNumber (tree.getProperty (key));
    // For example, 300 with the range 0..127 reads as 127; NaN or infinity gives the fallback.
    return std::isfinite (v) ? (int) juce::jlimit ((double) low, (double) high, v) : fallback;
}
// Up to `capacity` comma-separated numbers from the start of a text; a hostile text is read no
// further than that. Returns how many were read, or -1 when a piece is not a finite number.
int readNumberList (const juce::String& text, float* numbers, int capacity)
{
    int count = 0;
    auto p = text.getCharPointer();
    // Pieces beyond `capacity` are never read, so a list longer than expected still reports
    // `capacity`.
    while (! p.isEmpty() && count < capacity)
    {
        juce::String piece;
        // Only the first 40 characters of a piece are kept, but the pointer still walks to its
        // comma, so an over-long piece cannot grow the string.
        for (int length = 0; ! p.isEmpty() && *p != ','; ++p)
            if (++length <= 40)
                piece += *p;
        if (! p.isEmpty())
            ++p;

        piece = piece.trim();
        // An empty piece, as in "1,,2", or any stray character fails the whole list, not just that
        // piece.
        if (piece.isEmpty() || ! piece.containsOnly ("+-.0123456789eE"))
            return -1;
        const double v = piece.getDoubleValue();
        if (! std::isfinite (v))
            return -1;
        numbers[count++] = (float) v;
    }
    return count;
}

// The shortest text that reads back as the same float, whatever the host's locale.
juce::String numberListOf (const float* numbers, int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
    {
        char digits[32] {};
        // The length comes from the returned pointer, not from a terminator; one byte of the
        // buffer is kept back.
        const auto written = std::to_chars (digits, digits + sizeof (digits) - 1, numbers[i]);
        text << (i > 0 ? "," : "") << juce::String (digits, (size_t) (written.ptr - digits));
    }
    return text;
}

const juce::Identifier historyType ("FractureHistory"), fragmentType ("Fragment");

// Writes one Fragment child per entry, holding its settings, mute flags, order and morph source
// key as text.
juce::ValueTree historyTree (const StoredHistory& history)
{
    juce::ValueTree tree (historyType);
    for (size_t i = 0; i < history.entries.size(); ++i)
    {
        const auto& entry = history.entries[i];
        float muted[numEngines];
        for (int e = 0; e < numEngines; ++e)
            muted[e] = entry.muted[(size_t) e] ? 1.0f : 0.0f;

        juce::ValueTree fragment (fragmentType);
        fragment.setProperty ("values", numberListOf (entry.settings.values(), EngineSettings::numValues), nullptr);
        fragment.setProperty ("muted", numberListOf (muted, numEngines), nullptr);
        fragment.setProperty ("engineOrder", formatEngineOrder (entry.order), nullptr);
        // sourceKeys runs parallel to entries; an entry without a key is written with an empty
        // string.
        fragment.setProperty ("morphSourceKey", i < history.sourceKeys.size() ? history.sourceKeys[i] : juce::String(), nullptr);
        tree.appendChild (fragment, nullptr);
    }
    return tree;
}

StoredHistory readHistoryTree (const juce::ValueTree& tree)
{
    StoredHistory history;
    // Only the newest `capacity` children are read: with 40 children and a capacity of 32, reading
    // starts at child 8. Malformed fragments that get skipped still use up places in that window.
    const int first = std::max (0, tree.getNumChildren() - FractureHistory::capacity);
    for (int i = first; i < tree.getNumChildren(); ++i)
    {
        const auto fragment = tree.getChild (i);
        HistoryEntry entry;
        float muted[numEngines] {};
        // A fragment that fails any check is dropped whole, so entries and sourceKeys stay the
        // same length.
        if (! fragment.hasType (fragmentType)
            || readNumberList (fragment.getProperty ("values").toString(), entry.settings.values(), EngineSettings::numValues)
                   != EngineSettings::numValues
            || readNumberList (fragment.getProperty ("muted").toString(), muted, numEngines) != numEngines)
            continue;

        // Setting values are clamped to 0..100, and mute flags split at 0.5.
        for (int v = 0; v < EngineSettings::numValues; ++v)
            entry.settings.values()[v] = juce::jlimit (0.0f, 100.0f, entry.settings.values()[v]);
        entry.settings.valid = true;
        for (int e = 0; e < numEngines; ++e)
            entry.muted[(size_t) e] = muted[e] >= 0.5f;
        entry.order = parseEngineOrder (fragment.getProperty ("engineOrder", "0,1,2,3").toString());

        history.entries.push_back (entry);
        // Keys longer than 200 characters are cut, which bounds what a hostile state can store.
        history.sourceKeys.push_back (fragment.getProperty ("morphSourceKey").toString().substring (0, 200));
    }
    return history;
}
} // namespace

void writeProjectState (const ProjectState& s, juce::MemoryBlock& destination)
{
    juce::ValueTree state (stateType);
    for (int i = 0; i < numEngines; ++i)
        state.setProperty (muteKeys[i], s.controls.mutes[(size_t) i], nullptr);
    // Solo is written as stored; applyTo() reads it back limited to the range -1..numEngines.
    state.setProperty ("engineSoloIndex", s.controls.solo, nullptr);
    state.setProperty ("mutePersistence", s.controls.persistence, nullptr);
    state.setProperty ("deltaMode", s.controls.delta, nullptr);
    state.setProperty ("globalMix", (double) s.controls.mix, nullptr);
    state.setProperty ("globalMixCeiling", 100.0, nullptr);
    state.setProperty ("keeperBias", s.keeperBias, nullptr);
    state.setProperty ("engineOrder", formatEngineOrder (s.controls.order), nullptr);
    state.setProperty ("livePerformanceMode", s.live, nullptr);
    // The lock notes came later: their keys follow the older ones.
    constexpr int firstLockNote = 12;
    for (int n = 0; n < firstLockNote; ++n)
        state.setProperty (liveNoteKey (n), (int) s.liveNotes[(size_t) n], nullptr);
    for (int n = 0; n < LivePerformance::numControllers; ++n)
        state.setProperty (liveCcKey (n), (int) s.liveControllers[(size_t) n], nullptr);
    for (int n = firstLockNote; n < LivePerformance::numNotes; ++n)
        state.setProperty (liveNoteKey (n), (int) s.liveNotes[(size_t) n], nullptr);

    // Lock flags are stored as a 1/0 number list, so they share the bounded list reader with the
    // locked settings.
    float lockFlags[numEngines];
    for (int e = 0; e < numEngines; ++e)
        lockFlags[e] = s.locks[(size_t) e] ? 1.0f : 0.0f;
    state.setProperty ("engineLocks", numberListOf (lockFlags, numEngines), nullptr);
    state.setProperty ("lockedSettings", numberListOf (s.lockedSettings.values(), EngineSettings::numValues), nullptr);

    state.appendChild (createArchiveTree (s.remnants), nullptr);
    // After the archive: older builds look the archive up by name and never see this.
    state.appendChild (historyTree (s.history), nullptr);

    destination.reset();
    juce::MemoryOutputStream out (destination, false);
    state.writeToStream (out);
}

std::optional<StoredProjectState> StoredProjectState::parse (const void* data, size_t sizeInBytes)
{
    // Null or empty data gives no state rather than an empty one.
    if (data == nullptr || sizeInBytes == 0)
        return std::nullopt;

    StoredProjectState stored;
    stored.tree = parseValueTreeBytes (data, sizeInBytes);
    if (! stored.tree.isValid())
        return std::nullopt;

    // A missing or unreadable archive child leaves the remnants at their default, and the rest of
    // the state still parses.
    if (auto loaded = remnantsFromArchiveTree (stored.tree.getChildWithName (archiveType)))
        stored.remnants = std::move (loaded->remnants);

    // Likewise, an absent history child leaves the history at its default.
    if (const auto history = stored.tree.getChildWithName (historyType); history.isValid())
        stored.history = readHistoryTree (history);

    return stored;
}

void StoredProjectState::applyTo (ProjectState& s) const
{
    auto& c = s.controls;
    for (int i = 0; i < numEngines; ++i)
        c.mutes[(size_t) i] = readFlag (tree, muteKeys[i], c.mutes[(size_t) i]);
    // Unlike most keys, solo does not fall back to s's value: when absent, it reads as -1.
    c.solo = readInt (tree, "engineSoloIndex", -1, -1, numEngines);
    c.persistence = readFlag (tree, "mutePersistence", c.persistence);
    c.delta = readFlag (tree, "deltaMode", c.delta);
    if (tree.hasProperty ("globalMix"))
        c.mix = clampPercent (propertyNumber (tree.getProperty ("globalMix")));
    // A missing order reads as the text "0,1,2,3" and goes through parseEngineOrder like a stored
    // one.
    c.order = parseEngineOrder (tree.getProperty ("engineOrder", "0,1,2,3").toString());

    // Taken as stored; the keeper limits its own odds. The range only keeps the cast defined.
    s.keeperBias = readInt (tree, "keeperBias", s.keeperBias, -1000000, 1000000);

    s.live = readFlag (tree, "livePerformanceMode", s.live);
    for (int n = 0; n < LivePerformance::numNotes; ++n)
        s.liveNotes[(size_t) n] = readInt (tree, liveNoteKey (n), s.liveNotes[(size_t) n], 0, 127);
    for (int n = 0; n < LivePerformance::numControllers; ++n)
        s.liveControllers[(size_t) n] = readInt (tree, liveCcKey (n), s.liveControllers[(size_t) n], 0, 127);

    // Older states have neither key: no locks.
    s.locks = {};
    s.lockedSettings = {};
    float flags[numEngines] {};
    EngineSettings settings;
    // Both lists must read in full or the locks stay cleared, so a half-written pair never enables
    // a lock with partial settings.
    if (readNumberList (tree.getProperty ("engineLocks").toString(), flags, numEngines) == numEngines
        && readNumberList (tree.getProperty ("lockedSettings").toString(), settings.values(), EngineSettings::numValues)
               == EngineSettings::numValues)
    {
        for (int e = 0; e < numEngines; ++e)
            s.locks[(size_t) e] = flags[e] >= 0.5f;
        s.lockedSettings = settings;
    }
}
} // namespace talvor
