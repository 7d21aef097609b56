#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>

namespace talvor
{
// A remnant takes a little over a kilobyte, so this holds tens of thousands of them; a bigger file
// is damage, and reading it whole would only cost the host memory.
constexpr size_t maxArchiveBytes = 64u * 1024u * 1024u;

// Archives nest two deep. The limit keeps recursion on hostile files far from the stack's end.
constexpr int maxNestingDepth = 64;

// True when the bytes have the UTF-8 structure juce::String writes (see the definition).
bool hasUtf8Structure (const std::uint8_t* text, size_t length) noexcept;

// Reads one tree in the ValueTree stream form, refusing anything malformed, truncated, followed by
// stray bytes or beyond the limits above, and the value types archives and states never hold
// (64-bit ints, arrays, binary data). An invalid tree when the bytes are not exactly one tree.
juce::ValueTree parseValueTreeBytes (const void* data, size_t size);
} // namespace talvor
