/*
 * Defines the stored form of a remnant and the rules every reader and writer of it shares. These
 * cover the table of the 26 engine values with their current and older property names, and the
 * clamping of every number to 0..100. They also cover the four engine levels derived from the
 * parameters, the text forms of engine orders and merge keys, and the keeper's seal, a 64-bit hash
 * of the clamped values written as lowercase hex. createRemnantTree and readRemnantTree both walk
 * valueFields, so a field's position there decides its property name and its place in the tree.
 * Reading checks a stored seal against both seal versions before the levels are recomputed. For a
 * remnant that fails the check, it keeps the stored levels and seal, so writing that remnant back
 * changes none of them.
 */
#include "RemnantRecord.h"

#include "SealConstants.h"
#include "common/EngineOrder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

namespace talvor
{
// Index 0 is the fallback for an empty or unknown collection in normaliseCollection and
// createRemnantTree, and for an empty or "UNBOUND" one in readRemnantTree.
const char* const remnantCollections[8] = { "DEFAULT", "VOCALS", "DRUMS", "BASS",
                                            "PADS", "ATMOS", "TEXTURE", "RUINED" };

namespace
{
using ValueMember = float EngineSettings::*;

// The 26 values in record order with their property names. The Veil parameters and the Mirror
// space had other names once; trees written before the rename hold only those.
struct ValueField
{
    const char* name;
    ValueMember member;
    // nullptr when the value never had another name; then no older property is read or written for
    // it.
    const char* olderName;
};

// Entries 0 to 3 are the four engine levels. Reading and writing single them out by index (field <
// numEngines), because the levels are recomputed rather than trusted.
constexpr ValueField valueFields[EngineSettings::numValues] = {
    { "erosion", &EngineSettings::erosionLevel, nullptr },
    { "scatter", &EngineSettings::scatterLevel, nullptr },
    { "rupture", &EngineSettings::veilLevel, nullptr },
    { "mirror", &EngineSettings::mirrorLevel, nullptr },
    { "erosion_drive", &EngineSettings::erosionDrive, nullptr },
    { "erosion_tone", &EngineSettings::erosionTone, nullptr },
    { "erosion_mix", &EngineSettings::erosionMix, nullptr },
    { "scatter_grainSize", &EngineSettings::scatterGrainSize, nullptr },
    { "scatter_grainDensity", &EngineSettings::scatterGrainDensity, nullptr },
    { "scatter_spray", &EngineSettings::scatterSpray, nullptr },
    { "scatter_pitchShift", &EngineSettings::scatterPitchShift, nullptr },
    { "scatter_formant", &EngineSettings::scatterFormant, nullptr },
    { "scatter_rupture", &EngineSettings::scatterRupture, nullptr },
    { "scatter_mix", &EngineSettings::scatterMix, nullptr },
    { "veil_cutoffShape", &EngineSettings::veilCutoffShape, "rupture_rate" },
    { "veil_resonance", &EngineSettings::veilResonance, "rupture_sizeDepth" },
    { "veil_texture", &EngineSettings::veilTexture, "rupture_glitch" },
    { "veil_motion", &EngineSettings::veilMotion, "rupture_pulse" },
    { "veil_mix", &EngineSettings::veilMix, "rupture_mix" },
    { "mirror_space", &EngineSettings::mirrorSpace, "mirror_size" },
    { "mirror_decay", &EngineSettings::mirrorDecay, nullptr },
    { "mirror_shimmer", &EngineSettings::mirrorShimmer, nullptr },
    { "mirror_reverse", &EngineSettings::mirrorReverse, nullptr },
    { "mirror_motion", &EngineSettings::mirrorMotion, nullptr },
    { "mirror_character", &EngineSettings::mirrorCharacter, nullptr },
    { "mirror_mix", &EngineSettings::mirrorMix, nullptr },
};

// Positions in valueFields where the writing order breaks the run: remnantVersion goes before the
// Veil block, and the Mirror block starts with the space.
constexpr int firstVeilField = 14;
// Fields 14 to 18 form the Veil block and 19 is the Mirror space; all six are also written under
// their older names.
constexpr int mirrorSpaceField = 19;

// Motion and character never shaped the sound, so version 2 leaves them out of the seal; version 1
// covered them and had the reverse after them.
constexpr ValueMember sealVersion2Values[] = {
    &EngineSettings::erosionLevel, &EngineSettings::scatterLevel, &EngineSettings::veilLevel,
    &EngineSettings::mirrorLevel, &EngineSettings::erosionDrive, &EngineSettings::erosionTone,
    &EngineSettings::erosionMix, &EngineSettings::scatterGrainSize, &EngineSettings::scatterGrainDensity,
    &EngineSettings::scatterSpray, &EngineSettings::scatterPitchShift, &EngineSettings::scatterFormant,
    &EngineSettings::scatterRupture, &EngineSettings::scatterMix, &EngineSettings::veilCutoffShape,
    &EngineSettings::veilResonance, &EngineSettings::veilTexture, &EngineSettings::veilMotion,
    &EngineSettings::veilMix, &EngineSettings::mirrorSpace, &EngineSettings::mirrorDecay,
    &EngineSettings::mirrorShimmer, &EngineSettings::mirrorReverse, &EngineSettings::mirrorMix,
};

// The same values as version 2 plus motion and character, with the reverse after them; the order
// is part of the hashed text, so it must stay as it is.
constexpr ValueMember sealVersion1Values[] = {
    &EngineSettings::erosionLevel, &EngineSettings::scatterLevel, &EngineSettings::veilLevel,
    &EngineSettings::mirrorLevel, &EngineSettings::erosionDrive, &EngineSettings::erosionTone,
    &EngineSettings::erosionMix, &EngineSettings::scatterGrainSize, &EngineSettings::scatterGrainDensity,
    &EngineSettings::scatterSpray, &EngineSettings::scatterPitchShift, &EngineSettings::scatterFormant,
    &EngineSettings::scatterRupture, &EngineSettings::scatterMix, &EngineSettings::veilCutoffShape,
    &EngineSettings::veilResonance, &EngineSettings::veilTexture, &EngineSettings::veilMotion,
    &EngineSettings::veilMix, &EngineSettings::mirrorSpace, &EngineSettings::mirrorDecay,
    &EngineSettings::mirrorShimmer, &EngineSettings::mirrorMotion, &EngineSettings::mirrorCharacter,
    &EngineSettings::mirrorReverse, &EngineSettings::mirrorMix,
};

// A wrong count here would silently change every seal, so it is checked at compile time.
static_assert (std::size (sealVersion2Values) == 24 && std::size (sealVersion1Values) == 26);

// Fills the buffer from its end, four bits per digit. The do-while gives "0" for zero, and a full
// 64-bit value needs 16 digits plus the terminator. Example: 255 gives "ff", with no leading
// zeros.
juce::String toLowerHex (std::uint64_t value)
{
    char digits[17] {};
    int start = 16;

    do
    {
        digits[--start] = "0123456789abcdef"[value & 15u];
        value >>= 4;
    }
    while (value != 0);

    return juce::String (digits + start);
}

// Each UTF-8 byte is XORed into the state, which is then multiplied by the constant; the result
// depends on byte order, so the seal text must always be built in one fixed order.
std::uint64_t sealHash (const juce::String& text) noexcept
{
    auto state = seal::seed;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        state ^= (std::uint64_t) (unsigned char) *p;
        state *= seal::multiplier;
    }

