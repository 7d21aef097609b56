/*
 * Tests moving remnants between archives: one instance exports chosen remnants to a file, another
 * imports them, and the two lists are compared by their stored byte form. Hostile byte blocks must
 * leave the existing remnants as they were and post the exact notice each case expects. A merge
 * source that arrives alone must come in visible. DroppedFileAssembler must rebuild a file from
 * base64 pieces, or refuse it and then start the next file afresh.
 */
#include "ArchiveFixture.h"
#include "ArchiveSharingFixture.h"
#include "PluginEditor/DroppedFile.h"
#include "archive/RemnantTransfer.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
// Each remnant as the archive file writes it: equal bytes, equal remnants, seals and all.
std::vector<juce::MemoryBlock> storedFormOf (const std::vector<Remnant>& remnants)
{
    // Order is kept, so two lists compare equal only when the same remnants appear in the same
    // order.
    std::vector<juce::MemoryBlock> forms;
    for (const auto& r : remnants)
        forms.push_back (bytesOf (createRemnantTree (r)));
    return forms;
}

// Gives the whole file as one block, which is the form importRemnantBytes takes.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Holds three remnants to send and a temporary file for the export. sent[0] carries the name
// "first", and sent[1] has a collection and the favourite flag so those fields must survive the
// trip. sent[2] is read back from a tree whose seal disagrees with its values.
struct TransferFixture
{
    TransferFixture()
    {
        // The copy's erosionDrive differs by 1 from remnant 3, so its values no longer match a
        // seal made from remnant 3.
        auto changed = numberedRemnant (3);
        changed.settings.erosionDrive += 1.0f;
        // The third remnant goes through readRemnantTree, so it carries whatever flag reading sets
        // on a mismatched seal; the first test asserts that flag is invalid.
        sent = { numberedRemnant (1, "first"), numberedRemnant (2), readRemnantTree (withSealOf (numberedRemnant (3), changed)) };
        sent[1].collection = "DRUMS";
        sent[1].favourite = true;
    }

    // A remnant tree with one value changed after sealing: what a damaged copy holds.
    static juce::ValueTree withSealOf (const Remnant& sealedOne, const Remnant& changed)
    {
        // The tree holds the changed values, but the seal on the next line is computed from
        // sealedOne, so the two disagree.
        auto tree = createRemnantTree (changed);
        tree.setProperty ("keeperSeal", computeKeeperSeal (sealedOne, 2), nullptr);
        return tree;
    }

    std::vector<Remnant> sent;
    // The file is named with the remnant extension, and JUCE's TemporaryFile deletes it when the
    // fixture is destroyed.
    juce::TemporaryFile exported { remnantFileExtension };
};

// Export writes the chosen remnants; import in another machine's archive brings them in bit for
// bit, a broken seal still broken; importing again skips them all.
TEST (RemnantTransfer, ExportThenImportBringsTheSameRemnants)
{
    TransferFixture t;
    // The test needs the damaged remnant to be flagged already before it is exported.
    ASSERT_TRUE (t.sent[2].invalid);
    // numberedRemnant (9) sits between the chosen ones, so the export must pick out indexes 0, 2
    // and 3 and leave r9 behind.
    ArchiveFixture from ({ t.sent[0], numberedRemnant (9), t.sent[1], t.sent[2] });
    auto& source = from.processor->instance();
    const auto all = source.getArchive().snapshot();
    // Keys of both forms are passed, stableKey for the first two and expectedKeyOf for the third,
    // and all three are exported.
    source.exportRemnants ({ stableKey (all[0]), stableKey (all[2]), expectedKeyOf (all[3]) }, t.exported.getFile());
    EXPECT_EQ (source.getNotice().text, "3 remnants exported");
    // The notice id counts this instance's notices: 1 here after the first one, and the target
    // reaches 2 after its second import.
    EXPECT_EQ (source.getNotice().id, 1);

    ArchiveFixture to ({ numberedRemnant (7) });
    auto& target = to.processor->instance();
    target.importRemnantFile (t.exported.getFile());
    // The damaged remnant is still imported, so it counts both among the 3 imported and as the 1
    // damaged.
    EXPECT_EQ (target.getNotice().text, "3 imported, 0 already present, 1 damaged");

    auto arrived = target.getArchive().snapshot();
    ASSERT_EQ (arrived.size(), 4u);
    // The target's own r7 stays first and the imports follow it in sent order; removing r7 leaves
    // exactly the sent list to compare.
    arrived.erase (arrived.begin());
    EXPECT_EQ (storedFormOf (arrived), storedFormOf (t.sent));
    EXPECT_TRUE (arrived[2].invalid);
    // Reloading the target's archive from disk still yields the damaged remnant byte for byte, so
    // the broken seal was stored as it arrived.
    EXPECT_EQ (storedFormOf (to.reloaded()).back(), storedFormOf (t.sent).back());

    // The second import goes through the bytes path; all three remnants match ones already
    // present, so nothing is added.
    target.importRemnantBytes (fileBytes (t.exported.getFile()));
    EXPECT_EQ (target.getNotice().text, "0 imported, 3 already present, 0 damaged");
    EXPECT_EQ (target.getArchive().snapshot().size(), 4u);
    EXPECT_EQ (target.getNotice().id, 2);
}

