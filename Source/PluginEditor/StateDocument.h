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
    // A document before it is put together: the keys before and after the remnants' list, and
    // which list goes between them. Two equal Parts make the same text, so a caller can tell an
    // unchanged document without writing out (or comparing) the long list.
    struct Parts
    {
        juce::String head, tail;
        std::uint64_t remnantsRevision = 0;

        bool operator== (const Parts& other) const
        {
            return remnantsRevision == other.remnantsRevision && head == other.head && tail == other.tail;
        }
        bool operator!= (const Parts& other) const { return ! operator== (other); }
    };

    // resultId counts the keeper verdicts this editor has seen; 0 leaves "result" out.
    Parts buildParts (const TalvorSession& session, int resultId, bool lastResultPreserved);
    // The document text; the list is the builder's current one, so join the latest Parts only.
    juce::String join (const Parts& parts) const;
    juce::String build (const TalvorSession& session, int resultId, bool lastResultPreserved)
    {
        return join (buildParts (session, resultId, lastResultPreserved));
    }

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
