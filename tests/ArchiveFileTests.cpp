/*
 * Tests for how the archive is laid out on disk, read back and saved. Hand-built byte sequences
 * from ByteWriter and trees written by JUCE's ValueTree writer are fed to the bounded reader
 * (parseValueTreeBytes) and to parseArchiveBytes, which must accept well-formed streams and refuse
 * malformed, truncated or bit-flipped ones. The ArchiveFile fixture gives each test a fresh
 * folder, where saves, backups, leftover files and the load order from archive to backup to legacy
 * XML are checked against exact file lists and bytes. The last tests hold the legacy XML reader to
 * reading everything JUCE writes while refusing text that is too deep, too large or
 * self-expanding.
 */
#include "RemnantNames.h"
#include "archive/ArchiveFile.h"
#include "common/EngineOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace talvor::test
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Spells out stream-form bytes: names with their zero byte, and raw bytes.
struct ByteWriter
{
    // Each call appends to this, so a chain of name and raw calls lays the bytes out in call
    // order.
    Bytes bytes;

    // Appends each character of text as one byte and then a terminating zero. The text must end
    // with its own zero and hold no other zero, or the loop stops early.
    ByteWriter& name (const char* text)
    {
        for (auto* p = text; *p != 0; ++p)
            bytes.push_back ((std::uint8_t) *p);

        bytes.push_back (0);
        return *this;
    }

    // The cast keeps only the low eight bits of each int, so values are written as 0 to 255 (0xff,
    // not -1). Returning *this lets name and raw calls be chained.
    ByteWriter& raw (std::initializer_list<int> values)
    {
        for (auto v : values)
            bytes.push_back ((std::uint8_t) v);

        return *this;
    }
};

// Copies the block into a vector so results can be compared with == and printed by gtest; an empty
// block gives an empty vector.
Bytes toBytes (const juce::MemoryBlock& block)
{
    auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// Serialises with JUCE's own writer, giving the reference bytes that the bounded reader's output
// is compared against.
Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return toBytes (out.getMemoryBlock());
}

// The return value of loadFileAsData is not checked; tests only compare the bytes it leaves in the
// block, as LoadFallsBackInOrder does with the legacy file before and after each load.
Bytes fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return toBytes (block);
}

// parseValueTreeBytes reports rejection by returning an invalid tree, so validity is the whole
// answer.
bool parses (const Bytes& bytes)
{
    return parseValueTreeBytes (bytes.data(), bytes.size()).isValid();
}

// Fixed settings mean two remnants given the same name serialise identically, which the save tests
// rely on when they compare file bytes.
Remnant remnantNamed (const juce::String& name)
{
    Remnant r;
    r.settings.erosionDrive = 40.0f;
    r.settings.erosionMix = 60.0f;
    r.settings.mirrorDecay = 25.0f;
    r.settings.mirrorMix = 30.0f;
    r.settings.valid = true;
    // Runs after the four values above are set, since it works from those settings; changing a
    // value later without calling it again would leave the computed levels out of step.
    computeLevels (r.settings);
    r.name = name;
    // A fixed time rather than the clock keeps the serialised bytes the same from run to run.
    stampDateAndTime (r, juce::Time (2026, 2, 7, 21, 5, 3, 0, true));
    return r;
}

// A chain of trees, each the only child of the one before.
Bytes nestedTrees (int count)
{
    // For count 3: two links, each a name followed by the bytes for no properties and one child,
    // then a last "a" with no properties and no children, so the chain holds three trees. A count
    // of 1 gives one empty tree.
    ByteWriter w;

    for (int i = 0; i < count - 1; ++i)
        w.name ("a").raw ({ 0, 1, 1 });

    w.name ("a").raw ({ 0, 0 });
    return w.bytes;
}

// Two remnants in the older XML form: the first carries every attribute the import maps, the
// second only a few, so defaults are exercised too. The "&gt;" in the note has to come back as
// ">".
const char* const legacyXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by an earlier version; a > in a comment and in a value must not confuse anything -->
<Archive>
  <Remnant name="legacy one" date="1 Jan 2024" time="1:00:00am" erosion_drive="30" erosion_mix="50"
           collection="UNBOUND" origin="BOUND" note="a &gt; b" engineOrder="1,0"/>
  <Remnant name="legacy two" erosion_drive="70" erosion_mix="100" favourite="1"/>
</Archive>
)";
} // namespace

TEST (ArchiveFormat, EmptyArchiveIsTenBytes)
{
    // The root name with its zero, then zero property and child counts: the same shape each chain
    // from nestedTrees ends with.
    const Bytes expected { 'A', 'r', 'c', 'h', 'i', 'v', 'e', 0, 0, 0 };
    EXPECT_EQ (toBytes (serialiseArchive ({})), expected);
}

