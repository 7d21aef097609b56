/*
 * Turns any run of ints into an engine order holding each index 0..3 exactly once, and gives each
 * cycle state its stored name.
 */
#include "EngineOrder.h"

namespace talvor
{
EngineOrder normaliseEngineOrder (const int* values, std::size_t count) noexcept
{
    EngineOrder result {};
    bool used[numEngines] = {};
    int kept = 0;

    // Values after the fourth distinct index are never read; [3, 3] keeps only 3, and the fill
    // below yields [3, 0, 1, 2].
    for (std::size_t i = 0; i < count && kept < numEngines; ++i)
    {
        const int v = values[i];
        if (v >= 0 && v < numEngines && ! used[v])
        {
            used[v] = true;
            result[(size_t) kept++] = v;
        }
    }

    for (int v = 0; v < numEngines; ++v)
        if (! used[v])
            result[(size_t) kept++] = v;

    return result;
}

const char* cycleStateName (CycleState state) noexcept
{
    switch (state)
    {
        case CycleState::idle:       return "idle";
        case CycleState::fracturing: return "fracturing";
        case CycleState::liminal:    return "liminal";
        case CycleState::deciding:   return "deciding";
    }
    return "idle";
}
} // namespace talvor
