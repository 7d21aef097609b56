/*
 * Tests for the remnant record: writing a remnant to a value tree and reading it back, sealing its
 * values, deriving its keys, stamping its date and time, computing engine levels, parsing engine
 * orders, mapping older words, and reading numbers and flags stored as text. Most tests build a
 * tree with createRemnantTree or by hand, change it, and check what readRemnantTree makes of it.
 * Seal checks compare against referenceHash, which hashes the expected canonical text with the
 * same seal constants, so a change to the canonical text layout shows up as a mismatch.
 * sampleRemnant gives every field a distinct non-default value, so a dropped or swapped field
 * changes the outcome. No state is shared between tests.
 */
#include "archive/RemnantRecord.h"
#include "archive/SealConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvor::test
{
namespace
{
// The seal hash written out independently of the code under test.
juce::String referenceHash (const std::string& text)
{
    // The state starts at seal::seed, and each byte is folded in by XOR and then a multiply, in
    // that order. Swapping the two steps gives a different hash for the same text.
    auto state = seal::seed;

    // Taking each char as unsigned char keeps bytes above 127, such as those in UTF-8 names, in
    // the range 0 to 255 instead of sign-extending them before the XOR.
    for (const unsigned char byte : text)
    {
        state ^= byte;
        state *= seal::multiplier;
    }

    std::ostringstream hex;
    // std::hex writes lower-case digits with no zero padding, so a hash with a leading zero nibble
    // is shorter. The stored version-1 seal below has 15 digits for this reason.
    hex << std::hex << state;
    return hex.str();
}

// A remnant with a value in every field, none of them a default.
Remnant sampleRemnant()
{
    // Every value is non-zero and most differ from each other. A field lost or moved by a write
    // and read therefore fails expectSameRecord, and a lost sealed value breaks the seal.
    Remnant r;
    auto& s = r.settings;
    s.erosionDrive = 40.0f;   s.erosionTone = 33.25f;       s.erosionMix = 70.0f;
    s.scatterGrainSize = 12.0f; s.scatterGrainDensity = 64.5f; s.scatterSpray = 8.0f;
    s.scatterPitchShift = 61.0f; s.scatterFormant = 3.0f;    s.scatterRupture = 90.0f; s.scatterMix = 55.0f;
    s.veilCutoffShape = 21.0f; s.veilResonance = 77.0f;      s.veilTexture = 5.5f;     s.veilMotion = 42.0f;
    s.veilMix = 88.0f;
    s.mirrorSpace = 14.0f;    s.mirrorDecay = 93.0f;         s.mirrorShimmer = 36.0f;  s.mirrorReverse = 2.0f;
    s.mirrorMotion = 66.0f;   s.mirrorCharacter = 11.0f;     s.mirrorMix = 47.0f;
    s.valid = true;
    // The level fields are filled from the parameters here, so the stored levels agree with what a
    // reader computes. Without this step the levels would stay at their defaults.
    computeLevels (s);

    // The non-ASCII UTF-8 byte pair checks that names keep characters beyond ASCII through a round
    // trip.
    r.name = juce::String::fromUTF8 ("Asche \xc3\xbc" "ber Glas");
    r.date = "7 Mar 2026";
    r.time = "9:05:03pm";
    r.collection = "DRUMS";
    r.origin = origins::morphed;
    r.fate = fates::scarred;
    // The source key takes the "date|time" shape that stableKey produces.
    r.morphSourceKey = "6 Mar 2026|11:59:59am";
    r.morphSourceName = "Parent";
    r.hiddenByMerge = true;
    // The tree stores these joined with a newline, and reading splits them again (see the
    // tree-layout test).
    r.mergedSourceKeys = { "k1|a|b|c", "k2|d|e|f" };
    r.maxMix = 70.0f;
    r.favourite = true;
    r.muted = { true, false, true, false };
    // A full permutation that differs from the default 0,1,2,3, so a write that fell back to the
    // default order would be caught.
    r.engineOrder = { 2, 0, 3, 1 };
    return r;
}

// Compares all engine values by index through values(), with float tolerance, then every other
// field exactly. The index is streamed into the failure message so a failing slot can be
// identified.
void expectSameRecord (const Remnant& a, const Remnant& b)
{
    for (int i = 0; i < EngineSettings::numValues; ++i)
        EXPECT_FLOAT_EQ (a.settings.values()[i], b.settings.values()[i]) << "value " << i;

    EXPECT_EQ (a.settings.valid, b.settings.valid);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.date, b.date);
    EXPECT_EQ (a.time, b.time);
    EXPECT_EQ (a.collection, b.collection);
    EXPECT_EQ (a.origin, b.origin);
    EXPECT_EQ (a.fate, b.fate);
    EXPECT_EQ (a.morphSourceKey, b.morphSourceKey);
    EXPECT_EQ (a.morphSourceName, b.morphSourceName);
    EXPECT_EQ (a.hiddenByMerge, b.hiddenByMerge);
    EXPECT_EQ (a.mergedSourceKeys, b.mergedSourceKeys);
    EXPECT_FLOAT_EQ (a.maxMix, b.maxMix);
    EXPECT_EQ (a.favourite, b.favourite);
    EXPECT_EQ (a.muted, b.muted);
    EXPECT_EQ (a.engineOrder, b.engineOrder);
    EXPECT_EQ (a.invalid, b.invalid);
}
} // namespace

