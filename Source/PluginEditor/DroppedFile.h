#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
// One piece of a file dropped on the page: the page reads the file and sends it in order, base64
// encoded (only ASCII crosses the bridge), as "importFileChunk" actions.
struct DroppedChunk
{
    int transfer = 0;          // new for each dropped file
    int index = 0, count = 0;  // this piece, of how many
    juce::int64 size = 0;      // the whole file's bytes
    juce::String name;
    juce::String base64;
};

// Puts a dropped file back together, refusing what cannot be a remnant file before holding any
// of it: a name that is not one, a size over the import limit, pieces out of order, base64 that
// does not decode, or more bytes than announced. Message thread.
class DroppedFileAssembler
{
public:
    enum class Outcome { waiting, complete, refused };
    struct Result
    {
        Outcome outcome = Outcome::waiting;
        juce::MemoryBlock bytes; // complete: the file
        juce::String notice;     // refused: why, for the user
    };

    Result add (const DroppedChunk& chunk);

    static constexpr int maxChunks = 1024;
    static bool isRemnantFileName (const juce::String& name);

private:
    void reset();
    Result refuse (const juce::String& why);

    int transfer = -1;
    int nextIndex = 0;
    int count = 0;
    juce::int64 size = 0;
    juce::MemoryOutputStream received;
};
} // namespace talvor
