/*
 * Tests the three-way archive merge, mergeArchiveChanges (base, local, file), and the one-way fold
 * of incoming remnants, foldIncomingRemnants. Small helpers copy a numbered remnant and change one
 * editable field, so every case is written from the same few identities. sameArchive compares
 * results in order by identity key and editable fields. The table-driven tests run each case and
 * check the result list, the changed flag and, for merges, where each local remnant ended up.
 */
#include "ArchiveSharingFixture.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveMerge.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// Each helper takes its remnant by value and returns the changed copy. This lets them nest, as in
// starred (renamed (r2, "night")), without touching the named constants they start from.
Remnant starred (Remnant r) { r.favourite = true; return r; }
Remnant renamed (Remnant r, const juce::String& name) { r.name = name; return r; }
Remnant filed (Remnant r, const juce::String& collection) { r.collection = collection; return r; }
Remnant hidden (Remnant r, bool on = true) { r.hiddenByMerge = on; return r; }
Remnant scarred (Remnant r, float maxMix, const juce::String& fate) { r.maxMix = maxMix; r.fate = fate; return r; }
// Engine order and mute flags change together, so one call marks two fields as changed on one
// side.
Remnant reordered (Remnant r) { r.engineOrder = { 3, 2, 1, 0 }; r.muted = { true, false, false, true }; return r; }
// Clearing the merge provenance lets a case show that the incoming copy's source keys are taken
// over.
Remnant withoutSources (Remnant r) { r.mergedSourceKeys.clear(); return r; }

::testing::AssertionResult sameArchive (const std::vector<Remnant>& actual, const std::vector<Remnant>& expected)
{
    // On a size mismatch, both name lists are reported, since pairing the lists element by element
    // would mean nothing.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "holds " << namesOf (actual).joinIntoString (",")
                                             << ", expected " << namesOf (expected).joinIntoString (",");

    // Position matters: index i of the result must hold the same identity as index i of expected,
    // with equal editable fields. The first mismatch is reported with the fields the cases change.
    for (size_t i = 0; i < actual.size(); ++i)
        if (identityKey (actual[i]) != identityKey (expected[i]) || ! sameEditableFields (actual[i], expected[i]))
            return ::testing::AssertionFailure() << "remnant " << i << " is " << actual[i].name << " (favourite "
                                                 << actual[i].favourite << ", collection " << actual[i].collection
                                                 << ", fate " << actual[i].fate << ", maxMix " << actual[i].maxMix
                                                 << ", hidden " << actual[i].hiddenByMerge << "), expected "
                                                 << expected[i].name;

    return ::testing::AssertionSuccess();
}

