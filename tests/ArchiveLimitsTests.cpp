// What an archive may hold, and hostile files and host states that try to pass it or to make the
// reader slow.

#include "ArchiveFixture.h"
#include "ArchiveSharingFixture.h"
#include "RemnantNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace talvor::test
{
namespace
{
// The loads take about 2 s at most on a quiet machine (the slowest, 30,005 children in a state,
// about 1.3 s); the budget leaves room for a busy one. Before the mends they took minutes.
// Sanitizer builds run several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double loadBudgetSeconds = 40.0;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double loadBudgetSeconds = 40.0;
 #else
constexpr double loadBudgetSeconds = 5.0;
 #endif
#else
constexpr double loadBudgetSeconds = 5.0;
#endif

using Bytes = std::vector<std::uint8_t>;

void appendName (Bytes& b, const char* name)
{
    b.insert (b.end(), name, name + std::strlen (name));
    b.push_back (0);
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// A tree of the given type with one property holding an array of ten million void values, written
// by hand: building it through var would take gigabytes. Ten bytes of header, then a zero byte an
// element.
Bytes treeWithVoidArray (const char* type, const char* child)
{
    constexpr std::uint32_t elements = 10'000'000;
    const std::uint32_t valueBytes = 1 + 4 + elements; // marker, element count, elements
    Bytes b;
    appendName (b, type);
    b.insert (b.end(), { 0, 1, 1 }); // no properties, one child
    appendName (b, child);
    b.insert (b.end(), { 1, 1 });    // one property
    appendName (b, "engineOrder");
    b.insert (b.end(), { 3, (std::uint8_t) valueBytes, (std::uint8_t) (valueBytes >> 8), (std::uint8_t) (valueBytes >> 16) });
    b.insert (b.end(), { 7, 3, (std::uint8_t) elements, (std::uint8_t) (elements >> 8), (std::uint8_t) (elements >> 16) });
    b.resize (b.size() + elements, 0);
    b.push_back (0); // no children
    return b;
}

juce::String digits (size_t count)
{
    return juce::String::repeatedString ("1", (int) count);
}

Bytes archiveWithLongEngineOrder()
{
    auto tree = createRemnantTree (numberedRemnant (7, "long order"));
    tree.setProperty ("engineOrder", digits (4u << 20), nullptr);
    juce::ValueTree root ("Archive");
    root.appendChild (tree, nullptr);
    return bytesOf (root);
}

Bytes archiveWithTinyChildren (int count)
{
    juce::ValueTree root ("Archive");
    for (int i = 0; i < count; ++i)
        root.appendChild (juce::ValueTree ("Remnant", { { "name", juce::String (i) } }), nullptr);
    return bytesOf (root);
}

Bytes stateHolding (const Bytes& archive, bool longEngineOrder)
{
    // TalvorState with one property, then the archive tree as its only child.
    Bytes b;
    appendName (b, "TalvorState");
    const auto order = longEngineOrder ? digits (4u << 20) : juce::String ("0,1,2,3");
    juce::ValueTree holder ("x", { { "engineOrder", order } });
    const auto holderBytes = bytesOf (holder); // "x\0", 01 01, the property, 00
    b.insert (b.end(), holderBytes.begin() + 2, holderBytes.end() - 1);
    b.insert (b.end(), { 1, 1 });
    b.insert (b.end(), archive.begin(), archive.end());
    return b;
}

// Empty child trees of four bytes each ("R", its zero, no properties, no children) up to `bytes`.
Bytes archiveOfEmptyChildren (size_t bytes)
{
    const auto count = (std::uint32_t) ((bytes - 16) / 4);
    Bytes b;
    appendName (b, "Archive");
    b.insert (b.end(), { 0, 4, (std::uint8_t) count, (std::uint8_t) (count >> 8), (std::uint8_t) (count >> 16),
                         (std::uint8_t) (count >> 24) });
    for (std::uint32_t i = 0; i < count; ++i)
        b.insert (b.end(), { 'R', 0, 0, 0 });
    return b;
}

// Legacy XML whose elements carry names never seen before: JUCE's string pool takes each new
// name with a search of all before it.
// (A std::string: juce::String finds its end with strlen at every append, quadratic here.)
Bytes legacyWithDistinctNames (int names)
{
    std::string xml ("<Archive>");
    for (int i = 0; i < names; i += 200)
    {
        xml += "<Remnant";
        for (int k = i; k < std::min (names, i + 200); ++k)
            xml += " n" + std::to_string (k) + "=\"1\"";
        xml += "/>";
    }
    xml += "</Archive>";
    return { xml.begin(), xml.end() };
}

TEST (ArchiveLimits, HostileSizesLoadQuicklyAndLeaveAnArchiveTheReaderAccepts)
{
    enum class Into { file, state, legacy };
    struct Case
    {
        const char* what;
        Into into;
        std::function<Bytes()> bytes;
        size_t remnantsAfter;
        const char* kept;       // a name that must be among them (none: nullptr)
        bool readOnly = false;  // the file is beyond the limits: never written
    };

    const Case cases[] = {
        { "4 MiB engineOrder in a file", Into::file, [] { return archiveWithLongEngineOrder(); }, 1, "long order" },
        { "4 MiB engineOrder in a state and its remnant", Into::state,
          [] { return stateHolding (archiveWithLongEngineOrder(), true); }, 2, "local" },
        { "more tiny children than an archive holds, in a file", Into::file,
          [] { return archiveWithTinyChildren (maxRemnants + 5); }, (size_t) maxRemnants, "29999", true },
        { "more tiny children than an archive holds, in a state", Into::state,
          [] { return stateHolding (archiveWithTinyChildren (maxRemnants + 5), false); }, (size_t) maxRemnants, "local" },
        { "64 MiB of empty children in a file", Into::file, [] { return archiveOfEmptyChildren (64u << 20); },
          (size_t) maxRemnants, "", true },
        { "ten million voids in a file (the backup is loaded)", Into::file,
          [] { return treeWithVoidArray ("Archive", "Remnant"); }, 1, "local" },
        { "ten million voids in a state", Into::state, [] { return treeWithVoidArray ("TalvorState", "Archive"); }, 1,
          "local" },
        { "legacy XML with 100,000 distinct attribute names", Into::legacy, [] { return legacyWithDistinctNames (100000); },
          0, nullptr },
    };

    const auto local = numberedRemnant (1, "local");

    for (const auto& c : cases)
    {
        CycleFixture f;
        f.processor.reset();
        const auto bytes = c.bytes();

        // The local remnant: in the backup when the file is the hostile one, in the file otherwise.
        ASSERT_TRUE (saveArchiveFile (f.files, { local }));
        if (c.into == Into::file)
        {
            ASSERT_TRUE (f.files.archive.copyFileTo (f.files.backup));
            ASSERT_TRUE (f.files.archive.replaceWithData (bytes.data(), bytes.size()));
        }
        if (c.into == Into::legacy)
        {
            // An empty archive file gives way to the legacy file at every load.
            ASSERT_TRUE (saveArchiveFile (f.files, {}));
            ASSERT_TRUE (f.files.legacy.replaceWithData (bytes.data(), bytes.size()));
        }
        juce::MemoryBlock before;
        f.files.archive.loadFileAsData (before);

        const auto start = std::chrono::steady_clock::now();
        f.create (1);
        if (c.into == Into::state)
            f.processor->setStateInformation (bytes.data(), (int) bytes.size());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        EXPECT_LT (took.count(), loadBudgetSeconds) << c.what;
        const auto archive = f.processor->instance().getArchive().snapshot();
        EXPECT_EQ (archive.size(), c.remnantsAfter) << c.what;
        if (c.kept != nullptr)
        {
            EXPECT_TRUE (std::any_of (archive.begin(), archive.end(), [&] (const Remnant& r) { return r.name == c.kept; }))
                << c.what;
        }
        // The state's order: 4 MiB of ones is far out of range, so 0, 1, 2, 3 loses its 0.
        const bool longOrder = c.into == Into::state && c.remnantsAfter == 2;
        EXPECT_EQ (f.processor->instance().getEngineOrder(), longOrder ? (EngineOrder { 1, 2, 3, 0 }) : defaultEngineOrder) << c.what;
        std::printf ("%s: %.3f s\n", c.what, took.count());

        f.processor->instance().getArchive().save();
        EXPECT_EQ (f.processor->instance().getArchive().flush (30000), ! c.readOnly) << c.what;
        const auto written = readArchive (f.files.archive);

        if (c.readOnly)
        {
            juce::MemoryBlock after;
            f.files.archive.loadFileAsData (after);
            EXPECT_TRUE (after == before) << c.what << ": never written over";
            EXPECT_TRUE (f.processor->instance().getArchiveSaveFailure().failing) << c.what;
        }
        else
        {
            EXPECT_TRUE (written.ok()) << c.what;
            EXPECT_EQ (written.archive.remnants.size(), c.remnantsAfter) << c.what;
            EXPECT_FALSE (f.processor->instance().getArchive().isDirty()) << c.what;
        }

        juce::MemoryBlock state;
        f.processor->getStateInformation (state);
        EXPECT_LE (state.getSize(), maxArchiveBytes) << c.what;
    }
}

TEST (ArchiveLimits, SizeBoundHoldsWhatTheWriterWrites)
{
    Remnant invalid = numberedRemnant (3, "tampered");
    invalid.invalid = true;
    invalid.sealAsRead = juce::String::repeatedString ("f", 300);

    Remnant merged = numberedRemnant (4);
    merged.origin = "MERGED";
    for (int k = 0; k < 4; ++k)
        merged.mergedSourceKeys.add (identityKey (numberedRemnant (10 + k)));

    Remnant wide = numberedRemnant (5, juce::String::fromUTF8 ("\xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\xb5"));
    wide.morphSourceName = juce::String::repeatedString ("m", 255);
    wide.fate = "SCARRED";
    Remnant emptyCollection;
    emptyCollection.collection = {};

    const std::vector<std::vector<Remnant>> cases = {
        {},
        { Remnant() },
        { emptyCollection },
        { numberedRemnant (1) },
        { numberedRemnant (2, juce::String::repeatedString ("n", 70000)) },
        { invalid, merged, wide },
    };

    for (const auto& remnants : cases)
    {
        const auto actual = serialiseArchive (remnants).getSize();
        const auto bound = serialisedArchiveSizeBound (remnants);
        EXPECT_GE (bound, actual) << remnants.size();
        EXPECT_LE (bound, actual + 16 * remnants.size()) << remnants.size();
    }
}

TEST (ArchiveLimits, AFullArchiveTakesWhatFitsAndNeverWritesMore)
{
    std::vector<Remnant> full;
    full.reserve ((size_t) maxRemnants);
    for (int i = 0; i < maxRemnants; ++i)
    {
        Remnant r;
        r.name = juce::String (i);
        full.push_back (std::move (r));
    }

    RemnantArchive archive;
    archive.replaceAll (full);
    EXPECT_EQ (archive.append (numberedRemnant (1)), -1);
    EXPECT_EQ (archive.merge ({ 0, 1 }, juce::Time()), -1);
    EXPECT_FALSE (archive[0].hiddenByMerge) << "a refused merge hides nothing";
    EXPECT_EQ (archive.size(), maxRemnants);

    // Incoming remnants: twins still fold, new ones are left out and counted.
    auto twin = full[3];
    twin.fate = "SCARRED";
    const auto folded = foldIncomingRemnants (full, { twin, numberedRemnant (1), numberedRemnant (2) });
    EXPECT_EQ (folded.remnants.size(), (size_t) maxRemnants);
    EXPECT_EQ (folded.remnants[3].fate, "SCARRED");
    EXPECT_EQ (folded.leftOut, 2);

    // A file holding more than fits: the rest are neither taken nor in the base, so a save does
    // not read their absence as a delete.
    std::vector<Remnant> fileList (full.begin(), full.end() - 1);
    fileList.push_back (numberedRemnant (1));
    fileList.push_back (numberedRemnant (2));
    const std::vector<Remnant> local (full.begin(), full.end() - 1);
    const std::vector<Remnant> base (full.begin(), full.end() - 1);
    const auto merged = mergeArchiveChanges (base, local, fileList);
    EXPECT_EQ (merged.remnants.size(), (size_t) maxRemnants);
    EXPECT_EQ (merged.leftOutOfFile, (std::vector<int> { maxRemnants }));

    // Size: one huge name would pass the limit, so the rename is refused; so is the write.
    RemnantArchive small;
    small.replaceAll ({ numberedRemnant (1) });
    const auto huge = juce::String::repeatedString ("n", (int) maxSerialisedArchiveBytes);
    EXPECT_FALSE (small.rename (0, huge));
    EXPECT_EQ (small[0].name, "r1");

    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());
    auto tooBig = small.all();
    tooBig[0].name = huge;
    EXPECT_FALSE (saveArchiveFile (files, tooBig));
    EXPECT_FALSE (files.archive.exists());
    full.push_back (numberedRemnant (1));
    EXPECT_FALSE (saveArchiveFile (files, full));
    full.pop_back();
    EXPECT_TRUE (saveArchiveFile (files, full));
    EXPECT_EQ (readArchive (files.archive).archive.remnants.size(), (size_t) maxRemnants);
}

TEST (ArchiveLimits, ValueTypesNeverWrittenAreRefused)
{
    for (const auto& value : { juce::var ((juce::int64) 1 << 40), juce::var (juce::MemoryBlock ("ab", 2)),
                               juce::var (juce::Array<juce::var> { 1, 2 }) })
    {
        juce::ValueTree root ("Archive");
        root.appendChild (juce::ValueTree ("Remnant", { { "maxMix", value } }), nullptr);
        const auto bytes = bytesOf (root);
        EXPECT_FALSE (parseValueTreeBytes (bytes.data(), bytes.size()).isValid()) << value.toString();

        juce::ValueTree state ("TalvorState", { { "keeperBias", value } });
        const auto stateBytes = bytesOf (state);
        EXPECT_FALSE (parseValueTreeBytes (stateBytes.data(), stateBytes.size()).isValid()) << value.toString();
    }
}
} // namespace
} // namespace talvor::test