TEST (ArchiveFormat, OneRemnantIsLaidOutAsTheStreamForm)
{
    // Only a few fields are set; every other property is written with its default, which the
    // expected bytes below spell out one by one.
    Remnant r;
    r.name = "Ash";
    r.date = "7 Mar 2026";
    r.time = "9:05:03pm";
    r.collection = "DRUMS";
    r.maxMix = 80.0f;
    r.favourite = true;

    const auto bytes = toBytes (serialiseArchive ({ r }));

    // Byte runs shared by every property whose string is empty or whose flag is false.
    const auto emptyText = { 1, 2, 5, 0 };
    const auto falseFlag = { 1, 1, 3 };
    ByteWriter expected;
    expected.name ("Archive").raw ({ 0, 1, 1 })          // no properties, one child
        .name ("Remnant").raw ({ 1, 0x33 })               // 51 properties
        .name ("name").raw ({ 1, 5, 5 }).name ("Ash")
        .name ("date").raw ({ 1, 12, 5 }).name ("7 Mar 2026")
        .name ("time").raw ({ 1, 11, 5 }).name ("9:05:03pm")
        .name ("collection").raw ({ 1, 7, 5 }).name ("DRUMS")
        .name ("origin").raw (emptyText)
        .name ("fate").raw (emptyText)
        .name ("morphSourceKey").raw (emptyText)
        .name ("morphSourceName").raw (emptyText)
        .name ("hiddenByMerge").raw (falseFlag)
        .name ("mergedSourceKeys").raw (emptyText)
        .name ("maxMix").raw ({ 1, 9, 4, 0, 0, 0, 0, 0, 0, 0x54, 0x40 }) // 80.0 little-endian
        .name ("favourite").raw ({ 1, 1, 2 })
        .name ("erosionMuted").raw (falseFlag)
        .name ("scatterMuted").raw (falseFlag)
        .name ("veilMuted").raw (falseFlag)
        .name ("mirrorMuted").raw (falseFlag)
        .name ("engineOrder").raw ({ 1, 9, 5 }).name ("0,1,2,3")
        .name ("erosion").raw ({ 1, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0 });

    // Only a prefix is compared exactly, because the properties after it include the seal, whose
    // digits depend on the whole remnant and are checked loosely below.
    ASSERT_GT (bytes.size(), expected.bytes.size());
    EXPECT_EQ (Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) expected.bytes.size()), expected.bytes);

    // Offset of the first match of needle, or bytes.size() when there is none, so the EXPECT_LT
    // below is a presence check.
    const auto find = [&bytes] (const Bytes& needle)
    {
        return (size_t) (std::search (bytes.begin(), bytes.end(), needle.begin(), needle.end()) - bytes.begin());
    };

    const auto version = ByteWriter().name ("remnantVersion").raw ({ 1, 5, 1, 2, 0, 0, 0 }).bytes;
    EXPECT_LT (find (version), bytes.size());

    // The seal is the last property: a string of hex digits, then the remnant's empty child count.
    const auto sealName = ByteWriter().name ("keeperSeal").bytes;
    // The first byte of the seal's value, just past its name and that name's zero.
    const auto at = find (sealName) + sealName.size();
    ASSERT_LT (at + 3, bytes.size());
    EXPECT_EQ (bytes[at], 1);
    EXPECT_EQ (bytes[at + 2], 5);
    // Two of the bytes counted by the size byte are not digits; for example a size byte of 18
    // leaves 16 digits, the upper bound allowed below.
    const size_t sealLength = bytes[at + 1] - 2u;
    EXPECT_GE (sealLength, 1u);
    EXPECT_LE (sealLength, 16u);
    // The digits, their zero and the two bytes after them must end the data exactly, so the seal
    // is the last property and nothing follows the remnant.
    ASSERT_EQ (at + 3 + sealLength + 2, bytes.size());
    EXPECT_EQ (bytes[at + 3 + sealLength], 0);
    EXPECT_EQ (bytes.back(), 0);
}