TEST (ArchiveMerge, ThreeWayByIdentity)
{
    const auto r1 = numberedRemnant (1), r2 = numberedRemnant (2), r3 = numberedRemnant (3), r4 = numberedRemnant (4);

    struct Case
    {
        const char* what;
        std::vector<Remnant> base, local, file, expected;
        // For each local remnant, this gives its index in the merged result, or -1 when the merge
        // dropped it. For example, base r1,r2,r3, local r1,starred r2,r3 and file r1,r3 give
        // 0,-1,1, because r2 was deleted elsewhere.
        std::vector<int> localPositions;
    };

    // Scar rules in these cases: the lower maxMix wins whichever side it came from, EXTINCT is
    // never undone, and a file that is merely older does not restore a scarred remnant. In the
    // twins case, "other" pairs with "other" first. That leaves local r1 to pair with the file's
    // "third", which counts as a rename elsewhere.
    const Case cases[] = {
        { "nothing changed anywhere", { r1, r2 }, { r1, r2 }, { r1, r2 }, { r1, r2 }, { 0, 1 } },
        { "added elsewhere comes after what was added here", { r1 }, { r1, r2 }, { r1, r3, r4 }, { r1, r2, r3, r4 }, { 0, 1 } },
        { "deleted elsewhere goes, even when changed here", { r1, r2, r3 }, { r1, starred (r2), r3 }, { r1, r3 }, { r1, r3 }, { 0, -1, 1 } },
        { "deleted here stays deleted, even when changed elsewhere", { r1, r2 }, { r1 }, { r1, starred (r2) }, { r1 }, { 0 } },
        { "a field changed on one side only is taken from that side", { r1, r2 }, { starred (r1), r2 },
          { filed (r1, "DRUMS"), reordered (r2) }, { filed (starred (r1), "DRUMS"), reordered (r2) }, { 0, 1 } },
        { "the same field changed on both sides keeps the local value", { r1 }, { filed (r1, "DRUMS") },
          { filed (r1, "BASS") }, { filed (r1, "DRUMS") }, { 0 } },
        { "renamed elsewhere and starred here: both, in place", { r1, r2, r3 }, { r1, starred (r2), r3 },
          { r1, renamed (r2, "night"), r3 }, { r1, starred (renamed (r2, "night")), r3 }, { 0, 1, 2 } },
        { "renamed here and starred elsewhere: both", { r1, r2 }, { r1, renamed (r2, "mine") },
          { r1, starred (r2) }, { r1, starred (renamed (r2, "mine")) }, { 0, 1 } },
        { "renamed on both sides keeps the local name", { r1 }, { renamed (r1, "mine") }, { renamed (r1, "theirs") },
          { renamed (r1, "mine") }, { 0 } },
        { "renamed elsewhere but deleted here stays deleted", { r1, r2 }, { r1 }, { r1, renamed (r2, "night") }, { r1 }, { 0 } },
        { "twins differing by name: same names pair before renames", { r1, renamed (r1, "other") },
          { r1, renamed (r1, "other") }, { renamed (r1, "other"), renamed (r1, "third") },
          { renamed (r1, "third"), renamed (r1, "other") }, { 0, 1 } },
        { "a deeper scar elsewhere wins over a lighter one here", { r1 }, { scarred (r1, 90, "SCARRED") },
          { scarred (r1, 80, "SCARRED") }, { scarred (r1, 80, "SCARRED") }, { 0 } },
        { "extinction here is not undone by a scar elsewhere", { r1 }, { scarred (r1, 0, "EXTINCT") },
          { scarred (r1, 90, "SCARRED") }, { scarred (r1, 0, "EXTINCT") }, { 0 } },
        { "an older copy written last heals no scar", { scarred (r1, 70, "SCARRED") }, { scarred (r1, 70, "SCARRED") },
          { r1 }, { scarred (r1, 70, "SCARRED") }, { 0 } },
        { "hidden by a merge elsewhere", { r1, r2 }, { r1, r2 }, { hidden (r1), hidden (r2) },
          { hidden (r1), hidden (r2) }, { 0, 1 } },
        { "revealed by a sever elsewhere", { hidden (r1) }, { hidden (r1) }, { r1 }, { r1 }, { 0 } },
        { "added on both sides under one identity is kept once, folded", {}, { r2 }, { scarred (starred (r2), 60, "SCARRED") },
          { scarred (r2, 60, "SCARRED") }, { 0 } },
        { "repeated identities pair one for one", { r1, r1 }, { r1, r1 }, { r1 }, { r1 }, { 0, -1 } },
        { "a file without a base only adds", {}, { r1 }, { r2 }, { r1, r2 }, { 0 } },
    };

    for (const auto& c : cases)
    {
        const auto result = mergeArchiveChanges (c.base, c.local, c.file);
        EXPECT_TRUE (sameArchive (result.remnants, c.expected)) << c.what;
        EXPECT_EQ (result.localPositions, c.localPositions) << c.what;
        // changed must be true exactly when the merged list differs from the local one. A merge
        // that only confirms the local archive reports no change.
        EXPECT_EQ (result.changed, ! sameArchive (c.local, c.expected)) << c.what;
    }
}

TEST (ArchiveMerge, ValuesAndDatesOfALocalRemnantStay)
{
    // Unsealed values (mirror motion and character) are not part of the identity; a merge must not
    // swap them for the file's, nor lose the invalid mark read here.
    auto local = numberedRemnant (1);
    local.settings.mirrorMotion = 33.0f;
    local.invalid = true;
    auto file = starred (numberedRemnant (1));
    file.settings.mirrorMotion = 77.0f;

    // The file only stars the remnant. The favourite comes from the file, while mirrorMotion 33
    // and the invalid mark stay from the local copy rather than taking the file's 77.
    const auto result = mergeArchiveChanges ({ numberedRemnant (1) }, { local }, { file });
    ASSERT_EQ (result.remnants.size(), 1u);
    EXPECT_TRUE (result.remnants[0].favourite);
    EXPECT_EQ (result.remnants[0].settings.mirrorMotion, 33.0f);
    EXPECT_TRUE (result.remnants[0].invalid);
}