    return state;
}

// Maps a percentage to 0..1, with NaN and negatives at 0 and anything above 100 at 1.
double unitClamp (float percent) noexcept
{
    return (double) clampPercent ((double) percent) / 100.0;
}

// Weighted mean of the clamped values, scaled by the mix.
double weightedLevel (std::initializer_list<std::pair<double, double>> entries, double mix) noexcept
{
    double sum = 0.0, weights = 0.0;

    for (const auto& [value, weight] : entries)
    {
        sum += weight * (double) clampPercent (value);
        weights += weight;
    }

    // A zero total weight, or a mix that is zero, negative or NaN, gives 0 rather than a division.
    // Example: drive 50 (weight 0.76) and tone 100 (0.24) sum to 62 over weight 1.0; a mix of 80
    // gives 49.6.
    if (! (weights > 0.0) || ! (mix > 0.0))
        return 0.0;

    return sum / weights * mix / 100.0;
}

double erosionLevel (const EngineSettings& s) noexcept
{
    // A drive or mix of 0 silences erosion whatever the tone is.
    if (! (s.erosionDrive > 0.0f) || ! (s.erosionMix > 0.0f))
        return 0.0;

    return weightedLevel ({ { s.erosionDrive, 0.76 }, { s.erosionTone, 0.24 } }, s.erosionMix);
}

double scatterLevel (const EngineSettings& s) noexcept
{
    // The pitch's distance from its centre of 50, doubled to 0..100: 50 gives 0, while both 0 and
    // 100 give 100.
    const auto pitchDistance = std::abs ((double) s.scatterPitchShift - 50.0) * 2.0;

    return weightedLevel ({ { s.scatterGrainDensity, 0.3 },
                            { s.scatterGrainSize, 0.22 },
                            { s.scatterSpray, 0.18 },
                            { s.scatterRupture, 0.14 },
                            { pitchDistance, 0.1 },
                            { s.scatterFormant, 0.06 } },
                          s.scatterMix);
}

double veilLevel (const EngineSettings& s) noexcept
{
    if (! (s.veilMix > 0.0f))
        return 0.0;

    const auto c = unitClamp (s.veilCutoffShape);
    const auto e = unitClamp (s.veilResonance);
    const auto g = unitClamp (s.veilTexture);
    const auto l = unitClamp (s.veilMotion);

    const auto p = (0.34 * g + 0.28 * e + 0.14 * c) * l;
    const auto o = std::max ({ (0.62 * g + 0.38 * e) * l, e * c, g * e });
    const auto t = (0.32 * c + 0.34 + 0.28 * g + 0.12 * l) * e;
    const auto u = (0.3 * e + 0.5 + 0.16 * c + 0.14 * l) * g;
    // With all four inputs at 100: p 0.76, o 1, t 1.06, u 1.1, so r is 1.1 and the strength comes
    // to about 107.16.
    const auto r = std::max ({ 0.74 * p, 0.94 * o, t, u });
    const auto strength = (0.4 * r + 0.24 * u + 0.23 * t + 0.1 * o
                           + 0.02 * (0.48 * e + 0.05 + 0.18 * g + 0.1 * l) * c + 0.01 * p) * 100.0;

    const auto v = unitClamp (s.veilMix);
    // The mix curve gives 1.0 at full mix and 0.47 at half, so the example above yields about
    // 107.16 or 50.4; computeLevels clamps the first to 100.
    return (0.12 * v + 0.88) * v * strength;
}

double mirrorLevel (const EngineSettings& s) noexcept
{
    if (! (s.mirrorMix > 0.0f))
        return 0.0;

    const auto c = unitClamp (s.mirrorSpace);
    const auto e = unitClamp (s.mirrorDecay);
    const auto g = unitClamp (s.mirrorShimmer);
    const auto l = unitClamp (s.mirrorReverse);

    const auto body = 0.25 * (0.44 * e + 0.22 + 0.18 * g + 0.1 * l) * c
                      + 0.39 * (0.26 * c + 0.44 + 0.18 * g) * e
                      + 0.24 * (0.34 * e + 0.32 + 0.16 * c) * g
                      + 0.12 * (0.28 * e + 0.2 + 0.18 * c) * l;

    // With all four inputs at 100 the body is 0.8542, so a mix of 100 gives a level of about 85.4.
    return body * 100.0 * (double) s.mirrorMix / 100.0;
}

// A piece of an engine order text: only digits, with an optional minus sign, make a number.
int readOrderEntry (std::string_view piece) noexcept
{
    // Examples: "007" gives 7 and "-2" gives -2, while "", "-", "1a" and "+3" give 0.
    const bool negative = ! piece.empty() && piece.front() == '-';
    auto digits = negative ? piece.substr (1) : piece;

    if (digits.empty() || digits.find_first_not_of ("0123456789") != std::string_view::npos)
        return 0;

    // Leading zeros are stripped; "000" becomes empty and reads as 0.
    digits.remove_prefix (std::min (digits.find_first_not_of ('0'), digits.size()));

    // Six digits reach at most 999999, so the loop below cannot overflow an int.
    if (digits.size() > 6)
        return numEngines; // far out of range either way; kept out of int overflow

    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');

    return negative ? -value : value;
}

// The non-empty lines of the text (ending at LF, CR LF or CR), at most maxMergeSources of them.
// One pass: a damaged text of a million lines must not become a million keys.
void readMergedSourceKeys (juce::StringArray& keys, const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (size_t start = 0; start < bytes.size() && keys.size() < maxMergeSources;)
    {
        // With CR LF, the CR ends the line and the LF then makes an empty piece, which is skipped.
        const auto end = std::min (bytes.find_first_of ("\r\n", start), bytes.size());

        if (end > start)
            keys.add (juce::String::fromUTF8 (bytes.data() + start, (int) (end - start)));

        // After the last line, end equals the size, so start goes past it and the loop stops.
        start = end + 1;
    }
}
} // namespace

