#pragma once

#include <atomic>
#include <thread>

namespace talvor
{
// Guards an instance's shared control state (cycle, settings, mutes, order, mix...).
// The message thread waits for it with lock(); the audio thread only ever calls tryLock() and
// carries on with its previous view when the lock is taken, so it never blocks. Critical sections
// are short and hold no I/O. A spin lock rather than a mutex: unlocking never enters the kernel.
class StateLock
{
public:
    bool tryLock() noexcept
    {
        return ! locked.load (std::memory_order_relaxed)
               && ! locked.exchange (true, std::memory_order_acquire);
    }

    void lock() noexcept
    {
        for (int spins = 0; ! tryLock(); ++spins)
            if (spins > 64)
                std::this_thread::yield();
    }

    void unlock() noexcept { locked.store (false, std::memory_order_release); }

private:
    std::atomic<bool> locked { false };
};

class ScopedStateLock
{
public:
    explicit ScopedStateLock (StateLock& l) noexcept : lock (l) { lock.lock(); }
    ~ScopedStateLock() { lock.unlock(); }

    ScopedStateLock (const ScopedStateLock&) = delete;
    ScopedStateLock& operator= (const ScopedStateLock&) = delete;

private:
    StateLock& lock;
};
} // namespace talvor