TEST (ArchiveMerge, ARemnantIsKnownByTheFormItReadsBackIn)
{
    // A block played from elsewhere may hold levels its parameters do not give; reading the file
    // recomputes them, which changes the identity.
    auto played = numberedRemnant (1);
    played.settings.erosionLevel = 0.0f;
    // A round trip through the archive tree recomputes erosionLevel from the parameters. The
    // remnant read back therefore has a different identity key, as the assertion confirms before
    // the merge is tried.
    auto readBack = remnantsFromArchiveTree (createArchiveTree ({ played }))->remnants;
    ASSERT_NE (identityKey (readBack[0]), identityKey (played));
    readBack[0].favourite = true;

    // Even with differing keys, base, local and the read-back file pair up as one remnant. The
    // file's star comes through and no second copy appears.
    const auto merged = mergeArchiveChanges ({ played }, { played }, readBack);
    ASSERT_EQ (merged.remnants.size(), 1u);
    EXPECT_TRUE (merged.remnants[0].favourite);
    // The same pairing holds with no base and when folding, so neither path appends the read-back
    // form as a new remnant.
    EXPECT_EQ (mergeArchiveChanges ({}, { played }, readBack).remnants.size(), 1u);
    EXPECT_EQ (foldIncomingRemnants ({ played }, readBack).remnants.size(), 1u);
}

TEST (ArchiveMerge, IncomingRemnantsOnlyAddOrStrengthen)
{
    const auto r1 = numberedRemnant (1), r2 = numberedRemnant (2), r3 = numberedRemnant (3);
    auto merged = numberedRemnant (4);
    merged.origin = "MERGED";
    merged.mergedSourceKeys = { identityKey (r1), identityKey (r2) };
    auto morphed = r3;
    morphed.origin = "MORPHED";

    struct Case
    {
        const char* what;
        std::vector<Remnant> local, incoming, expected;
    };

    // Folding never removes or weakens anything. The stronger fate and the lower ceiling are kept
    // separately: local 40 EXTINCT with incoming 20 SCARRED gives 20 EXTINCT. A renamed twin has
    // another identity, so it is appended instead of folded.
    const Case cases[] = {
        { "unknown identities are appended in order", { r1 }, { r3, r2 }, { r1, r3, r2 } },
        { "extinction and the lower ceiling come in", { r1 }, { scarred (r1, 0, "EXTINCT") }, { scarred (r1, 0, "EXTINCT") } },
        { "an intact copy leaves an extinct remnant extinct", { scarred (r1, 0, "EXTINCT") }, { r1 },
          { scarred (r1, 0, "EXTINCT") } },
        { "a scar does not weaken extinction but lowers the ceiling", { scarred (r1, 40, "EXTINCT") },
          { scarred (r1, 20, "SCARRED") }, { scarred (r1, 20, "EXTINCT") } },
        { "name-free fields stay local; hidden and provenance come in",
          { filed (starred (r3), "PADS"), withoutSources (merged) }, { hidden (reordered (morphed)), merged },
          { hidden (filed (starred (morphed), "PADS")), merged } },
        { "a renamed twin is a second remnant", { renamed (r1, "kept") }, { r1 }, { renamed (r1, "kept"), r1 } },
        { "repeated incoming identities fold into the first", {}, { r1, scarred (r1, 50, "SCARRED") },
          { scarred (r1, 50, "SCARRED") } },
    };

    for (const auto& c : cases)
    {
        // Unlike a merge, a fold has no base, so an incoming remnant can only add a new identity
        // or strengthen an existing one.
        const auto result = foldIncomingRemnants (c.local, c.incoming);
        EXPECT_TRUE (sameArchive (result.remnants, c.expected)) << c.what;
        EXPECT_EQ (result.changed, ! sameArchive (c.local, c.expected)) << c.what;

        // Folding the same remnants again adds nothing.
        const auto again = foldIncomingRemnants (result.remnants, c.incoming);
        EXPECT_FALSE (again.changed) << c.what;
        // The size check also catches a second fold that appended duplicates without setting
        // changed.
        EXPECT_EQ (again.remnants.size(), result.remnants.size()) << c.what;
    }
}
} // namespace
} // namespace talvor::test
