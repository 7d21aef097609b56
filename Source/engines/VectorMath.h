#pragma once

namespace talvor
{
// tanh of every value in place. On x86-64 with glibc this goes through the C library's vector
// routine (libmvec, within 2 ulp of std::tanh, about ten times faster than one call per value);
// elsewhere it calls std::tanh per value. The engines gather their tanh arguments per block so
// they can use it.
void tanhInPlace (float* values, int count) noexcept;
} // namespace talvor