// Whatever the user brings in, the archive changes only by whole remnants that read.
TEST (RemnantTransfer, HostileFilesChangeNothingAndSaySo)
{
    TransferFixture t;
    const auto good = writeRemnantFile (t.sent, "1.0.4");
    auto truncated = good;
    // Cutting 7 bytes keeps the start of a valid file, and the expected notice is "damaged" rather
    // than "not a Talvor remnant file".
    truncated.setSize (good.getSize() - 7);
    juce::MemoryBlock random (4096);
    juce::Random r (3);
    r.fillBitsRandomly (random.getData(), random.getSize());
    // One byte over maxImportBytes, zero-filled, with "Archive" and its terminator at the front,
    // so only the size can make it fail.
    juce::MemoryBlock huge (maxImportBytes + 1, true);
    huge.copyFrom ("Archive", 0, 8);

    auto withStranger = parseValueTreeBytes (good.getData(), good.getSize());
    // A fourth child that is not a Remnant goes into the list, between the first and second
    // remnants; the expected notice reports 1 of 4 unread.
    withStranger.getChild (0).addChild (juce::ValueTree ("Stranger"), 1, nullptr);
    auto countLies = parseValueTreeBytes (good.getData(), good.getSize());
    // The count claims 20 but 3 remnants read, so the expected notice reports 20 - 3 = 17 unread.
    countLies.setProperty ("count", 20, nullptr);
    auto countGarbage = countLies.createCopy();
    // A NaN count gets no "damaged" prefix in the expected notice: the remnants are imported as if
    // no count were given.
    countGarbage.setProperty ("count", std::numeric_limits<double>::quiet_NaN(), nullptr);

    struct Case { const char* name; juce::MemoryBlock bytes; const char* notice; int added; };
    const Case cases[] = {
        { "random bytes", random, "not a Talvor remnant file", 0 },
        { "empty", {}, "not a Talvor remnant file", 0 },
        { "truncated", truncated, "damaged: the file could not be read", 0 },
        { "over the limit", huge, "file too large", 0 },
        { "a child that is not a remnant", bytesOf (withStranger), "damaged: 1 of 4 remnants could not be read; 3 imported, 0 already present, 1 damaged", 3 },
        { "a count that promises more", bytesOf (countLies), "damaged: 17 of 20 remnants could not be read; 3 imported, 0 already present, 1 damaged", 3 },
        { "a count that is not a number", bytesOf (countGarbage), "3 imported, 0 already present, 1 damaged", 3 },
        { "an archive file", serialiseArchive (t.sent), "3 imported, 0 already present, 1 damaged", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh archive holding only r7, so the effects of one case never carry
        // into the next.
        ArchiveFixture f ({ numberedRemnant (7) });
        auto& instance = f.processor->instance();
        const auto before = storedFormOf (instance.getArchive().snapshot());
        instance.importRemnantBytes (c.bytes);
        EXPECT_EQ (instance.getNotice().text, c.notice);
        const auto after = instance.getArchive().snapshot();
        // The archive must grow by exactly the number the case expects, and the original entries
        // must keep their stored bytes.
        ASSERT_EQ (after.size(), before.size() + (size_t) c.added);
        EXPECT_EQ (storedFormOf ({ after.begin(), after.begin() + (long) before.size() }), before);
    }

    // A file that grew past the limit is refused unread.
    juce::TemporaryFile big (remnantFileExtension);
    // The same oversized content written to disk must be refused by importRemnantFile through its
    // size check.
    big.getFile().replaceWithData (huge.getData(), huge.getSize());
    CycleFixture f;
    f.processor->instance().importRemnantFile (big.getFile());
    EXPECT_EQ (f.processor->instance().getNotice().text, "file too large");
    // A file that does not exist gets a notice with no "damaged:" prefix.
    f.processor->instance().importRemnantFile (big.getFile().getSiblingFile ("missing.talvorremnants"));
    EXPECT_EQ (f.processor->instance().getNotice().text, "the file could not be read");
}

// A merge's source that arrives without its merged remnant is shown, not hidden forever.
TEST (RemnantTransfer, AHiddenSourceWithoutItsMergeArrivesVisible)
{
    auto source = numberedRemnant (1);
    source.hiddenByMerge = true;
    CycleFixture f;
    // The file holds only the source, with no merged remnant that could hide it.
    f.processor->instance().importRemnantBytes (writeRemnantFile ({ source }, "1.0.4"));
    const auto list = f.processor->instance().getArchive().snapshot();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_FALSE (list[0].hiddenByMerge);
}

// A dropped file arrives in pieces; only a whole remnant file in order, within the limit, is
// handed on. The rest is refused before any of it is kept.
TEST (RemnantTransfer, DroppedPiecesMakeTheFileOrAreRefused)
{
    juce::MemoryBlock file (700);
    juce::Random r (5);
    r.fillBitsRandomly (file.getData(), file.getSize());
    // Builds one piece of transfer 4: it gives its index, the number of pieces announced, the
    // 700-byte total size, and the base64 of file bytes [from, from + length).
    const auto piece = [&] (int index, int count, int from, int length)
    {
        DroppedChunk c;
        c.transfer = 4;
        c.index = index;
        c.count = count;
        c.size = (juce::int64) file.getSize();
        c.name = "friend.TalvorRemnants";
        c.base64 = juce::Base64::toBase64 (static_cast<const char*> (file.getData()) + from, (size_t) length);
        return c;
    };

    {
        DroppedFileAssembler a;
        // The three pieces cover bytes 0-300, 300-600 and 600-700; the first two wait and the
        // third completes the file.
        EXPECT_EQ (a.add (piece (0, 3, 0, 300)).outcome, DroppedFileAssembler::Outcome::waiting);
        EXPECT_EQ (a.add (piece (1, 3, 300, 300)).outcome, DroppedFileAssembler::Outcome::waiting);
        const auto whole = a.add (piece (2, 3, 600, 100));
        ASSERT_EQ (whole.outcome, DroppedFileAssembler::Outcome::complete);
        EXPECT_EQ (whole.bytes, file);
    }
    {
        DroppedFileAssembler a;
        // A single empty piece announcing size 0, named with the .talvor extension, completes with
        // no bytes.
        auto empty = piece (0, 1, 0, 0);
        empty.size = 0;
        empty.name = "archive.talvor";
        const auto whole = a.add (empty);
        EXPECT_EQ (whole.outcome, DroppedFileAssembler::Outcome::complete);
        EXPECT_EQ (whole.bytes.getSize(), 0u);
    }

    // Only forwards to add; the name says what each case expects of its last piece.
    const auto refused = [] (DroppedFileAssembler& a, DroppedChunk c) { return a.add (c); };
    struct Case { const char* name; std::function<std::vector<DroppedChunk>()> pieces; const char* notice; };
    const Case cases[] = {
        { "another kind of file", [&] { auto c = piece (0, 3, 0, 300); c.name = "song.wav"; return std::vector<DroppedChunk> { c }; },
          "only Talvor remnant files can be dropped" },
        { "over the limit", [&] { auto c = piece (0, 3, 0, 300); c.size = (juce::int64) maxImportBytes + 1; return std::vector<DroppedChunk> { c }; },
          "file too large" },
        { "a piece skipped", [&] { return std::vector<DroppedChunk> { piece (0, 3, 0, 300), piece (2, 3, 600, 100) }; },
          "damaged: the dropped file did not arrive whole" },
        { "more than announced", [&] { return std::vector<DroppedChunk> { piece (0, 2, 0, 600), piece (1, 2, 0, 600) }; },
          "damaged: the dropped file did not arrive whole" },
        { "less than announced", [&] { return std::vector<DroppedChunk> { piece (0, 2, 0, 300), piece (1, 2, 300, 100) }; },
          "damaged: the dropped file did not arrive whole" },
        { "not base64", [&] { auto c = piece (0, 3, 0, 300); c.base64 = "@@@@"; return std::vector<DroppedChunk> { c }; },
          "damaged: the dropped file did not arrive whole" },
        { "no pieces", [&] { auto c = piece (0, 0, 0, 300); return std::vector<DroppedChunk> { c }; },
          "damaged: the dropped file did not arrive whole" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DroppedFileAssembler a;
        // Only the outcome of the last piece is checked, since earlier pieces of a case may still
        // be waiting.
        DroppedFileAssembler::Result last;
        for (const auto& p : c.pieces())
            last = refused (a, p);
        EXPECT_EQ (last.outcome, DroppedFileAssembler::Outcome::refused);
        EXPECT_EQ (last.notice, c.notice);
        // The rest of a refused file is ignored quietly; a new file starts afresh.
        EXPECT_EQ (a.add (piece (1, 3, 300, 300)).outcome, DroppedFileAssembler::Outcome::waiting);
        // A whole 700-byte file in one piece completes, so a refusal leaves nothing behind that
        // blocks the next transfer.
        EXPECT_EQ (a.add (piece (0, 1, 0, 700)).outcome, DroppedFileAssembler::Outcome::complete);
    }
}
} // namespace
} // namespace talvor::test
