/*
 * Rebuilds a dropped file from base64 pieces sent in order, accepting a piece only if it continues
 * the transfer begun by the last index-0 piece. The decoded size is checked against the announced
 * size as each piece arrives. add returns waiting until the last piece, then returns the whole
 * file if its byte count matches exactly. Any failure resets all state and returns a refusal
 * carrying a notice for the user.
 */
#include "DroppedFile.h"

#include "archive/RemnantTransfer.h"

namespace talvor
{
bool DroppedFileAssembler::isRemnantFileName (const juce::String& name)
{
    // Either the shared remnant extension or ".talvor", in any letter case.
    return name.endsWithIgnoreCase (remnantFileExtension) || name.endsWithIgnoreCase (".talvor");
}

void DroppedFileAssembler::reset()
{
    // -1 marks that no transfer is accepted, which lets the pieces after a refusal be told apart
    // below.
    transfer = -1;
    nextIndex = 0;
    count = 0;
    size = 0;
    received.reset();
}

DroppedFileAssembler::Result DroppedFileAssembler::refuse (const juce::String& why)
{
    reset();
    return { Outcome::refused, {}, why };
}

DroppedFileAssembler::Result DroppedFileAssembler::add (const DroppedChunk& chunk)
{
    // Index 0 always starts over, even in the middle of another transfer.
    if (chunk.index == 0)
    {
        // A new file replaces whatever was still arriving.
        reset();
        if (! isRemnantFileName (chunk.name))
            return refuse ("only Talvor remnant files can be dropped");
        if (chunk.size < 0 || chunk.size > (juce::int64) maxImportBytes)
            return refuse ("file too large");
        if (chunk.count < 1 || chunk.count > maxChunks)
            return refuse ("damaged: the dropped file did not arrive whole");
        transfer = chunk.transfer;
        count = chunk.count;
        size = chunk.size;
    }
    else if (chunk.transfer != transfer || chunk.index != nextIndex || chunk.count != count || chunk.size != size)
    {
        // After a refusal the remaining pieces return waiting with no notice, so the user sees one
        // notice per file.
        if (transfer < 0)
            return {}; // the rest of a file already refused
        return refuse ("damaged: the dropped file did not arrive whole");
    }

    // Four base64 characters carry three bytes: a piece that would pass the size is refused unread.
    const auto before = (juce::int64) received.getDataSize();
    // An estimate before decoding; the 3 bytes of slack allow for padding. Example: size 10 with 9
    // bytes held, and an 8-character piece (6 bytes), gives 15 > 13, so the piece is refused.
    if (before + (juce::int64) chunk.base64.length() / 4 * 3 > size + 3)
        return refuse ("damaged: the dropped file did not arrive whole");
    if (! juce::Base64::convertFromBase64 (received, chunk.base64))
        return refuse ("damaged: the dropped file did not arrive whole");
    // The exact check, made after decoding.
    if ((juce::int64) received.getDataSize() > size)
        return refuse ("damaged: the dropped file did not arrive whole");

    if (++nextIndex < count)
        return {};

    if ((juce::int64) received.getDataSize() != size)
        return refuse ("damaged: the dropped file did not arrive whole");

    // The bytes are taken before reset() empties the stream.
    Result result { Outcome::complete, received.getMemoryBlock(), {} };
    reset();
    return result;
}
} // namespace talvor