juce::String strongerFate (const juce::String& a, const juce::String& b)
{
    const auto rank = [] (const juce::String& fate)
    {
        // Extinct ranks above scarred, which ranks above everything else; unknown and empty fates
        // rank equally.
        return fate == fates::extinct ? 2 : (fate == fates::scarred ? 1 : 0);
    };

    // On a tie the first argument wins, so two unknown fates give back a.
    return rank (b) > rank (a) ? b : a;
}

juce::String normaliseCollection (const juce::String& text)
{
    // Example: " drums " gives "DRUMS"; "FOLK" gives "DEFAULT".
    const auto upper = text.trim().toUpperCase();

    for (auto* collection : remnantCollections)
        if (upper == collection)
            return upper;

    return remnantCollections[0];
}

double propertyNumber (const juce::var& value)
{
    // Non-string vars (numbers, booleans) use the var's own conversion.
    if (! value.isString())
        return (double) value;

    const auto text = value.toString().trim();
    const auto* begin = text.toRawUTF8();
    const auto* end = begin + text.getNumBytesAsUTF8();

    // from_chars rejects a leading '+', so it is skipped here.
    if (begin != end && *begin == '+')
        ++begin;

    // from_chars ignores the host's locale, which may use a decimal comma.
    double number = 0.0;
    // Text after the number is ignored: "12abc" gives 12. from_chars also reads "inf" and "nan",
    // which clampPercent later maps to 100 and 0.
    const auto [stop, error] = std::from_chars (begin, end, number);

    // Text that starts with no number, such as "abc", gives 0.
    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
    {
        const std::string_view digits (begin, (size_t) (stop - begin));
        const auto exponent = digits.find_first_of ("eE");
        // A negative exponent that underflows is read as 0: "1e-400" gives 0, "1e400" gives
        // +infinity, and "-1e400" gives -infinity.
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';

        if (tiny)
            return 0.0;

        return *begin == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    return number;
}

bool propertyFlag (const juce::var& value)
{
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString().trim();

    // Words other than these, such as "false", "no" or "on", read as false.
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    auto digits = text.getCharPointer();

    if (*digits == '-')
        ++digits;

    // A run of digits, after an optional '-', is true when any digit is non-zero: "10", "-3" and
    // "2x" are true, while "0", "00" and "" are false.
    for (; digits.isDigit(); ++digits)
        if (*digits != '0')
            return true;

    return false;
}

float clampPercent (double value) noexcept
{
    // Written so that NaN and -0 both land on +0, which keeps the seal text stable.
    if (! (value > 0.0))
        return 0.0f;

    // Example: 150 gives 100, -3 gives 0, and 42.5 stays 42.5.
    return value >= 100.0 ? 100.0f : (float) value;
}

void clampValues (EngineSettings& settings) noexcept
{
    auto* values = settings.values();

    for (int i = 0; i < EngineSettings::numValues; ++i)
        values[i] = clampPercent ((double) values[i]);
}

// The four levels are overwritten from the parameters, so any stored level is replaced; the
// parameters should already be clamped, as they are in readRemnantTree and merge.
void computeLevels (EngineSettings& settings) noexcept
{
    const auto levelOf = [] (double level) { return clampPercent (level); };

    settings.erosionLevel = levelOf (erosionLevel (settings));
    settings.scatterLevel = levelOf (scatterLevel (settings));
    settings.veilLevel = levelOf (veilLevel (settings));
    settings.mirrorLevel = levelOf (mirrorLevel (settings));
}

juce::String formatEngineOrder (const EngineOrder& order)
{
    const auto normalised = normaliseEngineOrder (order);
    juce::String text;

    // Normalised first, so the text always lists a full order, in the "0,1,2,3" form that
    // readRemnantTree uses as its fallback.
    for (size_t i = 0; i < normalised.size(); ++i)
        text << (i > 0 ? "," : "") << normalised[i];

    return text;
}

EngineOrder parseEngineOrder (const juce::String& text)
{
    // One pass over the UTF-8 bytes: a multi-byte character is never a separator or a digit, so
    // its bytes only make a piece "not a number", as the character would.
    auto order = defaultEngineOrder;
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    size_t position = 0;

    // Only the first four pieces count; the rest of the text is never looked at.
    for (size_t start = 0; position < order.size();)
    {
        // Commas and spaces both end a piece, so "3, 2" reads as "3", an empty piece (0) and "2".
        const auto end = std::min (bytes.find_first_of (", ", start), bytes.size());
        // An empty or non-numeric piece writes 0 rather than keeping the default; only positions
        // past the last piece keep the default entries.
        order[position++] = readOrderEntry (bytes.substr (start, end - start));

        if (end == bytes.size())
            break;

        start = end + 1;
    }

    return normaliseEngineOrder (order);
}

juce::String computeKeeperSeal (const Remnant& remnant, int version)
{
    const bool older = version == 1;
    juce::String text (older ? seal::prefixVersion1 : seal::prefixVersion2);

    const auto append = [&] (ValueMember member)
    {
        // Each value is clamped, written with three decimals and followed by "|", so NaN and -0
        // hash the same as 0.
        text << juce::String ((double) clampPercent ((double) (remnant.settings.*member)), 3) << "|";
    };

    if (older)
        std::for_each (std::begin (sealVersion1Values), std::end (sealVersion1Values), append);
    else
        std::for_each (std::begin (sealVersion2Values), std::end (sealVersion2Values), append);

    return toLowerHex (sealHash (text));
}

juce::String stableKey (const Remnant& remnant)
{
    // Two remnants with the same date and time share this key; expectedKeyOf adds the seal to tell
    // them apart.
    if (remnant.date.isNotEmpty() || remnant.time.isNotEmpty())
        return remnant.date + "|" + remnant.time;

    return computeKeeperSeal (remnant, 2);
}

// The name comes last, so dropping name.length() characters leaves "seal|date|time|", the prefix
// used to find a renamed source.
juce::String identityKey (const Remnant& remnant)
{
    return computeKeeperSeal (remnant, 2) + "|" + remnant.date + "|" + remnant.time + "|" + remnant.name;
}

// The time keeps seconds in 12-hour form; remnants stamped in the same second share date and time.
void stampDateAndTime (Remnant& remnant, const juce::Time& now)
{
    remnant.date = now.toString (true, false);
    remnant.time = now.toString (false, true, true, false);
}

namespace
{
// The stored property names, pooled once: an Identifier made from a literal is looked up in JUCE's
// string pool, under its lock, every time, and a load or save of thousands of remnants makes
// hundreds of thousands of them.
struct PropertyIds
{
    juce::Identifier remnant { "Remnant" }, remnantVersion { "remnantVersion" }, name { "name" }, date { "date" },
        time { "time" }, collection { "collection" }, origin { "origin" }, fate { "fate" }, morphSourceKey { "morphSourceKey" }, morphSourceName { "morphSourceName" },
        hiddenByMerge { "hiddenByMerge" }, mergedSourceKeys { "mergedSourceKeys" }, maxMix { "maxMix" },
        favourite { "favourite" }, erosionMuted { "erosionMuted" }, scatterMuted { "scatterMuted" },
        veilMuted { "veilMuted" }, mirrorMuted { "mirrorMuted" }, engineOrder { "engineOrder" }, keeperSeal { "keeperSeal" };
    // olderValues stays a null Identifier where a field has no older name, and is used only for
    // fields that have one.
    std::array<juce::Identifier, EngineSettings::numValues> values, olderValues;

    PropertyIds()
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            values[i] = valueFields[i].name;
            if (valueFields[i].olderName != nullptr)
                olderValues[i] = valueFields[i].olderName;
        }
    }

    static const PropertyIds& get()
    {
        // A function-local static is built once, on first use, with thread-safe initialisation
        // guaranteed by C++.
        static const PropertyIds ids;
        return ids;
    }
};
} // namespace