TEST (RemnantRecord, EmptyTreeReadsAsDefaults)
{
    // A tree with no properties at all exercises every default the reader applies.
    const auto r = readRemnantTree (juce::ValueTree ("Remnant"));

    for (int i = 0; i < EngineSettings::numValues; ++i)
        EXPECT_EQ (r.settings.values()[i], 0.0f) << "value " << i;

    // An empty tree still has valid settings and is not marked invalid, because it has no seal to
    // fail.
    EXPECT_TRUE (r.settings.valid);
    EXPECT_FALSE (r.invalid);
    EXPECT_TRUE (r.name.isEmpty() && r.date.isEmpty() && r.time.isEmpty());
    // An absent collection reads as "DEFAULT", not as an empty string, while origin and fate stay
    // empty.
    EXPECT_EQ (r.collection, "DEFAULT");
    EXPECT_TRUE (r.origin.isEmpty() && r.fate.isEmpty());
    EXPECT_EQ (r.maxMix, 100.0f);
    EXPECT_EQ (r.engineOrder, (EngineOrder { 0, 1, 2, 3 }));
    EXPECT_TRUE (r.mergedSourceKeys.isEmpty());
    EXPECT_FALSE (r.hiddenByMerge || r.favourite || r.muted[0] || r.muted[1] || r.muted[2] || r.muted[3]);

    // Without date and time the key falls back to the seal of 24 zero values.
    std::string canonical (seal::prefixVersion2);
    // The version-2 canonical text holds 24 values, each with three decimals and a trailing bar.
    // All of them are zero here.
    for (int i = 0; i < 24; ++i)
        canonical += "0.000|";

    // stableKey falls back to the seal only when both date and time are empty. A date alone
    // already gives "date|" (see the canonical-text test).
    EXPECT_EQ (stableKey (r), referenceHash (canonical));
}

TEST (RemnantRecord, RoundTripKeepsEveryField)
{
    const auto original = sampleRemnant();
    const auto tree = createRemnantTree (original);
    const auto read = readRemnantTree (tree);

    expectSameRecord (original, read);
    EXPECT_FALSE (read.invalid);
    // The seal written on save is the version-2 seal of the values as read back, so reading the
    // tree checks it against version 2.
    EXPECT_EQ (tree["keeperSeal"].toString(), computeKeeperSeal (read, 2));
    // Everything lives in properties, with no child trees.
    EXPECT_EQ (tree.getNumChildren(), 0);
}

TEST (RemnantRecord, TreeHoldsFiftyOnePropertiesInOrderWithTheirTypes)
{
    enum Kind { text, flag, number, integer };
    // The expected order and type of every property written. A reader that looks properties up by
    // position, or expects a var type, depends on this layout.
    const std::vector<std::pair<const char*, Kind>> expected {
        { "name", text }, { "date", text }, { "time", text }, { "collection", text }, { "origin", text },
        { "fate", text }, { "morphSourceKey", text }, { "morphSourceName", text },
        { "hiddenByMerge", flag }, { "mergedSourceKeys", text }, { "maxMix", number }, { "favourite", flag },
        { "erosionMuted", flag }, { "scatterMuted", flag }, { "veilMuted", flag }, { "mirrorMuted", flag },
        { "engineOrder", text },
        { "erosion", number }, { "scatter", number }, { "rupture", number }, { "mirror", number },
        { "erosion_drive", number }, { "erosion_tone", number }, { "erosion_mix", number },
        { "scatter_grainSize", number }, { "scatter_grainDensity", number }, { "scatter_spray", number },
        { "scatter_pitchShift", number }, { "scatter_formant", number }, { "scatter_rupture", number },
        { "scatter_mix", number },
        { "remnantVersion", integer },
        { "veil_cutoffShape", number }, { "veil_resonance", number }, { "veil_texture", number },
        { "veil_motion", number }, { "veil_mix", number },
        { "rupture_rate", number }, { "rupture_sizeDepth", number }, { "rupture_glitch", number },
        { "rupture_pulse", number }, { "rupture_mix", number },
        { "mirror_space", number }, { "mirror_size", number }, { "mirror_decay", number },
        { "mirror_shimmer", number }, { "mirror_reverse", number }, { "mirror_motion", number },
        { "mirror_character", number }, { "mirror_mix", number },
        { "keeperSeal", text },
    };
    ASSERT_EQ (expected.size(), 51u);

    auto remnant = sampleRemnant();
    // An empty collection is written as "DEFAULT" and a maxMix of 150 is written as 100, so
    // normalising and clamping happen on write as well as on read.
    remnant.collection = {};
    remnant.maxMix = 150.0f;
    const auto tree = createRemnantTree (remnant);

    EXPECT_TRUE (tree.hasType ("Remnant"));
    ASSERT_EQ (tree.getNumProperties(), 51);

    for (int i = 0; i < 51; ++i)
    {
        const auto& [name, kind] = expected[(size_t) i];
        const auto& value = tree[tree.getPropertyName (i)];
        ASSERT_EQ (tree.getPropertyName (i).toString(), name) << "position " << i;

        switch (kind)
        {
            case text:    EXPECT_TRUE (value.isString()) << name; break;
            case flag:    EXPECT_TRUE (value.isBool()) << name; break;
            case number:  EXPECT_TRUE (value.isDouble()) << name; break;
            case integer: EXPECT_TRUE (value.isInt()) << name; break;
        }
    }

    EXPECT_EQ ((int) tree["remnantVersion"], 2);
    EXPECT_EQ (tree["collection"].toString(), "DEFAULT");
    EXPECT_EQ ((double) tree["maxMix"], 100.0);
    // Engine order is written as comma-separated text, not as four numbers.
    EXPECT_EQ (tree["engineOrder"].toString(), "2,0,3,1");
    EXPECT_EQ (tree["mergedSourceKeys"].toString(), "k1|a|b|c\nk2|d|e|f");
    EXPECT_EQ ((double) tree["scatter_formant"], 3.0);
    // The older rupture_* names carry the Veil values and mirror_size carries mirrorSpace. Both
    // old and current names are written, so a reader that knows only the older names still finds
    // the values.
    EXPECT_EQ ((double) tree["rupture_glitch"], 5.5);
    EXPECT_EQ ((double) tree["rupture_glitch"], (double) tree["veil_texture"]);
    EXPECT_EQ ((double) tree["mirror_size"], 14.0);
}

