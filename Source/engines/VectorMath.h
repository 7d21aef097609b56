#pragma once

namespace talvor
{
// tanh, cos and sin of every value in place. On x86-64 with glibc these go through the C
// library's vector routines (libmvec: tanh within 2 ulp of std::tanh, cos and sin within 4 ulp of
// std::cos and std::sin, several times faster than one call per value); elsewhere they call the
// scalar function per value. The engines gather their arguments per chunk so they can use them.
void tanhInPlace (float* values, int count) noexcept;
void cosInPlace (float* values, int count) noexcept;
void sinInPlace (float* values, int count) noexcept;
} // namespace talvor
