#pragma once

#include <cstdint>

namespace talvor::seal
{
// Every stored archive carries keeper seals computed with these four values. Changing any of them
// turns every remnant ever stored into an invalid one: they are fixed for good, never edit them.

// Start of the canonical text of each seal version.
constexpr const char* prefixVersion1 = "talvor-keeper-seal-1:";
constexpr const char* prefixVersion2 = "talvor-keeper-seal-2:";

// Initial hash state: the ASCII bytes of "TalvorSe".
constexpr std::uint64_t seed = 0x54616c766f725365ull;

// 2^40 + 2^8 + 0xb3: odd, so the multiplication loses no state, and its spread of set bits carries
// each byte into the high half within a few steps.
constexpr std::uint64_t multiplier = 0x00000100000001b3ull;
} // namespace talvor::seal