TEST (RemnantRecord, OlderNamesAndWordsAreMapped)
{
    struct Case { const char* collection; const char* origin; const char* fate;
                  const char* wantCollection; const char* wantOrigin; const char* wantFate; };
    // Collection is upper-cased without trimming. "UNBOUND" in any case becomes "DEFAULT", and
    // "BOUND" becomes "MORPHED". A fate of "BOUND" moves to an empty origin as "MORPHED" and the
    // fate is cleared. Only an exact match after upper-casing is mapped, so "Bound " stays "BOUND
    // ".
    const Case cases[] = {
        { "UNBOUND", "BOUND", "", "DEFAULT", "MORPHED", "" },
        { "unbound", "", "BOUND", "DEFAULT", "MORPHED", "" },
        { "", "bound", "scarred", "DEFAULT", "MORPHED", "SCARRED" },
        { "vocals", "MERGED", "BOUND", "VOCALS", "MERGED", "BOUND" },  // only an empty origin takes the fate's word
        { " vocals ", "merged", "extinct", " VOCALS ", "MERGED", "EXTINCT" }, // reading neither trims nor checks the list
        { "Strange", "Bound ", "", "STRANGE", "BOUND ", "" },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("Remnant");
        tree.setProperty ("collection", c.collection, nullptr);
        tree.setProperty ("origin", c.origin, nullptr);
        tree.setProperty ("fate", c.fate, nullptr);
        const auto r = readRemnantTree (tree);
        EXPECT_EQ (r.collection, c.wantCollection) << c.collection;
        EXPECT_EQ (r.origin, c.wantOrigin) << c.origin;
        EXPECT_EQ (r.fate, c.wantFate) << c.fate;
    }
}

TEST (RemnantRecord, TextPropertiesFromXmlConvert)
{
    // XML attributes arrive as strings, so every number and flag here goes through the text
    // conversions rather than the var's own type.
    const auto xml = juce::parseXML (R"(<Remnant name="x" maxMix="55.5" favourite="1" erosionMuted="true"
        scatterMuted="0" engineOrder="3 1" erosion_drive="40" veil_mix="250" rupture_mix="10"
        rupture_rate="12.5" mirror_size="30" mirror_space="abc" mergedSourceKeys="a&#13;&#10;b&#13;c&#10;&#10;d"/>)");
    ASSERT_NE (xml, nullptr);
    const auto tree = juce::ValueTree::fromXml (*xml);
    ASSERT_TRUE (tree["maxMix"].isString());

    const auto r = readRemnantTree (tree);
    EXPECT_FLOAT_EQ (r.maxMix, 55.5f);
    EXPECT_TRUE (r.favourite);
    EXPECT_TRUE (r.muted[erosionEngine]);
    EXPECT_FALSE (r.muted[scatterEngine]);
    // "3 1" overwrites the first two places of 0,1,2,3, giving 3,1,2,3. The repeated 3 is dropped
    // and the absent 0 is appended, giving 3,1,2,0.
    EXPECT_EQ (r.engineOrder, (EngineOrder { 3, 1, 2, 0 })); // 3, 1 over 0, 1, 2, 3
    EXPECT_FLOAT_EQ (r.settings.erosionDrive, 40.0f);
    EXPECT_FLOAT_EQ (r.settings.veilMix, 100.0f);          // current name wins and is clamped
    EXPECT_FLOAT_EQ (r.settings.veilCutoffShape, 12.5f);   // only the older name present
    // A current name that is present but not numeric still wins, reading as 0, even though
    // mirror_size holds 30.
    EXPECT_FLOAT_EQ (r.settings.mirrorSpace, 0.0f);        // present but not a number
    // CR LF, a lone CR and a lone LF each split keys, and the empty line between c and d is
    // dropped.
    EXPECT_EQ (r.mergedSourceKeys, juce::StringArray ({ "a", "b", "c", "d" }));
    // This tree has no keeperSeal, and a missing seal does not mark a remnant invalid.
    EXPECT_FALSE (r.invalid);
}

