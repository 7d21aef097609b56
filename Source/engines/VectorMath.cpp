/*
 * Applies tanh, cos or sin to every value of a float array in place. The choice is made at compile
 * time: glibc's four-lane SSE vector routines where present, otherwise one call per value to the
 * standard scalar function. Both paths share the applyInPlace template, so each public function is
 * a single instantiation with the same signature.
 */
#include "VectorMath.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
 #define TALVOR_HAVE_LIBMVEC 1
 #include <immintrin.h>
// glibc's 4-lane SSE variants; each picks the best code for the processor itself.
extern "C" __m128 _ZGVbN4v_tanhf (__m128);
extern "C" __m128 _ZGVbN4v_cosf (__m128);
extern "C" __m128 _ZGVbN4v_sinf (__m128);
#else
 #define TALVOR_HAVE_LIBMVEC 0
#endif

namespace talvor
{
namespace
{
#if TALVOR_HAVE_LIBMVEC
template <__m128 (*vectorFunction) (__m128)>
void applyInPlace (float* values, int count) noexcept
{
    int i = 0;
    // Whole groups of four use unaligned loads and stores, so the array needs no particular
    // alignment.
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (values + i, vectorFunction (_mm_loadu_ps (values + i)));

    if (i < count)
    {
        // The last one to three values are copied into a zeroed, 16-byte-aligned block so the
        // vector call never touches memory past count. For example, count 7 runs one group of
        // four, then three values here, and the fourth lane's result is thrown away.
        alignas (16) float tail[4] {};
        for (int j = 0; j < count - i; ++j)
            tail[j] = values[i + j];
        _mm_store_ps (tail, vectorFunction (_mm_load_ps (tail)));
        for (int j = 0; j < count - i; ++j)
            values[i + j] = tail[j];
    }
}
#else
template <float (*scalarFunction) (float)>
void applyInPlace (float* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = scalarFunction (values[i]);
}

float scalarTanh (float x) { return std::tanh (x); }
float scalarCos (float x) { return std::cos (x); }
float scalarSin (float x) { return std::sin (x); }
#endif
} // namespace

#if TALVOR_HAVE_LIBMVEC
void tanhInPlace (float* values, int count) noexcept { applyInPlace<_ZGVbN4v_tanhf> (values, count); }
void cosInPlace (float* values, int count) noexcept { applyInPlace<_ZGVbN4v_cosf> (values, count); }
void sinInPlace (float* values, int count) noexcept { applyInPlace<_ZGVbN4v_sinf> (values, count); }
#else
void tanhInPlace (float* values, int count) noexcept { applyInPlace<scalarTanh> (values, count); }
void cosInPlace (float* values, int count) noexcept { applyInPlace<scalarCos> (values, count); }
void sinInPlace (float* values, int count) noexcept { applyInPlace<scalarSin> (values, count); }
#endif
} // namespace talvor
