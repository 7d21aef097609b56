#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace talvor
{
// What lies under everything else in the centre of the drawn view, from the bottom up: the panel
// under its veil (with the two frame lines that run along its top and left edges), a round glow,
// a light across it (the flash, or a verdict's light coming in from one side) and the core's eight
// soft elliptical glows. Coordinates are the canvas's.
struct BackdropLayers
{
    juce::Colour panel, line; // opaque

    // Linear from `glowStrength` at the centre to nothing at `glowRadius`.
    juce::Colour glowColour;
    float glowStrength = 0.0f;
    juce::Point<float> glowCentre;
    float glowRadius = 1.0f;

    // Alpha goes linearly from lightAlphaA at x = lightXA to lightAlphaB at x = lightXB, and is 0
    // outside that span. Equal alphas over the whole width make a flash.
    juce::Colour lightColour;
    float lightAlphaA = 0.0f, lightAlphaB = 0.0f, lightXA = 0.0f, lightXB = 0.0f;

    // Eight ellipses sharing colour and centre, each fading linearly from layerAlpha at the centre
    // to nothing at its edge: layerRadius times coreRadius across, times coreSqueeze as much high.
    juce::Colour coreColour;
    juce::Point<float> coreCentre;
    float coreRadius = 0.0f, coreSqueeze = 1.0f;
    std::array<float, 8> layerAlpha {}, layerRadius {};
};

// Paints those layers. They cover most of the canvas on every tick, and blending them one over
// another through the graphics context cost most of a frame; here each pixel is worked out once, in
// loops the compiler vectorises, into an opaque image at the screen's pixel scale. Message thread.
class CentreBackdrop
{
public:
    // Only the parts of `area` in `shown` (and in the clip) are worked out and drawn.
    void paint (juce::Graphics& g, juce::Rectangle<int> area, const juce::RectangleList<int>& shown, const BackdropLayers& layers);

private:
    juce::Image image;
    std::vector<float> red, green, blue;    // one row being worked out
    std::vector<float> glowDx2, coreDx2, light; // per column, for this frame
};
} // namespace talvor