TEST (RemnantSeal, CanonicalTextCoversTheRightValuesInOrder)
{
    Remnant r;
    const float values[EngineSettings::numValues] = { 12.5f, -3.0f, 99.75f, 140.0f, 40.0f, 33.25f, 7.0f,
                                                      1.0f, 2.0f, 3.0f, 50.0f, 4.0f, 5.0f, 6.0f,
                                                      10.0f, 11.0f, 12.0f, 13.0f, 14.0f,
                                                      20.0f, 21.0f, 22.0f, 23.0f, 24.0f, 25.0f, 26.0f };
    // values() exposes the settings as numValues contiguous floats, which is what lets the array
    // be copied straight in.
    std::copy (std::begin (values), std::end (values), r.settings.values());

    // In the canonical text, 140 is clamped to 100.000 and -3 to 0.000, so the seal covers the
    // values as clamped.
    const std::string common = "12.500|0.000|99.750|100.000|40.000|33.250|7.000|1.000|2.000|3.000|50.000|"
                               "4.000|5.000|6.000|10.000|11.000|12.000|13.000|14.000|20.000|21.000|22.000|";

    // Version 2 drops the two values 24 and 25, the mirror motion and character slots, and keeps
    // the rest in storage order.
    EXPECT_EQ (computeKeeperSeal (r, 2), referenceHash (seal::prefixVersion2 + common + "23.000|26.000|"));
    // Version 1 seals all 26 values, with the mirror ones in their older order: the 24 and 25
    // slots come before 23, then 26 follows.
    EXPECT_EQ (computeKeeperSeal (r, 1),
               referenceHash (seal::prefixVersion1 + common + "24.000|25.000|23.000|26.000|"));

    // Names and provenance are not sealed; the key of a remnant with a date only ends at the bar.
    r.name = "anything";
    r.date = "7 Mar 2026";
    EXPECT_EQ (computeKeeperSeal (r, 2), referenceHash (seal::prefixVersion2 + common + "23.000|26.000|"));
    // Name and date do not enter the seal, but a date alone is enough for stableKey to stop using
    // the seal.
    EXPECT_EQ (stableKey (r), "7 Mar 2026|");
}

// Archives on users' disks carry seals made with these values; this fails if they ever change.
TEST (RemnantSeal, SealsOfStoredArchivesStayTheSame)
{
    // A default remnant sealed under both versions, compared with fixed strings instead of
    // referenceHash. A change to seal::seed, seal::multiplier, the prefixes or the number
    // formatting therefore fails here even if the reference hash changed with it.
    const Remnant zero;
    EXPECT_EQ (computeKeeperSeal (zero, 2), "23421b59c3a140c7");
    EXPECT_EQ (computeKeeperSeal (zero, 1), "fce5b6ad8b1bc70"); // no leading zero
}

TEST (RemnantSeal, TamperedTreesAreMarkedInvalid)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> change;
        bool invalid;
    };

    // Builds a change that sets one property, for the table below.
    const auto set = [] (const char* name, const juce::var& value)
    {
        return [=] (juce::ValueTree& t) { t.setProperty (name, value, nullptr); };
    };

    // Only a changed sealed value or a malformed seal marks a remnant invalid. An unsealed value,
    // an older name beside a current one, a name change, a seal in a different letter case, or an
    // empty or absent seal all leave it valid. An origin of "MERGED", in either case, skips the
    // check even when a sealed value was changed.
    const Case cases[] = {
        { "untouched", [] (juce::ValueTree&) {}, false },
        { "erosion_drive 40 -> 41", set ("erosion_drive", 41.0), true },
        { "a stored level", set ("scatter", 1.0), true },
        { "mirror_mix", set ("mirror_mix", 46.0), true },
        { "mirror_motion", set ("mirror_motion", 1.0), false },
        { "mirror_character", set ("mirror_character", 99.0), false },
        { "an older name beside the current one", set ("rupture_rate", 99.0), false },
        { "name", set ("name", "renamed"), false },
        { "seal in upper case", [] (juce::ValueTree& t) { t.setProperty ("keeperSeal", t["keeperSeal"].toString().toUpperCase(), nullptr); }, false },
        { "seal removed", [] (juce::ValueTree& t) { t.removeProperty ("keeperSeal", nullptr); }, false },
        { "seal empty", set ("keeperSeal", ""), false },
        { "seal garbage", set ("keeperSeal", "0"), true },
        { "merged and changed", [] (juce::ValueTree& t) { t.setProperty ("origin", "MERGED", nullptr); t.setProperty ("erosion_drive", 41.0, nullptr); }, false },
        { "merged in lower case and changed", [] (juce::ValueTree& t) { t.setProperty ("origin", "merged", nullptr); t.setProperty ("erosion_drive", 41.0, nullptr); }, false },
    };

    auto remnant = sampleRemnant();
    // With the origin cleared, the only merged origins in these cases are the ones a case sets
    // itself.
    remnant.origin = {};

    for (const auto& c : cases)
    {
        // Each case starts from a freshly written tree, so changes do not carry over between
        // cases.
        auto tree = createRemnantTree (remnant);
        c.change (tree);
        EXPECT_EQ (readRemnantTree (tree).invalid, c.invalid) << c.what;
    }
}

