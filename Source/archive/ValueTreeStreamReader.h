#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>

namespace talvor
{
// What a file may hold before it is taken for damage (or for an archive grown beyond what this build
// can hold, which is then shown read-only). A remnant takes a little over a kilobyte. The archive
// benchmarks load 10,000 remnants in about 0.5 to 0.9 s on a busy 2-core machine, so a full archive
// opens within a few seconds; a larger one would hold up every start of the host that long.
constexpr size_t maxArchiveBytes = 128u * 1024u * 1024u;
constexpr int maxRemnants = 30000;

// Archives nest two deep. The limit keeps recursion on hostile files far from the stack's end.
constexpr int maxNestingDepth = 64;

// True when the bytes have the UTF-8 structure juce::String writes (see the definition).
bool hasUtf8Structure (const std::uint8_t* text, size_t length) noexcept;

// Reads one tree in the ValueTree stream form, refusing anything malformed, truncated, followed by
// stray bytes or beyond the limits above, and the value types archives and states never hold
// (64-bit ints, arrays, binary data). An invalid tree when the bytes are not exactly one tree.
// Children of a tree beyond maxChildren are checked but not built; childrenCut (optional) then
// says so.
juce::ValueTree parseValueTreeBytes (const void* data, size_t size, int maxChildren = maxRemnants,
                                     bool* childrenCut = nullptr);
} // namespace talvor