TEST (ArchiveFormat, BoundedReaderGivesTheSameTreeAsJuce)
{
    // Properties of several value kinds, including multi-byte UTF-8, an empty string, code points
    // outside Unicode and a void value, plus nested children and a full remnant tree.
    juce::ValueTree root ("Archive");
    root.setProperty ("int", 42, nullptr);
    root.setProperty ("negative", -7, nullptr);
    root.setProperty ("yes", true, nullptr);
    root.setProperty ("no", false, nullptr);
    root.setProperty ("double", -2.5e-3, nullptr);
    root.setProperty ("text", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"), nullptr);
    root.setProperty ("emptyText", "", nullptr);
    // Code points that are not Unicode characters, which String still writes.
    root.setProperty ("oddText", juce::String::charToString ((juce::juce_wchar) 0xd800)
                                     + juce::String::charToString ((juce::juce_wchar) 0x1fffff), nullptr);
    root.setProperty ("void", juce::var(), nullptr);

    juce::ValueTree child ("Remnant");
    child.setProperty ("name", "child", nullptr);
    child.appendChild (juce::ValueTree ("Grandchild"), nullptr);
    root.appendChild (child, nullptr);
    root.appendChild (createRemnantTree (remnantNamed ("second")), nullptr);

    const auto bytes = bytesOf (root);
    const auto ours = parseValueTreeBytes (bytes.data(), bytes.size());
    ASSERT_TRUE (ours.isValid());
    // Reserialising our reader's tree must reproduce the input exactly, and JUCE's reader is held
    // to the same rule below, so any difference between the two shows up as differing bytes.
    EXPECT_EQ (bytesOf (ours), bytes);
    EXPECT_EQ (bytesOf (juce::ValueTree::readFromData (bytes.data(), bytes.size())), bytes);

    // An undefined value comes back as a void one from both readers.
    juce::ValueTree withUndefined ("Archive");
    withUndefined.setProperty ("u", juce::var::undefined(), nullptr);
    const auto undefinedBytes = bytesOf (withUndefined);
    EXPECT_EQ (bytesOf (parseValueTreeBytes (undefinedBytes.data(), undefinedBytes.size())),
               bytesOf (juce::ValueTree::readFromData (undefinedBytes.data(), undefinedBytes.size())));
}

TEST (ArchiveFormat, MalformedBytesAreRejected)
{
    // Each lambda returns a fresh writer, so every case starts from the same prefix without
    // sharing bytes with another case.
    const auto archive = [] { return ByteWriter().name ("Archive"); };
    // The archive header with one property named "p", whose value each case then supplies.
    const auto oneProperty = [&] { return archive().raw ({ 1, 1 }).name ("p"); };

    struct Case { const char* what; Bytes bytes; };
    // Each case carries one defect in an otherwise plausible stream; they are spelled out by hand
    // because JUCE's writer cannot produce them.
    const Case cases[] = {
        { "nothing", {} },
        { "type name only", archive().bytes },
        { "unterminated type name", { 'A', 'r', 'c' } },
        { "empty type name", { 0, 0, 0 } },
        { "type name not UTF-8", { 0xc3, 0x28, 0, 0, 0 } },
        { "type name overlong UTF-8", { 0xc0, 0xaf, 0, 0, 0 } },
        { "a byte after the tree", archive().raw ({ 0, 0, 0 }).bytes },
        { "negative property count", archive().raw ({ 0x81, 1, 0 }).bytes },
        { "count of five bytes", archive().raw ({ 5, 1, 0, 0, 0, 0, 0 }).bytes },
        { "count above the largest int", archive().raw ({ 4, 0xff, 0xff, 0xff, 0xff, 0 }).bytes },
        { "huge property count", archive().raw ({ 4, 0xff, 0xff, 0xff, 0x7f, 0 }).bytes },
        { "huge child count", archive().raw ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }).bytes },
        { "children missing", archive().raw ({ 0, 1, 3 }).name ("Remnant").raw ({ 0, 0 }).bytes },
        { "empty property name", archive().raw ({ 1, 1, 0, 0, 0 }).bytes },
        { "property named twice", archive().raw ({ 1, 2 }).name ("p").raw ({ 0 }).name ("p").raw ({ 0, 0 }).bytes },
        { "value longer than the data", oneProperty().raw ({ 1, 9, 4, 0, 0, 0 }).bytes },
        { "string without its zero", oneProperty().raw ({ 1, 3, 5, 'a', 'b', 0 }).bytes },
        { "string with a zero inside", oneProperty().raw ({ 1, 4, 5, 'a', 0, 0, 0 }).bytes },
        { "string not UTF-8", oneProperty().raw ({ 1, 4, 5, 0xff, 0xfe, 0, 0 }).bytes },
        { "string with a stray continuation byte", oneProperty().raw ({ 1, 4, 5, 'a', 0x80, 0, 0 }).bytes },
        { "string cut inside a character", oneProperty().raw ({ 1, 4, 5, 'a', 0xe2, 0, 0 }).bytes },
        { "int of three bytes", oneProperty().raw ({ 1, 4, 1, 0, 0, 0, 0 }).bytes },
        { "bool with data", oneProperty().raw ({ 1, 2, 2, 0, 0 }).bytes },
        { "unknown value type", oneProperty().raw ({ 1, 1, 10, 0 }).bytes },
        { "array count beyond its bytes", oneProperty().raw ({ 1, 3, 7, 1, 5, 0 }).bytes },
        { "nesting one too deep", nestedTrees (66) },
        { "nesting far too deep", nestedTrees (200000) },
    };

    // Both entry points must refuse every case, so parseArchiveBytes never accepts what the tree
    // reader rejects. Together with nestedTrees (65) parsing just below, this pins the depth limit
    // at 65 trees counting the root.
    for (const auto& c : cases)
    {
        EXPECT_FALSE (parses (c.bytes)) << c.what;
        EXPECT_FALSE (parseArchiveBytes (c.bytes.data(), c.bytes.size()).has_value()) << c.what;
    }

    // The same shapes, well formed, do parse.
    EXPECT_TRUE (parses (nestedTrees (65)));
    // A complete two-character string with its zero: the well-formed counterpart of the cut and
    // zero-inside cases.
    EXPECT_TRUE (parses (oneProperty().raw ({ 1, 4, 5, 'a', 'b', 0, 0 }).bytes));
    // Two properties with different names are accepted, so the duplicate case is refused only for
    // the repeated name.
    EXPECT_TRUE (parses (archive().raw ({ 1, 2 }).name ("p").raw ({ 0 }).name ("q").raw ({ 0, 0 }).bytes));
    // A complete three-byte UTF-8 character, unlike the cut one above.
    EXPECT_TRUE (parses (oneProperty().raw ({ 1, 5, 5, 0xe2, 0x80, 0x94, 0, 0 }).bytes));

    // Well formed, but not an archive.
    const auto other = ByteWriter().name ("Archiv").raw ({ 0, 0 }).bytes;
    // The tree reads, so the rejection below comes from the root's type name alone.
    EXPECT_TRUE (parses (other));
    EXPECT_FALSE (parseArchiveBytes (other.data(), other.size()).has_value());
}