// Each stored value key damaged (its name garbled) or missing, in a tree written by this version:
// the first reading decides whether the remnant is sound, and a save of what was read followed by a
// reload must give the same answer. A damaged remnant that read back sound after one save would
// make the seal prove nothing.
TEST (RemnantSeal, DamagedOrMissingKeysKeepTheirVerdictThroughASave)
{
    struct Case
    {
        const char* key;
        bool invalid; // every value of the sample remnant is non-zero, so losing a sealed one shows
    };

    // Every sample value is non-zero, so a sealed value that reads as 0 breaks the seal.
    const Case cases[] = {
        // Levels are sealed as stored; a lost level reads 0.
        { "erosion", true }, { "scatter", true }, { "rupture", true }, { "mirror", true },
        { "erosion_drive", true }, { "erosion_tone", true }, { "erosion_mix", true },
        { "scatter_grainSize", true }, { "scatter_grainDensity", true }, { "scatter_spray", true },
        { "scatter_pitchShift", true }, { "scatter_formant", true }, { "scatter_rupture", true },
        { "scatter_mix", true },
        // Written under both names, so the older one still holds the value.
        { "veil_cutoffShape", false }, { "veil_resonance", false }, { "veil_texture", false },
        { "veil_motion", false }, { "veil_mix", false }, { "mirror_space", false },
        { "rupture_rate", false }, { "mirror_size", false },
        { "mirror_decay", true }, { "mirror_shimmer", true }, { "mirror_reverse", true },
        { "mirror_mix", true },
        // Not sealed.
        { "mirror_motion", false }, { "mirror_character", false },
    };

    auto remnant = sampleRemnant();
    remnant.origin = {};

    using Damage = void (*) (juce::ValueTree&, const juce::Identifier&);

    const std::pair<const char*, Damage> damages[] = {
        { "damaged", [] (juce::ValueTree& t, const juce::Identifier& key)
          {
              // Garbling inserts "=" after the third character, so "erosion_drive" becomes
              // "ero=sion_drive". The value stays in the tree under a name the reader does not
              // look up.
              const auto value = t[key];
              const auto name = key.toString();
              t.removeProperty (key, nullptr);
              t.setProperty (name.substring (0, 3) + "=" + name.substring (3), value, nullptr);
          } },
        { "missing", [] (juce::ValueTree& t, const juce::Identifier& key) { t.removeProperty (key, nullptr); } },
    };

    for (const auto& c : cases)
    {
        for (const auto& [how, damage] : damages)
        {
            auto tree = createRemnantTree (remnant);
            ASSERT_TRUE (tree.hasProperty (c.key)) << c.key;
            damage (tree, c.key);

            const auto first = readRemnantTree (tree);
            EXPECT_EQ (first.invalid, c.invalid) << c.key << " " << how;

            // Saving what was read and reading it again must give the same verdict. The identity
            // keys must also match, and because identityKey starts with the seal, this shows the
            // save wrote back the seal it read rather than a fresh one over the damaged values.
            const auto again = readRemnantTree (createRemnantTree (first));
            EXPECT_EQ (again.invalid, c.invalid) << c.key << " " << how << ", after a save";
            EXPECT_EQ (identityKey (again), identityKey (first)) << c.key << " " << how;

            // A second save and reload checks that the verdict stays the same across repeated
            // saves, not just after one.
            const auto third = readRemnantTree (createRemnantTree (again));
            EXPECT_EQ (third.invalid, c.invalid) << c.key << " " << how << ", after two saves";
        }
    }
}

// A damaged remnant shows levels worked out from its parameters, yet writes back the levels it was
// read with, so its seal still fails on the next reading.
TEST (RemnantSeal, DamagedRemnantWritesBackTheLevelsItWasReadWith)
{
    auto remnant = sampleRemnant();
    auto tree = createRemnantTree (remnant);
    // Only the stored level is changed. The parameters and the seal stay as written.
    tree.setProperty ("mirror", 1.5, nullptr);

    const auto read = readRemnantTree (tree);
    ASSERT_TRUE (read.invalid);
    // The level shown is recomputed from the parameters, so it matches the sample and ignores the
    // tampered 1.5.
    EXPECT_FLOAT_EQ (read.settings.mirrorLevel, remnant.settings.mirrorLevel);

    const auto written = createRemnantTree (read);
    EXPECT_DOUBLE_EQ ((double) written["mirror"], 1.5);
    // The written-back tree keeps the tampered 1.5 and the original seal, so the next reading
    // still fails the check.
    EXPECT_EQ (written["keeperSeal"].toString(), tree["keeperSeal"].toString());
    EXPECT_TRUE (readRemnantTree (written).invalid);
}

TEST (RemnantSeal, OutOfRangeValuesAreSealedClamped)
{
    Remnant r;
    r.settings.erosionDrive = 100.0f;
    r.settings.erosionMix = 100.0f;
    computeLevels (r.settings);

    auto tree = createRemnantTree (r);
    // Reading clamps 140 to 100, and the seal was made over 100.000, so the clamped value still
    // matches it.
    tree.setProperty ("erosion_drive", 140.0, nullptr); // the seal was made over 100.000

    const auto read = readRemnantTree (tree);
    EXPECT_EQ (read.settings.erosionDrive, 100.0f);
    EXPECT_FALSE (read.invalid);
}

