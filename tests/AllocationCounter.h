#pragma once

// Counts heap allocations and mutex locks made by the calling thread while a ScopedAudioWatch is
// alive. The counters live in AllocationCounter.cpp, which replaces the global operator new and
// interposes pthread_mutex_lock for this test binary.
namespace talvor::test
{
struct AudioThreadCounts
{
    long allocations = 0;
    long mutexLocks = 0;
};

class ScopedAudioWatch
{
public:
    ScopedAudioWatch();
    ~ScopedAudioWatch();
    AudioThreadCounts counts() const;
};

// False in builds where a sanitizer owns these functions; lock counting then reports 0.
bool mutexCountingAvailable();
} // namespace talvor::test