TEST (ArchiveFormat, CeilingOfOlderArchivesMovesIntoScarredRemnants)
{
    // ceiling is the archive-wide value of an older archive, scarred the maxMix each scarred or
    // extinct remnant should take from it: 140 is clamped to 100, -5 to 0, and the text "35" reads
    // as the number 35.
    struct Case { juce::var ceiling; float scarred; };
    const Case cases[] = { { 40.0, 40.0f }, { 140.0, 100.0f }, { -5, 0.0f }, { "35", 35.0f } };

    for (const auto& c : cases)
    {
        juce::ValueTree root ("Archive");
        root.setProperty ("globalMixCeiling", c.ceiling, nullptr);

        // Two fates that take the ceiling, an empty one that leaves the remnant intact, and a
        // lower-case spelling that must count as "SCARRED".
        for (auto fate : { "SCARRED", "EXTINCT", "", "scarred" })
        {
            auto tree = createRemnantTree (remnantNamed (fate));
            tree.setProperty ("fate", fate, nullptr);
            // With no maxMix of its own the remnant looks like one from an older archive, which is
            // what lets the ceiling apply.
            tree.removeProperty ("maxMix", nullptr);
            root.appendChild (tree, nullptr);
        }

        // A scarred remnant that already has a maxMix keeps it; the archive-wide value only fills
        // in a missing one.
        auto withOwnCeiling = createRemnantTree (remnantNamed ("own"));
        withOwnCeiling.setProperty ("fate", "SCARRED", nullptr);
        withOwnCeiling.setProperty ("maxMix", 70.0, nullptr);
        root.appendChild (withOwnCeiling, nullptr);

        const auto loaded = remnantsFromArchiveTree (root);
        ASSERT_TRUE (loaded.has_value());
        EXPECT_TRUE (loaded->hadGlobalMixCeiling);
        ASSERT_EQ (loaded->remnants.size(), 5u);
        EXPECT_EQ (loaded->remnants[0].maxMix, c.scarred) << c.ceiling.toString();
        EXPECT_EQ (loaded->remnants[1].maxMix, c.scarred) << c.ceiling.toString();
        EXPECT_EQ (loaded->remnants[2].maxMix, 100.0f);  // intact
        EXPECT_EQ (loaded->remnants[3].maxMix, c.scarred); // fates are read in upper case
        EXPECT_EQ (loaded->remnants[4].maxMix, 70.0f);   // had its own
    }

    // Without globalMixCeiling on the root, a scarred remnant lacking maxMix gets 100 and
    // hadGlobalMixCeiling stays false.
    juce::ValueTree current ("Archive");
    auto scarred = createRemnantTree (remnantNamed ("s"));
    scarred.setProperty ("fate", "SCARRED", nullptr);
    scarred.removeProperty ("maxMix", nullptr);
    current.appendChild (scarred, nullptr);
    const auto loaded = remnantsFromArchiveTree (current);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_FALSE (loaded->hadGlobalMixCeiling);
    EXPECT_EQ (loaded->remnants[0].maxMix, 100.0f);
}

// Each test gets a new folder under the temporary directory, with the archive files two folder
// levels below it as in the user's layout. Those two levels are not created, so the first save has
// to create them.
class ArchiveFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("talvor-archive-test", "", false);
        ASSERT_TRUE (root.createDirectory());
        folder = root.getChildFile ("Vonmir Audio").getChildFile ("Talvor");
        files = ArchiveFiles::inFolder (folder);
    }

    // Removes the whole tree, including backups and any leftover files a test wrote.
    void TearDown() override { root.deleteRecursively(); }

    // Sorted case-sensitively so tests can compare with an exact list of names.
    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;

        // Hidden files included: the temporary file is one.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        names.sort (false);
        return names;
    }

    // create() makes the file even when bytes is empty, so a zero-byte archive can be present;
    // replaceWithData is only called when there is data to write.
    void write (const juce::File& file, const Bytes& bytes) const
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.create());
        ASSERT_TRUE (bytes.empty() || file.replaceWithData (bytes.data(), bytes.size()));
        ASSERT_EQ (file.getSize(), (juce::int64) bytes.size());
    }

    juce::File root, folder;
    ArchiveFiles files;
};

TEST_F (ArchiveFile, SavesReplaceTheFileAndKeepThePreviousOneAsBackup)
{
    // Both lists start with the same remnant, so any difference between the two saves comes from
    // the added one.
    const std::vector<Remnant> first { remnantNamed ("a") };
    const std::vector<Remnant> second { remnantNamed ("a"), remnantNamed ("b") };

    ASSERT_FALSE (folder.exists());
    ASSERT_TRUE (saveArchiveFile (files, first));
    EXPECT_EQ (fileBytes (files.archive), toBytes (serialiseArchive (first)));
    EXPECT_FALSE (files.backup.exists()); // nothing to back up the first time
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "TalvorArchive.talvor" }));

    const auto afterFirst = fileBytes (files.archive);
    ASSERT_TRUE (saveArchiveFile (files, second));
    // The second save must put the bytes of the first into the backup before replacing the
    // archive.
    EXPECT_EQ (fileBytes (files.backup), afterFirst);
    EXPECT_EQ (fileBytes (files.archive), toBytes (serialiseArchive (second)));

    // An empty list still writes a file: the ten-byte empty archive, with the two-remnant file
    // moved into the backup.
    ASSERT_TRUE (saveArchiveFile (files, {}));
    EXPECT_EQ (files.archive.getSize(), 10);
    EXPECT_EQ (fileBytes (files.backup), toBytes (serialiseArchive (second)));

    // No temporary file, hidden or not, is left behind.
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "TalvorArchive.backup.talvor", "TalvorArchive.talvor" }));

    // An archive with no remnants still counts as loaded; no legacy file exists here to import.
    const auto loaded = loadArchiveFiles (files);
    EXPECT_TRUE (loaded.loaded);
    EXPECT_TRUE (loaded.remnants.empty());
}