TEST (RemnantSeal, TreeFromBeforeVersionTwoReads)
{
    // Written the way the first release did: Veil and Mirror space only under their older names,
    // a version-1 seal over all 26 values, words that were renamed since.
    const std::string sealed = std::string (seal::prefixVersion1)
                               + "0.000|0.000|0.000|0.000|"                   // levels
                                 "50.000|0.000|100.000|"                      // erosion
                                 "0.000|0.000|0.000|0.000|0.000|0.000|0.000|" // scatter
                                 "20.000|30.000|40.000|50.000|60.000|"       // veil
                                 "70.000|0.000|0.000|9.000|0.000|8.000|0.000|"; // space decay shimmer motion character reverse mix
    // With no remnantVersion property, the reader checks the tree against a version-1 seal.
    juce::ValueTree tree ("Remnant");
    tree.setProperty ("collection", "UNBOUND", nullptr);
    tree.setProperty ("origin", "BOUND", nullptr);
    tree.setProperty ("erosion_drive", 50.0, nullptr);
    tree.setProperty ("erosion_mix", 100.0, nullptr);
    tree.setProperty ("rupture_rate", 20.0, nullptr);
    tree.setProperty ("rupture_sizeDepth", 30.0, nullptr);
    tree.setProperty ("rupture_glitch", 40.0, nullptr);
    tree.setProperty ("rupture_pulse", 50.0, nullptr);
    tree.setProperty ("rupture_mix", 60.0, nullptr);
    tree.setProperty ("mirror_size", 70.0, nullptr);
    tree.setProperty ("mirror_reverse", 8.0, nullptr);
    tree.setProperty ("mirror_motion", 9.0, nullptr);
    tree.setProperty ("keeperSeal", referenceHash (sealed), nullptr);

    const auto r = readRemnantTree (tree);
    EXPECT_FALSE (r.invalid);
    EXPECT_EQ (r.collection, "DEFAULT");
    EXPECT_EQ (r.origin, "MORPHED");
    EXPECT_EQ (r.settings.veilCutoffShape, 20.0f);
    EXPECT_EQ (r.settings.veilResonance, 30.0f);
    EXPECT_EQ (r.settings.veilTexture, 40.0f);
    EXPECT_EQ (r.settings.veilMotion, 50.0f);
    EXPECT_EQ (r.settings.veilMix, 60.0f);
    EXPECT_EQ (r.settings.mirrorSpace, 70.0f);
    // Stored levels are replaced by recomputed ones. With drive 50, tone 0 and mix 100, this gives
    // 0.76 × 50 = 38.
    EXPECT_NEAR (r.settings.erosionLevel, 50.0f * 0.76f, 1e-4f); // recomputed, the stored 0 is replaced

    // The version-1 check is a real check: a changed motion now breaks the seal.
    tree.setProperty ("mirror_motion", 10.0, nullptr);
    // Motion is sealed only under version 1, so changing it from 9 to 10 breaks this tree's seal.
    // Under version 2 the same change is ignored.
    EXPECT_TRUE (readRemnantTree (tree).invalid);
}

TEST (RemnantKeys, StableAndIdentityKeys)
{
    auto r = sampleRemnant();
    const auto seal = computeKeeperSeal (r, 2);

    EXPECT_EQ (stableKey (r), "7 Mar 2026|9:05:03pm");
    // identityKey is the version-2 seal, then date, time and name, joined by bars.
    EXPECT_EQ (identityKey (r), seal + "|7 Mar 2026|9:05:03pm|" + r.name);

    r.date = {};
    // An empty date still leaves the separating bar.
    EXPECT_EQ (stableKey (r), "|9:05:03pm");

    const auto before = identityKey (r);
    r.name = "other";
    EXPECT_NE (identityKey (r), before);
}

TEST (RemnantKeys, DateAndTimeTexts)
{
    struct Case { int hours, minutes, seconds; const char* time; };
    const Case cases[] = {
        { 21, 5, 3, "9:05:03pm" },
        { 0, 0, 9, "12:00:09am" },
        { 12, 30, 0, "12:30:00pm" },
        { 9, 59, 59, "9:59:59am" },
    };

    for (const auto& c : cases)
    {
        Remnant r;
        // juce::Time months count from zero, so 2 is March. The last argument asks for local time.
        stampDateAndTime (r, juce::Time (2026, 2, 7, c.hours, c.minutes, c.seconds, 0, true));
        EXPECT_EQ (r.date, "7 Mar 2026");
        // The time is on a twelve-hour clock. The hour has no leading zero and minutes and seconds
        // have two digits. Hour 0 is shown as 12am and hour 12 as 12pm.
        EXPECT_EQ (r.time, c.time);
    }

    Remnant r;
    // Month 11 is December.
    stampDateAndTime (r, juce::Time (1999, 11, 31, 23, 0, 0, 0, true));
    EXPECT_EQ (r.date, "31 Dec 1999");
}

