#pragma once

#include "common/EngineSettings.h"

#include <array>
#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VeilEngine.h"

namespace talvor
{
// Veil's and Mirror's parameters with live offsets on top (they reach the engines only).
struct ModulatedParameters
{
    bool apply = false;
    std::array<float, 5> veil {};   // cutoff shape, resonance, texture, motion, mix
    std::array<float, 5> mirror {}; // space, decay, shimmer, reverse, mix
};

// The four engines of the chain and the calls the block makes on all of them together.
// Audio thread (prepare with audio stopped).
class EngineRack
{
public:
    // Prepares and resets the engines for a sample rate.
    void prepare (double sampleRate);

    // Hands a settings block to the engines (Veil and Mirror without live offsets).
    void applySettings (const EngineSettings& settings) noexcept;
    // Puts live offsets on Veil and Mirror, after applySettings; nothing when not `apply`.
    void applyModulated (const ModulatedParameters& modulated) noexcept;

    // Sets every engine's active flag; inactive engines with buffers are cleared.
    void setActive (bool active) noexcept;

    // The host's tempo, and its beat position when it gives one while playing: only then is
    // Veil's oscillator re-locked to the beat grid, otherwise it keeps running freely.
    void setTempo (double bpm, const double* playingBeatPosition) noexcept;

    // Runs one engine on the buffer in place when it is active, prepared and has a mix; returns
    // whether it ran. The sidechain is read by Mirror only.
    bool run (int engine, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept;

    // The longest the chain can keep sounding after its input stops, at a sample rate.
    static double tailSeconds (double sampleRate) noexcept;

    ErosionEngine erosion;
    ScatterEngine scatter;
    VeilEngine veil;
    MirrorEngine mirror;
};
} // namespace talvor
