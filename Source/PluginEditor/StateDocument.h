#pragma once

#include "EngineLevels.h"
#include "archive/RemnantRecord.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace talvor
{
class TalvorSession;

// The decorative wave of the remnant at an archive position: 28 integers in 5..29.
juce::Array<juce::var> remnantWaveData (int index);

// Writes the complete state document that the page renders, as one line of JSON in the key order
// the page expects. The remnants' part is kept as text and reused until the archive changes, so a
// large archive costs nothing every 64 ms; after a change only the rows whose shown values changed
// are written again, found by position or, for rows that moved, by key (an edit of one row
// re-encodes one row; a deletion re-encodes none).
class StateDocumentBuilder
{
public:
    // resultId counts the keeper verdicts this editor has seen; 0 leaves "result" out.
    juce::String build (const TalvorSession& session, int resultId, bool lastResultPreserved);

    // How many archive rows have been written as text so far (tests, benchmarks).
    int getRowsWritten() const noexcept { return rowsWritten; }

    static juce::var fragmentObject (const EngineSettings& settings);
    static juce::var remnantEntry (const Remnant& remnant, int index);

private:
    // One archive row: the values it shows (JSON members without the braces) and what they were
    // written from. A row's position and wave are added around them when the list is put together.
    struct Row
    {
        Remnant remnant;
        juce::String shownValues;
    };
    void updateRows (const std::vector<Remnant>& remnants);
    static void addShownValues (juce::DynamicObject& entry, const Remnant& remnant);

    bool haveRemnantsText = false;
    std::uint64_t remnantsRevision = 0;
    juce::String remnantsText;
    std::vector<Row> rows;
    std::vector<juce::String> waveTexts; // by position
    int rowsWritten = 0;
};
} // namespace talvor