TEST (RemnantLevels, MatchesHandWorkedValues)
{
    struct Case
    {
        const char* what;
        std::function<void (EngineSettings&)> setUp;
        float erosion, scatter, veil, mirror;
    };

    // The "without drive" case gives 0 even with tone and mix at 100, so tone adds nothing unless
    // drive is non-zero.
    const Case cases[] = {
        // (0.76 * 50 + 0.24 * 100) * 80 / 100 = 49.6
        { "erosion", [] (EngineSettings& s) { s.erosionDrive = 50; s.erosionTone = 100; s.erosionMix = 80; }, 49.6f, 0, 0, 0 },
        { "erosion without drive", [] (EngineSettings& s) { s.erosionTone = 100; s.erosionMix = 100; }, 0, 0, 0, 0 },
        { "erosion without mix", [] (EngineSettings& s) { s.erosionDrive = 100; s.erosionTone = 100; }, 0, 0, 0, 0 },
        // (30 + 0.22 * 50 + 0.1 * |75 - 50| * 2 + 0.06 * 100) * 50 / 100 = 26
        { "scatter", [] (EngineSettings& s) { s.scatterGrainDensity = 100; s.scatterGrainSize = 50; s.scatterPitchShift = 75;
                                              s.scatterFormant = 100; s.scatterMix = 50; }, 0, 26.0f, 0, 0 },
        // 0.1 * |0 - 50| * 2 = 10
        { "scatter pitch only", [] (EngineSettings& s) { s.scatterPitchShift = 0; s.scatterMix = 100; }, 0, 10.0f, 0, 0 },
        // c = e = 0, g = l = 1: p .34, o .62, t 0, u .64, r .64, s 47.5; v = 1
        { "veil texture and motion", [] (EngineSettings& s) { s.veilTexture = 100; s.veilMotion = 100; s.veilMix = 100; }, 0, 0, 47.5f, 0 },
        // same at v = .5: (0.06 + 0.88) * 0.5 * 47.5 = 22.325
        { "veil half mix", [] (EngineSettings& s) { s.veilTexture = 100; s.veilMotion = 100; s.veilMix = 50; }, 0, 0, 22.325f, 0 },
        // c = e = 1, g = l = 0: o 1, t .66, r .94, s = .376 + .1518 + .1 + .0106 = 63.84
        { "veil shape and resonance", [] (EngineSettings& s) { s.veilCutoffShape = 100; s.veilResonance = 100; s.veilMix = 100; }, 0, 0, 63.84f, 0 },
        { "veil without mix", [] (EngineSettings& s) { s.veilCutoffShape = 100; s.veilResonance = 100; }, 0, 0, 0, 0 },
        // c 1, e .5: .25 * .44 + .39 * .7 * .5 = .2465 -> 24.65 * 50 / 100
        { "mirror", [] (EngineSettings& s) { s.mirrorSpace = 100; s.mirrorDecay = 50; s.mirrorMix = 50;
                                             s.mirrorMotion = 100; s.mirrorCharacter = 100; }, 0, 0, 0, 12.325f },
        // g = l = 1: .24 * .32 + .12 * .2 = .1008
        { "mirror shimmer and reverse", [] (EngineSettings& s) { s.mirrorShimmer = 100; s.mirrorReverse = 100; s.mirrorMix = 100; }, 0, 0, 0, 10.08f },
        // all 1: 85.42, times a mix of 200 is above the top
        { "mirror clamped", [] (EngineSettings& s) { s.mirrorSpace = s.mirrorDecay = s.mirrorShimmer = s.mirrorReverse = 100; s.mirrorMix = 200; }, 0, 0, 0, 100.0f },
    };

    for (const auto& c : cases)
    {
        EngineSettings s;
        // 50 is the pitch centre. Leaving it at 0 would add 0.1 × 50 × 2 = 10 points before mix to
        // every scatter level.
        s.scatterPitchShift = 50; // centre: no pitch contribution unless a case sets it
        c.setUp (s);
        // The levels are seeded with -1, so a level that computeLevels never wrote fails the
        // comparison.
        s.erosionLevel = s.scatterLevel = s.veilLevel = s.mirrorLevel = -1.0f;
        computeLevels (s);

        EXPECT_NEAR (s.erosionLevel, c.erosion, 1e-3f) << c.what;
        EXPECT_NEAR (s.scatterLevel, c.scatter, 1e-3f) << c.what;
        EXPECT_NEAR (s.veilLevel, c.veil, 1e-3f) << c.what;
        EXPECT_NEAR (s.mirrorLevel, c.mirror, 1e-3f) << c.what;
    }
}

// Up to four pieces, split on commas or spaces, overwrite 0,1,2,3 position by position, and a
// non-number reads as 0. Entries outside 0 to 3 and repeats are then dropped, keeping the first,
// and absent engines are appended in ascending order. For "2,0": 2,0,2,3 becomes 2,0,3, then
// 2,0,3,1.
TEST (RemnantEngineOrder, ParsesAndFormats)
{
    struct Case { const char* text; EngineOrder order; };
    const Case cases[] = {
        { "0,1,2,3", { 0, 1, 2, 3 } },
        { "2,0", { 2, 0, 3, 1 } },
        { "3,3,1", { 3, 1, 0, 2 } },
        { "", { 0, 1, 2, 3 } },
        { "1 x,3", { 1, 0, 3, 2 } },       // x reads as 0
        { "3 2", { 3, 2, 0, 1 } },
        { "1,,2", { 1, 0, 2, 3 } },        // adjacent separators give an empty piece, read as 0
        { ", 3", { 0, 3, 1, 2 } },         // "", "", "3": the 3 lands third
        { "9,-1,2", { 2, 3, 0, 1 } },
        { "3,2,1,0,1", { 3, 2, 1, 0 } },   // pieces after the fourth are ignored
        { "2abc,3", { 0, 3, 2, 1 } },  // not a number: 0, 3, 2, 3
        { "99999999999,1", { 1, 2, 3, 0 } },
        { "00000000000002,1", { 2, 1, 3, 0 } }, // leading zeros make no number long: 2, 1, 2, 3
        { "-00000000003,1", { 1, 2, 3, 0 } },   // -3, 1, 2, 3
        { "000000000000x,2", { 0, 2, 3, 1 } },  // not a number: 0, 2, 2, 3
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseEngineOrder (c.text), c.order) << '"' << c.text << '"';

    // Formatting applies the same cleanup, so {3,3,1,3} comes out as the permutation 3,1,0,2.
    EXPECT_EQ (formatEngineOrder ({ 3, 3, 1, 3 }), "3,1,0,2");
    EXPECT_EQ (formatEngineOrder ({ 2, 0, 3, 1 }), "2,0,3,1");
}

