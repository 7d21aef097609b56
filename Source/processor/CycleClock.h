#pragma once

#include <atomic>
#include <cstdint>

namespace talvor
{
// The time source of an instance: the activity stamp, the stall test, the keeper's pause and
// the cooldown. Read on both threads, so implementations must be thread-safe. Tests substitute
// a clock they move forward by hand instead of sleeping.
class CycleClock
{
public:
    virtual ~CycleClock() = default;

    // Milliseconds, monotonic (the framework's millisecond counter).
    virtual std::int64_t nowMs() const noexcept = 0;
};

// The framework's millisecond counter.
class SystemCycleClock final : public CycleClock
{
public:
    std::int64_t nowMs() const noexcept override;
};

// The framework's counter until another clock is set; safe to switch while others read it.
class SwitchableCycleClock final : public CycleClock
{
public:
    // Null returns to the framework's counter. The clock set is not owned.
    void setSource (const CycleClock* newSource) noexcept { source.store (newSource != nullptr ? newSource : &system); }
    std::int64_t nowMs() const noexcept override { return source.load()->nowMs(); }

private:
    SystemCycleClock system;
    std::atomic<const CycleClock*> source { &system };
};
} // namespace talvor
