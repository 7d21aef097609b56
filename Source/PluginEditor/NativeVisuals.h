#pragma once

#include "CentreBackdrop.h"
#include "processor/TalvorSession.h"

#include <juce_graphics/juce_graphics.h>

namespace talvor
{
// What the canvas's animated figures depend on, read once per paint.
struct VisualState
{
    enum class Verdict { none, preserved, lost };

    CycleState cycle = CycleState::idle;
    Verdict verdict = Verdict::none;
    bool hasValues = false;          // the current settings hold values
    float levels[4] {};              // engine levels 0..100
    int levelsAtMax = 0;             // how many levels are at 100 or more
    float ambientPhase = 0.0f;       // +1 per tick
    float resultPhase = 0.0f;        // +1 per tick while a verdict shows
};

// The three animated figures of the native canvas: the glow over the centre, the radiant core and
// the wave of bars, with the backdrop they light. The turning strokes and outlines are built once at
// unit size and placed with transforms, so a frame allocates no paths of its own. Message thread.
class NativeVisuals
{
public:
    NativeVisuals();

    // The centre's panel and lines, the glow, the flash or verdict light and the core's soft glows,
    // where the centre shows.
    void paintBackdrop (juce::Graphics& g, juce::Rectangle<int> centre, const juce::RectangleList<int>& shown,
                        juce::Rectangle<float> coreArea, const VisualState& s, juce::Colour panel, juce::Colour line);
    // The core's rings, turning strokes, almond and centre, over the backdrop.
    void paintCore (juce::Graphics& g, juce::Rectangle<float> area, const VisualState& s);
    void paintWave (juce::Graphics& g, juce::Rectangle<float> area, const VisualState& s) const;

    // The core figure's intensity, the glow's alpha and the almond's opening (exposed for tests).
    static float coreIntensity (const VisualState& s);
    static float glowAlpha (const VisualState& s);
    static float almondOpening (const VisualState& s);

    struct CoreGeometry
    {
        juce::Point<float> centre;
        float radius = 0.0f; // r: the base radius every part of the core is sized from
    };
    static CoreGeometry coreGeometry (juce::Rectangle<float> area, const VisualState& s);
    static juce::Colour coreColour (const VisualState& s);

private:
    void rebuildAlmond (float opening);

    juce::Path strokes[3];  // the eighteen turning strokes, grouped by width
    juce::Path almond;      // unit radius, centred on the origin
    juce::Path centreShape; // unit radius
    float almondBuiltFor = -1.0f;
    CentreBackdrop backdrop;
};
} // namespace talvor
