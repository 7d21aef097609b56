#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvor
{
// Engine indices, used by mutes, solos, the engine order and every per-engine array.
enum EngineIndex : int
{
    erosionEngine = 0,
    scatterEngine = 1,
    veilEngine = 2,
    mirrorEngine = 3
};

constexpr int numEngines = 4;

// Stored as a 32-bit integer; the state document names the values "idle", "fracturing",
// "liminal" and "deciding".
enum class CycleState : std::int32_t
{
    idle = 0,
    fracturing = 1,
    liminal = 2,
    deciding = 3
};

const char* cycleStateName (CycleState state) noexcept;

// The values a fracture produces and a remnant stores: 26 percentages (0..100) and a flag.
// The field order is the order of the stored remnant keys; keep it.
struct EngineSettings
{
    // Engine levels, derived from the parameters below.
    float erosionLevel = 0.0f, scatterLevel = 0.0f, veilLevel = 0.0f, mirrorLevel = 0.0f;

    float erosionDrive = 0.0f, erosionTone = 0.0f, erosionMix = 0.0f;

    float scatterGrainSize = 0.0f, scatterGrainDensity = 0.0f, scatterSpray = 0.0f,
          scatterPitchShift = 0.0f, scatterFormant = 0.0f, scatterRupture = 0.0f, scatterMix = 0.0f;

    float veilCutoffShape = 0.0f, veilResonance = 0.0f, veilTexture = 0.0f, veilMotion = 0.0f,
          veilMix = 0.0f;

    // Mirror motion and character are stored and copied but not read by the Mirror engine.
    float mirrorSpace = 0.0f, mirrorDecay = 0.0f, mirrorShimmer = 0.0f, mirrorReverse = 0.0f,
          mirrorMotion = 0.0f, mirrorCharacter = 0.0f, mirrorMix = 0.0f;

    bool valid = false;

    static constexpr int numValues = 26;

    // The 26 values in field order, for code that treats them alike (blends, clamps, storage).
    float* values() noexcept { return &erosionLevel; }
    const float* values() const noexcept { return &erosionLevel; }
};

static_assert (sizeof (float) * EngineSettings::numValues == offsetof (EngineSettings, valid),
               "EngineSettings must hold its 26 floats contiguously");

// Where one engine's own parameters lie among the 26 values (its level is values()[engine]).
struct EngineValueRange
{
    int first, count;
};

constexpr EngineValueRange engineParameterRange (int engine) noexcept
{
    constexpr EngineValueRange ranges[numEngines] { { 4, 3 }, { 7, 7 }, { 14, 5 }, { 19, 7 } };
    return ranges[engine];
}

static_assert (offsetof (EngineSettings, erosionDrive) == 4 * sizeof (float)
                   && offsetof (EngineSettings, scatterGrainSize) == 7 * sizeof (float)
                   && offsetof (EngineSettings, veilCutoffShape) == 14 * sizeof (float)
                   && offsetof (EngineSettings, mirrorSpace) == 19 * sizeof (float),
               "engineParameterRange must follow the field order");

using EngineOrder = std::array<int, numEngines>;
} // namespace talvor