TEST_F (ArchiveFile, FailedWriteLeavesTheArchiveFileAsItWas)
{
    ASSERT_TRUE (saveArchiveFile (files, { remnantNamed ("kept") }));
    const auto before = fileBytes (files.archive);

    // Twenty remnants make the new file far larger than the limit set below.
    std::vector<Remnant> many;
    for (int i = 0; i < 20; ++i)
        many.push_back (remnantNamed ("r" + juce::String (i)));

    {
        // The disk "fills up" after a few bytes more than the current file: the backup copy still
        // fits, the new archive does not. Works for root too, unlike a read-only folder.
        rlimit previous {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        // The one-remnant file's size plus 64 bytes: room for the backup copy but not for the new
        // archive.
        limited.rlim_cur = (rlim_t) before.size() + 64;
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // test process.
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

        const bool saved = saveArchiveFile (files, many);

        // Restored before any expectation, so a failing check cannot leave the limit in place for
        // later tests.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
        EXPECT_FALSE (saved);
    }

    // The archive still holds the one-remnant save and no temporary file remains: only the archive
    // and the backup made during the failed attempt.
    EXPECT_EQ (fileBytes (files.archive), before);
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "TalvorArchive.backup.talvor", "TalvorArchive.talvor" }));
    // With the limit lifted, the same twenty remnants now save.
    EXPECT_TRUE (saveArchiveFile (files, many)); // and the next save works again
}

TEST_F (ArchiveFile, ArchivePathTakenByAFolderFailsCleanly)
{
    // A directory occupies the archive's path.
    ASSERT_TRUE (files.archive.createDirectory());
    EXPECT_FALSE (saveArchiveFile (files, { remnantNamed ("x") }));
    EXPECT_TRUE (files.archive.isDirectory());
    // The save leaves the directory as it was and creates no backup or temporary file beside it.
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "TalvorArchive.talvor" }));
    // A directory at the archive's path does not count as an archive.
    EXPECT_FALSE (loadArchiveFiles (files).loaded);
}

TEST_F (ArchiveFile, UserFolderFollowsXdgConfigHome)
{
    // The pointer from getenv may not stay valid once setenv runs, so its text is copied first.
    const auto* previous = std::getenv ("XDG_CONFIG_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ASSERT_EQ (setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1), 0);

    // Only this call runs under the changed variable; it is restored before the checks so a
    // failing expectation cannot leave it set for other tests.
    const auto user = ArchiveFiles::forUser();

    if (previous != nullptr)
        setenv ("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");

    // Under root, forUser must resolve to the same folder the fixture builds by hand.
    EXPECT_EQ (user.archive, files.archive);
    EXPECT_EQ (user.backup, folder.getChildFile ("TalvorArchive.backup.talvor"));
    EXPECT_EQ (user.legacy, folder.getChildFile ("TalvorArchive.xml"));
}

TEST_F (ArchiveFile, LoadFallsBackInOrder)
{
    // What each of the three files holds in a case; missing means no file at all, zeroBytes an
    // empty file.
    enum Content { missing, zeroBytes, truncated, wrongRoot, emptyArchive, archiveA, archiveB,
                   legacyL, legacyBroken, legacyWrongRoot, legacyDoctype };

    // Builds the bytes afresh on each call; truncated is the archiveA bytes with the last byte
    // dropped.
    const auto bytesFor = [] (Content c) -> Bytes
    {
        juce::ValueTree notArchive ("Remnants");
        notArchive.appendChild (createRemnantTree (remnantNamed ("w")), nullptr);
        auto a = toBytes (serialiseArchive ({ remnantNamed ("a") }));

        switch (c)
        {
            case missing:
            case zeroBytes:       return {};
            case truncated:       a.pop_back(); return a;
            case wrongRoot:       return bytesOf (notArchive);
            case emptyArchive:    return toBytes (serialiseArchive ({}));
            case archiveA:        return a;
            case archiveB:        return toBytes (serialiseArchive ({ remnantNamed ("b") }));
            case legacyL:         return { legacyXml, legacyXml + std::strlen (legacyXml) };
            case legacyBroken:    return { '<', 'A', 'r', 'c', 'h', 'i', 'v', 'e', '>', '<', 'R' };
            case legacyWrongRoot: return { '<', 'A', '/', '>' };
            case legacyDoctype:
            {
                // An entity that refers to itself; the legacy reader must refuse it rather than
                // expand it.
                const std::string text = "<!DOCTYPE Archive [<!ENTITY e \"&e;\">]><Archive><Remnant name=\"&e;\"/></Archive>";
                return { text.begin(), text.end() };
            }
        }
        return {};
    };

    using Source = ArchiveLoadResult::Source;

    // One row per combination of files: whether anything loaded, the names loaded, whether a save
    // is wanted, which file the remnants came from, and whether the archive file parsed even when
    // its remnants were not used.
    struct Case
    {
        Content archive, backup, legacy;
        bool loaded;
        juce::StringArray names;
        bool needsSave;
        Source source;
        bool archiveFileParsed;
    };

    const juce::StringArray legacyNames { "legacy one", "legacy two" };
    // A parsed archive wins, an unreadable archive falls back to the backup, and an unreadable
    // backup to the legacy file, whose import alone sets needsSave. An archive that parses but is
    // empty still imports a readable legacy file, and is used as it is when the legacy file is
    // broken or carries a DOCTYPE.
    const Case cases[] = {
        { missing, missing, missing, false, {}, false, Source::none, false },
        { archiveA, archiveB, legacyL, true, { "a" }, false, Source::archive, true },
        { zeroBytes, archiveB, legacyL, true, { "b" }, false, Source::backup, false },
        { wrongRoot, archiveB, missing, true, { "b" }, false, Source::backup, false },
        { truncated, archiveB, legacyL, true, { "b" }, false, Source::backup, false },
        { missing, archiveB, missing, true, { "b" }, false, Source::backup, false }, // the file went missing
        { missing, archiveB, legacyL, true, { "b" }, false, Source::backup, false },
        { missing, truncated, legacyL, true, legacyNames, true, Source::legacy, false },
        { zeroBytes, truncated, legacyL, true, legacyNames, true, Source::legacy, false },
        { zeroBytes, missing, legacyWrongRoot, false, {}, false, Source::none, false },
        { zeroBytes, emptyArchive, legacyL, true, {}, false, Source::backup, false }, // an empty backup still counts
        { emptyArchive, missing, legacyL, true, legacyNames, true, Source::legacy, true },
        { emptyArchive, archiveB, missing, true, {}, false, Source::archive, true },
        { emptyArchive, missing, legacyBroken, true, {}, false, Source::archive, true },
        { emptyArchive, missing, legacyDoctype, true, {}, false, Source::archive, true },
    };

    for (const auto& c : cases)
    {
        // Every row starts with none of the three files, so leftovers from the previous row cannot
        // change its outcome.
        files.archive.deleteFile();
        files.backup.deleteFile();
        files.legacy.deleteFile();

        if (c.archive != missing) write (files.archive, bytesFor (c.archive));
        if (c.backup != missing)  write (files.backup, bytesFor (c.backup));
        if (c.legacy != missing)  write (files.legacy, bytesFor (c.legacy));

        const auto legacyBefore = fileBytes (files.legacy);
        const auto result = loadArchiveFiles (files);
        const auto what = ::testing::Message() << "archive " << c.archive << ", backup " << c.backup << ", legacy " << c.legacy;

        EXPECT_EQ (result.loaded, c.loaded) << what;
        EXPECT_EQ (namesOf (result.remnants), c.names) << what;
        EXPECT_EQ (result.needsSave, c.needsSave) << what;
        EXPECT_EQ (result.source, c.source) << what;
        EXPECT_EQ (result.archiveFileParsed, c.archiveFileParsed) << what;
        // Loading never alters the legacy file, whether it was imported or not.
        EXPECT_EQ (fileBytes (files.legacy), legacyBefore) << what;
    }
}

TEST_F (ArchiveFile, LegacyImportWithArchiveWideCeiling)
{
    const char* xml = R"(<Archive globalMixCeiling="40">
                           <Remnant name="scarred" fate="SCARRED" erosion_drive="10" erosion_mix="10"/>
                           <Remnant name="intact" erosion_drive="20" erosion_mix="20"/>
                         </Archive>)";
    write (files.legacy, { xml, xml + std::strlen (xml) });
    const auto legacyBefore = fileBytes (files.legacy);

    const auto imported = loadArchiveFiles (files);
    ASSERT_TRUE (imported.loaded);
    EXPECT_TRUE (imported.needsSave);
    ASSERT_EQ (namesOf (imported.remnants), juce::StringArray ({ "scarred", "intact" }));
    // The archive-wide 40 reaches only the scarred remnant; the intact one gets 100.
    EXPECT_EQ (imported.remnants[0].maxMix, 40.0f);
    EXPECT_EQ (imported.remnants[1].maxMix, 100.0f);
    EXPECT_FLOAT_EQ (imported.remnants[1].settings.erosionDrive, 20.0f);

    // What the processor does next: it saves, and the file holds the current form.
    ASSERT_TRUE (saveArchiveFile (files, imported.remnants));
    const auto bytes = fileBytes (files.archive);
    const auto tree = parseValueTreeBytes (bytes.data(), bytes.size());
    ASSERT_TRUE (tree.isValid());
    // After the save the ceiling lives on each remnant as maxMix and no longer on the root.
    EXPECT_FALSE (tree.hasProperty ("globalMixCeiling"));
    EXPECT_TRUE (tree.getChild (0).hasProperty ("maxMix"));

    const auto reloaded = loadArchiveFiles (files);
    // The reloaded file is already in the current form, so there is nothing to migrate and no save
    // is asked for.
    EXPECT_FALSE (reloaded.needsSave);
    ASSERT_EQ (reloaded.remnants.size(), 2u);
    EXPECT_EQ (reloaded.remnants[0].maxMix, 40.0f);
    EXPECT_EQ (fileBytes (files.legacy), legacyBefore);
}

