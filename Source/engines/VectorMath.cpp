#include "VectorMath.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
 #define TALVOR_HAVE_LIBMVEC 1
 #include <immintrin.h>
// glibc's 4-lane SSE variant; it picks the best code for the processor itself.
extern "C" __m128 _ZGVbN4v_tanhf (__m128);
#else
 #define TALVOR_HAVE_LIBMVEC 0
#endif

namespace talvor
{
void tanhInPlace (float* values, int count) noexcept
{
#if TALVOR_HAVE_LIBMVEC
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (values + i, _ZGVbN4v_tanhf (_mm_loadu_ps (values + i)));

    if (i < count)
    {
        alignas (16) float tail[4] {};
        for (int j = 0; j < count - i; ++j)
            tail[j] = values[i + j];
        _mm_store_ps (tail, _ZGVbN4v_tanhf (_mm_load_ps (tail)));
        for (int j = 0; j < count - i; ++j)
            values[i + j] = tail[j];
    }
#else
    for (int i = 0; i < count; ++i)
        values[i] = std::tanh (values[i]);
#endif
}
} // namespace talvor