juce::ValueTree createRemnantTree (const Remnant& remnant)
{
    const auto& ids = PropertyIds::get();
    juce::ValueTree tree (ids.remnant);

    const auto set = [&tree] (const juce::Identifier& name, const juce::var& value)
    {
        tree.setProperty (name, value, nullptr);
    };

    // A remnant read with a mismatching seal is written back with its stored levels and seal, so
    // an unreadable record passes through unchanged.
    const auto writtenBackAsRead = remnant.invalid && remnant.sealAsRead.isNotEmpty();

    const auto setValue = [&] (const juce::Identifier& name, int field)
    {
        const auto value = writtenBackAsRead && field < numEngines ? remnant.levelsAsRead[(size_t) field]
                                                                   : remnant.settings.*valueFields[field].member;
        set (name, (double) value);
    };

    set (ids.name, remnant.name);
    set (ids.date, remnant.date);
    set (ids.time, remnant.time);
    // An empty collection is written as "DEFAULT", and any other text is written as it is.
    set (ids.collection, remnant.collection.isEmpty() ? juce::String (remnantCollections[0]) : remnant.collection);
    set (ids.origin, remnant.origin);
    set (ids.fate, remnant.fate);
    set (ids.morphSourceKey, remnant.morphSourceKey);
    set (ids.morphSourceName, remnant.morphSourceName);

    set (ids.hiddenByMerge, remnant.hiddenByMerge);
    // One key per line, matching what readMergedSourceKeys splits on.
    set (ids.mergedSourceKeys, remnant.mergedSourceKeys.joinIntoString ("\n"));
    set (ids.maxMix, (double) clampPercent ((double) remnant.maxMix));
    set (ids.favourite, remnant.favourite);
    set (ids.erosionMuted, remnant.muted[erosionEngine]);
    set (ids.scatterMuted, remnant.muted[scatterEngine]);
    set (ids.veilMuted, remnant.muted[veilEngine]);
    set (ids.mirrorMuted, remnant.muted[mirrorEngine]);
    set (ids.engineOrder, formatEngineOrder (remnant.engineOrder));

    // The first 14 values (levels, Erosion and Scatter) come first; the version property then
    // comes before the Veil block.
    for (int i = 0; i < firstVeilField; ++i)
        setValue (ids.values[(size_t) i], i);

    set (ids.remnantVersion, 2);

    // The Veil values go out under both names so that older versions still read them.
    for (int i = firstVeilField; i < mirrorSpaceField; ++i)
        setValue (ids.values[(size_t) i], i);

    // The same Veil values again under their older names, read by versions that know only those.
    for (int i = firstVeilField; i < mirrorSpaceField; ++i)
        setValue (ids.olderValues[(size_t) i], i);

    setValue (ids.values[mirrorSpaceField], mirrorSpaceField);
    setValue (ids.olderValues[mirrorSpaceField], mirrorSpaceField);

    for (int i = mirrorSpaceField + 1; i < EngineSettings::numValues; ++i)
        setValue (ids.values[(size_t) i], i);

    // Recomputed for a valid remnant, so a record written now always carries a version-2 seal.
    set (ids.keeperSeal, writtenBackAsRead ? remnant.sealAsRead : computeKeeperSeal (remnant, 2));
    return tree;
}

