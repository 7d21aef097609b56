// The musician's guide names parameters, notes, controllers and level words: its tables are read
// here and held against the code, so the guide cannot drift from the product.

#include "CycleFixture.h"
#include "PluginEditor/EngineLevels.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
using Table = std::vector<juce::StringArray>;

// The rows of the Markdown table whose header row is `header` (cells trimmed, backticks dropped).
Table tableAfter (const juce::StringArray& lines, const juce::String& header)
{
    Table rows;
    const int at = lines.indexOf (header);
    if (at < 0)
        return rows;
    for (int i = at + 2; i < lines.size() && lines[i].trim().startsWithChar ('|'); ++i)
    {
        auto cells = juce::StringArray::fromTokens (lines[i].trim().removeCharacters ("`"), "|", {});
        cells.trim();
        cells.removeEmptyStrings (false);
        rows.push_back (cells);
    }
    return rows;
}

struct Guide
{
    Guide()
    {
        const auto file = juce::File (TALVOR_SOURCE_DIR).getChildFile ("docs/guide.md");
        lines = juce::StringArray::fromLines (file.loadFileAsString());
        lines.trim();
    }
    juce::StringArray lines;
};

TEST (Guide, HostParametersAreTheProcessorsInHostOrder)
{
    const auto rows = tableAfter (Guide().lines, "| Parameter | ID | Values |");
    TalvorAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ ((int) rows.size(), params.size());
    for (int i = 0; i < params.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        ASSERT_GE (rows[(size_t) i].size(), 2);
        EXPECT_EQ (rows[(size_t) i][0], ranged->getName (100)) << "row " << i;
        EXPECT_EQ (rows[(size_t) i][1], ranged->getParameterID()) << "row " << i;
    }
}

TEST (Guide, LiveNotesAndControllersAreTheDefaults)
{
    const Guide guide;
    CycleFixture f;
    const auto notes = f.processor->instance().getLiveMidiNotes();
    const auto ccs = f.processor->instance().getLiveMidiCcs();

    const auto noteRows = tableAfter (guide.lines, "| Default note | What it does |");
    ASSERT_EQ (noteRows.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (noteRows[i][0], juce::String (notes[i])) << "role " << i;

    const auto ccRows = tableAfter (guide.lines, "| Default controller | What it sets |");
    ASSERT_EQ (ccRows.size(), ccs.size());
    for (size_t i = 0; i < ccs.size(); ++i)
        EXPECT_EQ (ccRows[i][0], juce::String (ccs[i])) << "controller role " << i;
}

// Each level word begins where the guide says: the level below it ends just before.
TEST (Guide, LevelWordsBeginWhereTheCodeSwitchesToThem)
{
    const auto rows = tableAfter (Guide().lines, "| Level | From |");
    ASSERT_EQ ((int) rows.size(), numLevels);
    for (int i = 0; i < numLevels; ++i)
    {
        const auto& row = rows[(size_t) i];
        ASSERT_GE (row.size(), 2);
        EXPECT_EQ (row[0], levelName (i));
        const auto from = row[1].initialSectionContainingOnly ("0123456789.");
        ASSERT_TRUE (from.isNotEmpty()) << row[1];
        const float t = from.getFloatValue();
        if (i <= 1)
        {
            // NULL is 0 itself; TRACE is anything above it.
            EXPECT_EQ (t, 0.0f) << levelName (i);
            EXPECT_EQ (levelIndexFor (i == 0 ? 0.0f : 0.001f), i);
        }
        else
        {
            EXPECT_EQ (levelIndexFor (t), i) << levelName (i) << " from " << t;
            EXPECT_EQ (levelIndexFor (t - 0.001f), i - 1) << levelName (i) << " from " << t;
        }
    }
}
} // namespace
} // namespace talvor::test
