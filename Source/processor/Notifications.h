#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace talvor
{
// What the audio thread (and code running under the state lock) tells the message thread, as
// atomic flags; a message-thread timer drains them. A timer rather than posted messages: posting
// takes a lock and may allocate, which the audio thread must not do.
//
// post*: any thread, never blocks or allocates. The rest: message thread.
class Notifications
{
public:
    Notifications();
    ~Notifications();

    // Editor slots, set and cleared on the message thread by the editor.
    std::function<void()> onStateChanged;
    std::function<void (bool preserved)> onKeeperDecision;

    void postStateChanged() noexcept { stateChangedPending.store (true, std::memory_order_release); }
    // A host parameter moved what the window shows.
    void postParameterSync() noexcept { parameterSyncPending.store (true, std::memory_order_release); }
    // The host's mix went above the ceiling: the drain writes the mix back. False when it was
    // already asked for.
    bool postCeilingSync() noexcept { return ! ceilingSyncPending.exchange (true); }

    bool takeCeilingSync() noexcept { return ceilingSyncPending.exchange (false); }
    // Calls onStateChanged once for whatever was posted since the last delivery.
    void deliver();
    // Tells the editor now (message-thread operations).
    void stateChangedNow() const;
    void keeperDecided (bool preserved) const;

    // Runs `drain` every 10 ms on the message thread until stopped (or destroyed).
    void startDraining (std::function<void()> drain);
    void stopDraining();

private:
    class Timer;

    std::atomic<bool> stateChangedPending { false };
    std::atomic<bool> parameterSyncPending { false };
    std::atomic<bool> ceilingSyncPending { false };
    std::unique_ptr<Timer> timer;
};
} // namespace talvor