Remnant readRemnantTree (const juce::ValueTree& tree)
{
    Remnant remnant;
    const auto& ids = PropertyIds::get();

    const auto text = [&tree] (const juce::Identifier& name, const char* fallback)
    {
        return tree.getProperty (name, fallback).toString();
    };

    const auto flag = [&tree] (const juce::Identifier& name) { return propertyFlag (tree.getProperty (name, false)); };

    remnant.name = text (ids.name, "");
    remnant.date = text (ids.date, "");
    remnant.time = text (ids.time, "");

    // Only uppercased, not checked against the list, so an unknown collection is kept as read.
    remnant.collection = text (ids.collection, "DEFAULT").toUpperCase();
    if (remnant.collection.isEmpty() || remnant.collection == "UNBOUND")
        remnant.collection = remnantCollections[0];

    remnant.origin = text (ids.origin, "").toUpperCase();
    remnant.fate = text (ids.fate, "").toUpperCase();
    remnant.morphSourceKey = text (ids.morphSourceKey, "");
    remnant.morphSourceName = text (ids.morphSourceName, "");

    remnant.hiddenByMerge = flag (ids.hiddenByMerge);
    readMergedSourceKeys (remnant.mergedSourceKeys, text (ids.mergedSourceKeys, ""));

    // "BOUND" was the first name of a morphed origin, and for a while it was filed as a fate.
    if (remnant.origin == "BOUND")
        remnant.origin = origins::morphed;

    // An origin set explicitly wins over a "BOUND" fate, which then stays as a fate.
    if (remnant.origin.isEmpty() && remnant.fate == "BOUND")
    {
        remnant.origin = origins::morphed;
        remnant.fate.clear();
    }

    // A missing maxMix reads as 100; out-of-range text is clamped, so "1e400" gives 100.
    remnant.maxMix = clampPercent (propertyNumber (tree.getProperty (ids.maxMix, 100.0)));
    remnant.favourite = flag (ids.favourite);
    remnant.muted[erosionEngine] = flag (ids.erosionMuted);
    remnant.muted[scatterEngine] = flag (ids.scatterMuted);
    remnant.muted[veilEngine] = flag (ids.veilMuted);
    remnant.muted[mirrorEngine] = flag (ids.mirrorMuted);
    remnant.engineOrder = parseEngineOrder (text (ids.engineOrder, "0,1,2,3"));

    // Clamped while still double: a stored 1e300 must not be narrowed to float unclamped.
    for (size_t i = 0; i < std::size (valueFields); ++i)
    {
        // The new name wins; the older one is read only when the new one is missing, and 0 when
        // both are.
        const auto fallback = valueFields[i].olderName != nullptr ? tree.getProperty (ids.olderValues[i], 0.0) : juce::var (0.0);
        remnant.settings.*valueFields[i].member = clampPercent (propertyNumber (tree.getProperty (ids.values[i], fallback)));
    }

    clampValues (remnant.settings);
    remnant.settings.valid = true;

    const auto storedSeal = text (ids.keeperSeal, "");

    // A stored seal counts as valid when it matches either version, ignoring case. With no stored
    // seal the flag stays as a fresh Remnant has it.
    if (storedSeal.isNotEmpty())
        remnant.invalid = ! storedSeal.equalsIgnoreCase (computeKeeperSeal (remnant, 2))
                          && ! storedSeal.equalsIgnoreCase (computeKeeperSeal (remnant, 1));

    // A merge computes its values itself; they never had a keeper's seal to keep.
    if (remnant.origin == origins::merged)
        remnant.invalid = false;

    if (remnant.invalid)
    {
        remnant.sealAsRead = storedSeal;

        // The levels are saved before computeLevels below overwrites them, because they are part
        // of what the stored seal covered.
        for (int i = 0; i < numEngines; ++i)
            remnant.levelsAsRead[(size_t) i] = remnant.settings.*valueFields[i].member;
    }

    // Runs after the seal check, since recomputed levels would generally differ from the stored
    // ones the seal was taken over.
    computeLevels (remnant.settings);
    return remnant;
}
} // namespace talvor
