#pragma once

#include "EngineLevels.h"
#include "archive/RemnantRecord.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace talvor
{
class TalvorSession;

// The decorative wave of the remnant at an archive position: 28 integers in 5..29.
juce::Array<juce::var> remnantWaveData (int index);

// Writes the complete state document that the page renders, as one line of JSON in the key order
// the page expects. The remnants' part is kept as text and reused until the archive changes, so a
// large archive costs one serialisation per change instead of one every 64 ms.
class StateDocumentBuilder
{
public:
    // resultId counts the keeper verdicts this editor has seen; 0 leaves "result" out.
    juce::String build (const TalvorSession& session, int resultId, bool lastResultPreserved);

    static juce::var fragmentObject (const EngineSettings& settings);
    static juce::var remnantEntry (const Remnant& remnant, int index);

private:
    bool haveRemnantsText = false;
    std::uint64_t remnantsRevision = 0;
    juce::String remnantsText;
};
} // namespace talvor