TEST_F (ArchiveFile, EmptyArchiveImportsTheLegacyFileAtEveryLoad)
{
    write (files.archive, toBytes (serialiseArchive ({})));
    write (files.legacy, { legacyXml, legacyXml + std::strlen (legacyXml) });

    // While the archive file stays empty, each load imports the legacy file again and asks for a
    // save.
    for (int load = 0; load < 2; ++load)
    {
        const auto result = loadArchiveFiles (files);
        EXPECT_TRUE (result.loaded);
        EXPECT_TRUE (result.needsSave);
        ASSERT_EQ (namesOf (result.remnants), juce::StringArray ({ "legacy one", "legacy two" })) << "load " << load;

        const auto& one = result.remnants[0];
        // Legacy values are mapped on import: "UNBOUND" becomes "DEFAULT", "BOUND" becomes
        // "MORPHED", and the order "1,0" is filled out to 1, 0, 2, 3.
        EXPECT_EQ (one.collection, "DEFAULT");
        EXPECT_EQ (one.origin, "MORPHED");
        EXPECT_EQ (one.engineOrder, (EngineOrder { 1, 0, 2, 3 }));
        EXPECT_FLOAT_EQ (one.settings.erosionDrive, 30.0f);
        EXPECT_TRUE (result.remnants[1].favourite);
    }

    // Once the imported remnants are saved the archive file is used and the legacy file is left alone.
    ASSERT_TRUE (saveArchiveFile (files, loadArchiveFiles (files).remnants));
    // Once the import has been saved, loads come from the archive file and no longer ask for a
    // save.
    const auto afterSave = loadArchiveFiles (files);
    EXPECT_FALSE (afterSave.needsSave);
    EXPECT_EQ (afterSave.remnants.size(), 2u);
}