TEST (RemnantWords, FatesAndCollections)
{
    struct FateCase { const char* a; const char* b; const char* stronger; };
    // "EXTINCT" outranks "SCARRED", which outranks an empty fate, whichever argument each comes
    // in.
    const FateCase fateCases[] = {
        { "", "", "" }, { "", "SCARRED", "SCARRED" }, { "SCARRED", "", "SCARRED" },
        { "SCARRED", "EXTINCT", "EXTINCT" }, { "EXTINCT", "SCARRED", "EXTINCT" }, { "", "EXTINCT", "EXTINCT" },
    };

    for (const auto& c : fateCases)
        EXPECT_EQ (strongerFate (c.a, c.b), c.stronger) << c.a << " / " << c.b;

    struct CollectionCase { const char* text; const char* collection; };
    // Unlike reading, normaliseCollection trims and checks the name. "UNBOUND" and names it does
    // not accept, such as "SYNTHS" or an empty one, become "DEFAULT".
    const CollectionCase collectionCases[] = {
        { " vocals ", "VOCALS" }, { "Ruined", "RUINED" }, { "unbound", "DEFAULT" }, { "UNBOUND", "DEFAULT" },
        { "SYNTHS", "DEFAULT" }, { "", "DEFAULT" }, { "TEXTURE", "TEXTURE" },
    };

    for (const auto& c : collectionCases)
        EXPECT_EQ (normaliseCollection (c.text), c.collection) << c.text;
}

TEST (RemnantRecord, TextPropertiesReadAsNumbersAndFlags)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct NumberCase { const char* text; double number; };
    // Surrounding spaces are ignored and the leading numeric part is used, so "40abc" gives 40.
    // Text with no number gives 0. An exponent too large gives ±infinity and one too small gives
    // 0.
    const NumberCase numbers[] = {
        { "40", 40.0 }, { " 55.5 ", 55.5 }, { "+12", 12.0 }, { "-3.25", -3.25 }, { ".5", 0.5 },
        { "1e2", 100.0 }, { "40abc", 40.0 }, { "abc", 0.0 }, { "", 0.0 }, { "-", 0.0 },
        { "1e99999999999", inf }, { "-1e99999999999", -inf }, { "1e-99999999999", 0.0 },
    };

    for (const auto& c : numbers)
        EXPECT_EQ (propertyNumber (juce::var (c.text)), c.number) << '"' << c.text << '"';

    // A numeric var is taken as it is, with no text conversion.
    EXPECT_EQ (propertyNumber (juce::var (2.5)), 2.5);
    EXPECT_EQ (propertyNumber (juce::var (7)), 7.0);

    struct FlagCase { const char* text; bool flag; };
    // The words true and yes count in any case. Other text counts by its integer part, so "0.5" is
    // false while "-2147483648" and a twenty-digit number are true.
    const FlagCase flags[] = {
        { "1", true }, { "0", false }, { "00", false }, { "true", true }, { " TRUE ", true }, { "yes", true },
        { "false", false }, { "", false }, { "-2147483648", true }, { "99999999999999999999", true }, { "0.5", false },
    };

    for (const auto& c : flags)
        EXPECT_EQ (propertyFlag (juce::var (c.text)), c.flag) << '"' << c.text << '"';

    EXPECT_TRUE (propertyFlag (juce::var (true)));
    EXPECT_FALSE (propertyFlag (juce::var (0)));
}

TEST (RemnantRecord, HostileNumbersAreClamped)
{
    juce::ValueTree tree ("Remnant");
    // Values are clamped to 0 through 100: huge values become 100, NaN and huge negatives become
    // 0, and text that overflows to infinity becomes 100.
    tree.setProperty ("erosion_drive", 1.0e300, nullptr);
    tree.setProperty ("erosion_mix", std::numeric_limits<double>::quiet_NaN(), nullptr);
    tree.setProperty ("scatter_mix", -1.0e300, nullptr);
    tree.setProperty ("maxMix", -0.0, nullptr);
    tree.setProperty ("mirror_mix", "1e999", nullptr);
    tree.setProperty ("veil_mix", "1e99999999999", nullptr);

    const auto r = readRemnantTree (tree);
    EXPECT_EQ (r.settings.erosionDrive, 100.0f);
    EXPECT_EQ (r.settings.erosionMix, 0.0f);
    EXPECT_EQ (r.settings.scatterMix, 0.0f);
    EXPECT_EQ (r.settings.mirrorMix, 100.0f);
    EXPECT_EQ (r.settings.veilMix, 100.0f);
    // A stored -0.0 must not keep its sign bit in maxMix.
    EXPECT_FALSE (std::signbit (r.maxMix));
}
} // namespace talvor::test
