/*
 * Holds the four engines as one rack. It prepares and resets them together, sends them the shared
 * settings and the live modulated values, switches activity and tempo for all of them, and runs
 * one engine at a time by index. The result of run tells the pipeline whether the engine processed
 * the buffer. An engine that is inactive, has a mix of zero or less, or (for Scatter and Mirror)
 * is unprepared is skipped with false, leaving the buffer unchanged.
 */
#include "EngineRack.h"

namespace talvor
{
void EngineRack::prepare (double sampleRate)
{
    erosion.prepare (sampleRate);
    scatter.prepare (sampleRate);
    veil.prepare (sampleRate);
    mirror.prepare (sampleRate);
    // Every engine is reset only after all of them are prepared at the new rate.
    erosion.reset();
    scatter.reset();
    veil.reset();
    mirror.reset();
}

void EngineRack::applySettings (const EngineSettings& s) noexcept
{
    erosion.setParameters (s.erosionDrive, s.erosionTone, s.erosionMix);
    scatter.setParameters (s.scatterGrainSize, s.scatterGrainDensity, s.scatterSpray, s.scatterPitchShift,
                           s.scatterFormant, s.scatterRupture, s.scatterMix);
    veil.setParameters (s.veilCutoffShape, s.veilResonance, s.veilTexture, s.veilMotion, s.veilMix);
    mirror.setParameters (s.mirrorSpace, s.mirrorDecay, s.mirrorShimmer, s.mirrorReverse, s.mirrorMix);
}

void EngineRack::applyModulated (const ModulatedParameters& m) noexcept
{
    // When apply is false, the Veil and Mirror values from applySettings stay in place. Otherwise
    // these replace them, so this call must come after applySettings.
    if (! m.apply)
        return;
    veil.setParameters (m.veil[0], m.veil[1], m.veil[2], m.veil[3], m.veil[4]);
    mirror.setParameters (m.mirror[0], m.mirror[1], m.mirror[2], m.mirror[3], m.mirror[4]);
}

void EngineRack::setActive (bool active) noexcept
{
    erosion.setActive (active);
    scatter.setActive (active);
    veil.setActive (active);
    mirror.setActive (active);
    // Deactivating also resets Scatter, Veil and Mirror, while Erosion is only switched off.
    if (! active)
    {
        scatter.reset();
        veil.reset();
        mirror.reset();
    }
}

void EngineRack::setTempo (double bpm, const double* playingBeatPosition) noexcept
{
    scatter.setTempo (bpm);
    // Veil follows the beat position only while it is given; without one it runs at the tempo
    // alone.
    if (playingBeatPosition != nullptr)
        veil.setTempo (bpm, *playingBeatPosition);
    else
        veil.setFreeTempo (bpm);
    mirror.setTempo (bpm);
}

bool EngineRack::run (int engine, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept
{
    switch (engine)
    {
        case erosionEngine:
            if (! erosion.isActive() || erosion.getMix() <= 0.0f)
                return false;
            erosion.process (buffer);
            return true;
        case scatterEngine:
            if (! scatter.isActive() || ! scatter.isPrepared() || scatter.getMix() <= 0.0f)
                return false;
            scatter.process (buffer);
            return true;
        case veilEngine:
            if (! veil.isActive() || veil.getMix() <= 0.0f)
                return false;
            veil.process (buffer);
            return true;
        case mirrorEngine:
            if (! mirror.isActive() || ! mirror.isPrepared() || mirror.getMix() <= 0.0f)
                return false;
            mirror.process (buffer, sidechain);
            return true;
        default:
            // An unknown engine index processes nothing and returns false.
            return false;
    }
}

double EngineRack::tailSeconds (double sampleRate) noexcept
{
    // Scatter and Mirror feed each other in either order, so their tails add up.
    return ScatterEngine::tailSeconds (sampleRate) + MirrorEngine::tailSeconds (sampleRate);
}
} // namespace talvor