TEST (ArchiveRobustness, LeftoversAreKeptToTheNewestThree)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto dir = folder.getFile();
    const auto files = ArchiveFiles::inFolder (dir);
    const auto now = juce::Time::getCurrentTime();
    // Writes a file and back-dates it, so modification time decides which leftovers count as
    // newest.
    const auto leave = [&] (const juce::String& name, int minutesAgo)
    {
        const auto file = dir.getChildFile (name);
        ASSERT_TRUE (file.replaceWithText ("left behind"));
        ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::minutes (minutesAgo)));
    };
    // Names of matching files, sorted so they compare with an exact list.
    const auto left = [&] (const juce::String& pattern)
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, pattern))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    };

    // Temporary files of saves a crash cut short: a save keeps the newest three.
    for (int i = 0; i < 5; ++i)
        leave (".TalvorArchive_temp" + juce::String (i), 50 - i);
    // The five temporary files are 50 down to 46 minutes old, so keeping the newest three leaves
    // temp2, temp3 and temp4.
    ASSERT_TRUE (saveArchiveFile (files, { remnantNamed ("one") }));
    EXPECT_EQ (left (".TalvorArchive*_temp*"), juce::StringArray ({ ".TalvorArchive_temp2", ".TalvorArchive_temp3", ".TalvorArchive_temp4" }));

    // Damaged archives moved aside: the newest three, the one just moved among them.
    for (int i = 1; i <= 4; ++i)
        leave ("TalvorArchive.damaged" + juce::String (i) + ".talvor", 50 - i);
    // An unparseable archive gives moveDamagedArchiveAside something to move.
    ASSERT_TRUE (files.archive.replaceWithText ("not an archive"));
    ASSERT_TRUE (moveDamagedArchiveAside (files));
    // damaged1 to damaged4 are 49 down to 46 minutes old; the file just moved is newest, so only
    // damaged3 and damaged4 remain beside it.
    EXPECT_EQ (left ("TalvorArchive.damaged*.talvor"),
               juce::StringArray ({ "TalvorArchive.damaged.talvor", "TalvorArchive.damaged3.talvor", "TalvorArchive.damaged4.talvor" }));
}

TEST (ArchiveRobustness, EveryTruncationIsRejected)
{
    const std::vector<Remnant> remnants { remnantNamed ("one"), remnantNamed ("two"), remnantNamed ("three") };
    const auto bytes = toBytes (serialiseArchive (remnants));

    // Every proper prefix, the empty one included, is refused: no partial archive is ever
    // accepted.
    for (size_t length = 0; length < bytes.size(); ++length)
        ASSERT_FALSE (parseArchiveBytes (bytes.data(), length).has_value()) << "length " << length;

    const auto whole = parseArchiveBytes (bytes.data(), bytes.size());
    ASSERT_TRUE (whole.has_value());
    EXPECT_EQ (namesOf (whole->remnants), juce::StringArray ({ "one", "two", "three" }));

    // The legacy reader survives the same on the XML form.
    const auto xml = createArchiveTree (remnants).toXmlString();
    const auto* text = xml.toRawUTF8();
    const auto textSize = xml.getNumBytesAsUTF8();

    // The legacy reader is only required not to invent remnants: any prefix it accepts holds at
    // most the three that were written.
    for (size_t length = 0; length <= textSize; ++length)
    {
        if (const auto legacy = parseLegacyArchiveBytes (text, length))
        {
            ASSERT_LE (legacy->remnants.size(), 3u) << "length " << length;
        }
    }

    const auto legacyWhole = parseLegacyArchiveBytes (text, textSize);
    ASSERT_TRUE (legacyWhole.has_value());
    EXPECT_EQ (namesOf (legacyWhole->remnants), juce::StringArray ({ "one", "two", "three" }));
    EXPECT_FALSE (legacyWhole->remnants[2].invalid);
}

TEST (ArchiveRobustness, BitFlipsGiveNothingOrAUsableArchive)
{
    const auto original = toBytes (serialiseArchive ({ remnantNamed ("one"), remnantNamed ("two") }));
    // A fixed seed makes a failing round reproducible.
    juce::Random random (20260307);
    int accepted = 0;

    for (int round = 0; round < 3000; ++round)
    {
        auto bytes = original;
        // One to three flips per round, each toggling a single random bit.
        const int flips = 1 + random.nextInt (3);

        for (int f = 0; f < flips; ++f)
            bytes[(size_t) random.nextInt ((int) bytes.size())] ^= (std::uint8_t) (1u << random.nextInt (8));

        const auto loaded = parseArchiveBytes (bytes.data(), bytes.size());

        // Refusal is an acceptable outcome; only archives that are accepted are checked.
        if (! loaded.has_value())
            continue;

        ++accepted;

        for (const auto& r : loaded->remnants)
        {
            // Every remnant an accepted archive yields must be usable: valid settings, every value
            // and maxMix within 0 to 100, and an engine order already in normal form.
            ASSERT_TRUE (r.settings.valid);

            for (int i = 0; i < EngineSettings::numValues; ++i)
                ASSERT_TRUE (r.settings.values()[i] >= 0.0f && r.settings.values()[i] <= 100.0f) << "round " << round;

            ASSERT_TRUE (r.maxMix >= 0.0f && r.maxMix <= 100.0f);
            ASSERT_EQ (normaliseEngineOrder (r.engineOrder), r.engineOrder);
        }
    }

    // Flips inside values and strings leave a well-formed file, so some must get through.
    EXPECT_GT (accepted, 0);
}

