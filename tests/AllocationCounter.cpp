/*
 * Replaces the global operator new and delete so that allocations made on a thread while a
 * ScopedAudioWatch is alive are counted, and outside sanitized builds it overrides
 * pthread_mutex_lock to count locks the same way. The flag and both counters are thread_local, so
 * a watch sees only its own thread: construct it, run the code under test on that thread, and read
 * counts() there before the watch is destroyed. Frees are never counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  // Under ThreadSanitizer or AddressSanitizer the lock override and its dlfcn and pthread includes
  // are left out; this check uses __has_feature, the next one the __SANITIZE_ macros.
  #define TALVOR_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TALVOR_SANITIZED 1
#endif

#ifndef TALVOR_SANITIZED
 #include <dlfcn.h>
 #include <pthread.h>
#endif

namespace
{
thread_local bool watching = false;
thread_local long allocations = 0;
thread_local long mutexLocks = 0;

void* countedAlloc (std::size_t size)
{
    if (watching)
        ++allocations;
    // A request of zero bytes still asks malloc for one, so operator new gets a real pointer
    // instead of a null that would be thrown as bad_alloc.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    if (watching)
        ++allocations;
    const auto a = static_cast<std::size_t> (align);
    // std::aligned_alloc takes only sizes that are a multiple of the alignment, so the size is
    // rounded up: 100 bytes at 64 becomes (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
// The nothrow forms count the same way and turn the bad_alloc into a null return.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
// Every delete form goes to std::free, which takes memory from both malloc and aligned_alloc; size
// and alignment are ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#ifndef TALVOR_SANITIZED
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    // Looked up once; RTLD_NEXT finds the next pthread_mutex_lock after this one, which does the
    // real locking.
    static Fn real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (watching)
        ++mutexLocks;
    return real (mutex);
}
#endif

namespace talvor::test
{
// Counts restart at zero before watching is switched on, so a new watch never sees an earlier
// watch's numbers.
ScopedAudioWatch::ScopedAudioWatch()
{
    allocations = 0;
    mutexLocks = 0;
    watching = true;
}

ScopedAudioWatch::~ScopedAudioWatch() { watching = false; }

AudioThreadCounts ScopedAudioWatch::counts() const { return { allocations, mutexLocks }; }

// Tells tests whether mutexLocks can ever be nonzero; in sanitized builds it stays zero.
bool mutexCountingAvailable()
{
#ifdef TALVOR_SANITIZED
    return false;
#else
    return true;
#endif
}
} // namespace talvor::test
