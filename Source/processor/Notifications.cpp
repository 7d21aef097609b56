/*
 * Runs a caller-given drain on a 10 ms message-thread timer and forwards posted flags to the
 * editor's slots. deliver folds the parameter-sync and state-changed flags into one onStateChanged
 * call, and destruction stops the timer.
 */
#include "Notifications.h"

#include <juce_events/juce_events.h>

namespace talvor
{
class Notifications::Timer final : private juce::Timer
{
public:
    explicit Timer (std::function<void()> drainToRun) : drain (std::move (drainToRun)) { startTimer (10); }
    ~Timer() override { stopTimer(); }

private:
    void timerCallback() override { drain(); }

    std::function<void()> drain;
};

Notifications::Notifications() = default;

Notifications::~Notifications()
{
    stopDraining();
}

void Notifications::deliver()
{
    // Both flags are exchanged before the call, so posts made during it wait for the next
    // delivery; the ceiling flag is left for takeCeilingSync.
    const bool parameterSync = parameterSyncPending.exchange (false);
    const bool stateChanged = stateChangedPending.exchange (false);

    if (parameterSync || stateChanged)
        stateChangedNow();
}

void Notifications::stateChangedNow() const
{
    if (onStateChanged)
        onStateChanged();
}

void Notifications::keeperDecided (bool preserved) const
{
    if (onKeeperDecision)
        onKeeperDecision (preserved);
}

void Notifications::startDraining (std::function<void()> drain)
{
    // Replacing the timer destroys any earlier one, so only the newest drain runs.
    timer = std::make_unique<Timer> (std::move (drain));
}

void Notifications::stopDraining()
{
    timer.reset();
}
} // namespace talvor