// Found by the archive fuzzer: a sealed remnant whose "mirror" level key is garbled ("mir=ror")
// reads as damaged, and a save used to rewrite it with recomputed levels that matched its old seal.
TEST (ArchiveRobustness, DamagedRemnantStaysDamagedThroughSaves)
{
    const auto file = juce::File (TALVOR_SOURCE_DIR).getChildFile ("fuzz/corpus/archive-roundtrip-validity.talvor");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));

    auto loaded = parseArchiveBytes (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (loaded.has_value());
    ASSERT_EQ (loaded->remnants.size(), 1u);
    // The corpus file loads, but its one remnant is marked invalid.
    EXPECT_TRUE (loaded->remnants[0].invalid);

    // Each round serialises the last result and parses it again; the remnant must stay invalid
    // with an unchanged identity, so a save never turns it back into a valid one.
    for (int save = 1; save <= 2; ++save)
    {
        const auto saved = serialiseArchive (loaded->remnants);
        const auto reloaded = parseArchiveBytes (saved.getData(), saved.getSize());
        ASSERT_TRUE (reloaded.has_value());
        ASSERT_EQ (reloaded->remnants.size(), 1u);
        EXPECT_TRUE (reloaded->remnants[0].invalid) << "after save " << save;
        EXPECT_EQ (identityKey (reloaded->remnants[0]), identityKey (loaded->remnants[0]));
        loaded = reloaded;
    }
}

TEST (ArchiveRobustness, EveryLegacyFileXmlElementWritesIsRead)
{
    // The legacy reader refuses XML that JUCE's parser cannot take safely; nothing XmlElement
    // itself writes may fall under that.
    std::vector<Remnant> remnants;

    // Names with markup characters, control characters, multi-byte UTF-8, and runs that close
    // CDATA or open comments; each merged source key also contains a "|".
    for (auto name : { "plain", "<tag> & \"quotes\" 'apostrophes'", "tab\tcr\rlf\nend", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5", "&amp; ]]> <!-- -->" })
    {
        auto r = remnantNamed (juce::String::fromUTF8 (name));
        r.mergedSourceKeys = { "a|b", "c|d" };
        remnants.push_back (r);
    }

    // Both the default layout with its header and a single-line form without one.
    for (const auto& xml : { createArchiveTree (remnants).toXmlString(),
                             createArchiveTree (remnants).toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) })
    {
        const auto loaded = parseLegacyArchiveBytes (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        ASSERT_TRUE (loaded.has_value()) << xml;
        ASSERT_EQ (loaded->remnants.size(), remnants.size());

        for (size_t i = 0; i < remnants.size(); ++i)
        {
            EXPECT_EQ (loaded->remnants[i].name, remnants[i].name);
            EXPECT_EQ (loaded->remnants[i].mergedSourceKeys, remnants[i].mergedSourceKeys);
            EXPECT_FALSE (loaded->remnants[i].invalid);
        }
    }
}

TEST (ArchiveRobustness, HostileLegacyTextIsRefused)
{
    // Well formed apart from its depth.
    std::string deep;
    // 100000 nested elements, each with one attribute.
    for (int i = 0; i < 100000; ++i)
        deep += "<a x=\"1\">";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";

    // An entity that expands to two copies of itself.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE Archive [<!ENTITY a \"&a;&a;\">]>"
                         "<Archive><Remnant name=\"&a;\"/></Archive>";

    // JUCE's parser never returns from the first and reads past the end of the second.
    const std::string loops = "<Archive><?p?>x</Archive>";
    const std::string overrun = "<Archive></Arch\xe7\xe7\xe7\xe7\xe7\xe7ive>";

    EXPECT_FALSE (parseLegacyArchiveBytes (deep.data(), deep.size()).has_value());
    EXPECT_FALSE (parseLegacyArchiveBytes (laughs.data(), laughs.size()).has_value());
    EXPECT_FALSE (parseLegacyArchiveBytes (loops.data(), loops.size()).has_value());
    EXPECT_FALSE (parseLegacyArchiveBytes (overrun.data(), overrun.size()).has_value());
    // A null pointer with zero length is refused.
    EXPECT_FALSE (parseLegacyArchiveBytes (nullptr, 0).has_value());

    // Each entity grows JUCE's text by exactly its size, and fromXml searches the attributes set so
    // far for each new one: both quadratic, minutes for a few MiB.
    const auto entities = [] (int count)
    {
        std::string text = "<Archive><Remnant name=\"";
        for (int i = 0; i < count; ++i)
            text += "&amp;";
        return text + "\"/></Archive>";
    };
    // 800000 entities are refused here, while 1000 read fine below.
    const auto bigEntities = entities (800000);
    EXPECT_FALSE (parseLegacyArchiveBytes (bigEntities.data(), bigEntities.size()).has_value());

    // One element carrying 100000 distinct attributes.
    std::string attributes = "<Archive><Remnant";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";
    attributes += "/></Archive>";
    EXPECT_FALSE (parseLegacyArchiveBytes (attributes.data(), attributes.size()).has_value());

    // What a plain archive holds still reads.
    const auto someEntities = entities (1000);
    const auto read = parseLegacyArchiveBytes (someEntities.data(), someEntities.size());
    ASSERT_TRUE (read.has_value());
    ASSERT_EQ (read->remnants.size(), 1u);
    // Each "&amp;" decodes to a single "&", 1000 in all.
    EXPECT_EQ (read->remnants[0].name, juce::String::repeatedString ("&", 1000));
}
} // namespace talvor::test
