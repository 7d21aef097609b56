/*
 * Draws the native canvas's animated centre from a VisualState: the backdrop layers (glow, verdict
 * light or flash, and the core's soft glows) handed to a CentreBackdrop, the core figure over
 * them, and the wave of bars. The constructor builds the curls, the centre lens and the almond
 * once at unit size, and each paint places them with transforms; only the almond is rebuilt, and
 * only when its opening changes. The static helpers for intensity, glow alpha, opening, geometry
 * and colour are used by both paintBackdrop and paintCore, so the backdrop's core glows and the
 * core drawn over them agree for the same state.
 */
#include "NativeVisuals.h"

#include "NativePalette.h"

#include <cmath>

namespace talvor
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Maps a sine into 0..1 so phase-driven terms never go negative; x = 0 gives 0.5.
float wave01 (float x) noexcept { return std::sin (x) * 0.5f + 0.5f; }

// A point at the given radius and angle (radians) around the origin.
juce::Point<float> polar (float radius, float angle) noexcept
{
    return { radius * std::cos (angle), radius * std::sin (angle) };
}

bool showsVerdict (const VisualState& s) noexcept { return s.verdict != VisualState::Verdict::none; }
} // namespace

NativeVisuals::NativeVisuals()
{
    // Eighteen short curls around a unit circle at slightly different radii; they turn as one.
    for (int s = 0; s < 18; ++s)
    {
        const float start = (float) s * twoPi / 18.0f;
        // (s * 7) % 6 takes values 0..5, spreading the radii over 1.08..1.263: s = 0 gives 1.08, s
        // = 1 gives 1.08 + 0.22 / 6 ≈ 1.117, s = 2 gives ≈ 1.153.
        const float radius = 1.08f + 0.22f * (float) ((s * 7) % 6) / 6.0f;
        // s % 3 puts six curls in each of the three paths, so paintCore strokes each width with a
        // single call.
        auto& path = strokes[s % 3];
        path.startNewSubPath (polar (radius, start));
        // Each curl spans 0.56 radians and bows outward, its control point 0.18 beyond its start
        // radius.
        path.quadraticTo (polar (radius + 0.18f, start + 0.28f), polar (radius + 0.1f, start + 0.56f));
    }

    // A vertical lens for the centre.
    centreShape.startNewSubPath (0.0f, -1.0f);
    // Controls at ±0.38 make the lens about 0.19 wide at its middle.
    centreShape.quadraticTo (0.38f, 0.0f, 0.0f, 1.0f);
    centreShape.quadraticTo (-0.38f, 0.0f, 0.0f, -1.0f);
    centreShape.closeSubPath();

    // Starts at opening 1.0, the value almondOpening returns outside a verdict and deciding.
    rebuildAlmond (1.0f);
}

// Records the opening in almondBuiltFor so paintCore can skip the rebuild while the opening holds;
// at opening 1 the upper arc (negative y) reaches 0.54 and the lower 0.5.
void NativeVisuals::rebuildAlmond (float opening)
{
    // Quadratic curves peak halfway to their control point: controls at twice the bulge.
    almond.clear();
    almond.startNewSubPath (-1.34f, 0.0f);
    almond.quadraticTo (0.0f, -1.08f * opening, 1.34f, 0.0f);
    almond.quadraticTo (0.0f, 1.0f * opening, -1.34f, 0.0f);
    almond.closeSubPath();
    almondBuiltFor = opening;
}

//==================================================================================================
float NativeVisuals::glowAlpha (const VisualState& s)
{
    // A verdict overrides cycle and levels with a fixed, unpulsed alpha.
    if (s.verdict == VisualState::Verdict::preserved)
        return 0.105f;
    if (s.verdict == VisualState::Verdict::lost)
        return 0.135f;

    // A slow pulse: period 2π / 0.075 ≈ 84 ticks.
    const float p = wave01 (s.ambientPhase * 0.075f);
    float alpha = 0.0f;
    switch (s.cycle)
    {
        case CycleState::fracturing: alpha = 0.05f + 0.03f * p; break;
        case CycleState::liminal:    alpha = 0.026f + 0.014f * p; break;
        case CycleState::deciding:   alpha = 0.075f + 0.05f * p; break;
        case CycleState::idle:       break;
    }
    // Engines at maximum can only raise the alpha: deciding at p = 1 gives 0.125, yet four at
    // maximum give at least 0.16, which wins.
    if (s.levelsAtMax >= 4)
        alpha = juce::jmax (alpha, 0.16f + 0.1f * p);
    else if (s.levelsAtMax == 3)
        alpha = juce::jmax (alpha, 0.105f + 0.055f * p);
    return alpha;
}

void NativeVisuals::paintBackdrop (juce::Graphics& g, juce::Rectangle<int> centre, const juce::RectangleList<int>& shown,
                                   juce::Rectangle<float> coreArea, const VisualState& s, juce::Colour panel, juce::Colour line)
{
    const auto r = centre.toFloat();
    BackdropLayers layers;
    layers.panel = panel;
    layers.line = line;

    // Colour priority: the verdict first, then the cycle; idle stays dark.
    juce::Colour colour = palette::dark;
    if (s.verdict == VisualState::Verdict::preserved)
        colour = palette::amber;
    else if (s.verdict == VisualState::Verdict::lost)
        colour = palette::red;
    else if (s.cycle == CycleState::fracturing)
        colour = palette::orange;
    else if (s.cycle == CycleState::liminal)
        colour = palette::grey;
    else if (s.cycle == CycleState::deciding)
        colour = palette::red;

    // The glow: round, from its alpha at the centre to nothing at the gradient's edge point.
    const float m = juce::jmax (r.getWidth(), r.getHeight());
    layers.glowColour = colour;
    layers.glowStrength = juce::jmin (1.0f, glowAlpha (s));
    layers.glowCentre = r.getCentre();
    // About 0.685 of the larger side: a 400-pixel-wide centre gives a radius of about 274.
    layers.glowRadius = std::hypot (0.6f * m, 0.33f * m);

    if (showsVerdict (s))
    {
        // The verdict's light comes in from one side, brightest at that edge.
        const bool preserved = s.verdict == VisualState::Verdict::preserved;
        // The light's width grows over 38 ticks of resultPhase: at 19 it covers half the width;
        // jmax keeps at least one pixel at phase 0.
        const float progress = juce::jlimit (0.0f, 1.0f, s.resultPhase / 38.0f);
        const float width = juce::jmax (1.0f, r.getWidth() * progress);
        layers.lightColour = colour;
        // PRESERVED enters from the left edge, LOST from the right.
        layers.lightXA = preserved ? r.getX() : r.getRight();
        layers.lightXB = preserved ? r.getX() + width : r.getRight() - width;
        layers.lightAlphaA = preserved ? 0.16f : 0.2f;
        layers.lightAlphaB = 0.0f;
    }
    else if (s.levelsAtMax >= 4)
    {
        // The seventh power sharpens the wave into short flashes: alpha sits near 0.1 most of the
        // time and peaks at 0.35.
        const float flash = std::pow (wave01 (s.ambientPhase * 0.42f), 7.0f) * 0.25f + 0.1f;
        layers.lightColour = palette::white;
        layers.lightXA = r.getX();
        layers.lightXB = r.getRight();
        layers.lightAlphaA = layers.lightAlphaB = flash;
    }

    // The core's eight soft glows, outermost (layer 7) to innermost: each an ellipse 2.5 of its
    // radii wide and 1.44 high, fading linearly from its alpha at the centre.
    const auto core = coreGeometry (coreArea, s);
    // With a zero radius (an empty core area) the core glow fields keep their defaults.
    if (core.radius > 0.0f)
    {
        const bool lost = s.verdict == VisualState::Verdict::lost;
        const float intensity = coreIntensity (s);
        const float boost = lost ? 2.35f : (s.verdict == VisualState::Verdict::preserved ? 1.25f : 1.0f);
        constexpr float outer = 7.0f * 0.27f + 1.0f; // the outermost layer's radius, in units of r
        layers.coreColour = coreColour (s);
        layers.coreCentre = core.centre;
        // Layer 7 has radius 7 × 0.27 + 1 = 2.89 r; half of a 2.5-wide ellipse is 1.25 of that, so
        // coreRadius = 3.6125 r and each layerRadius is a fraction of it, from 0.346 (layer 0) to
        // 1.0 (layer 7).
        layers.coreRadius = 1.25f * outer * core.radius;
        layers.coreSqueeze = 1.44f / 2.5f;
        for (int layer = 0; layer < 8; ++layer)
        {
            // Inner layers are brighter: layer 0 gets 0.103, layer 7 gets 0.026, each times
            // intensity and the verdict boost (2.35 lost, 1.25 preserved).
            layers.layerAlpha[(size_t) layer] = ((float) (7 - layer) * 0.011f + 0.026f) * intensity * boost;
            layers.layerRadius[(size_t) layer] = ((float) layer * 0.27f + 1.0f) / outer;
        }
    }

    backdrop.paint (g, centre, shown, layers);
}

//==================================================================================================
float NativeVisuals::coreIntensity (const VisualState& s)
{
    if (s.verdict == VisualState::Verdict::preserved)
        return 0.32f;
    if (s.verdict == VisualState::Verdict::lost)
        return 0.36f;

    // Idle's base intensity.
    float intensity = 0.018f;
    switch (s.cycle)
    {
        case CycleState::liminal:    intensity = 0.072f; break;
        case CycleState::fracturing: intensity = 0.18f; break;
        case CycleState::deciding:   intensity = 0.21f; break;
        case CycleState::idle:       break;
    }
    // Each engine at maximum adds 0.035: deciding with two at maximum gives 0.21 + 0.07 = 0.28,
    // plus a pulse of up to 0.06.
    intensity += 0.035f * (float) s.levelsAtMax;
    if (s.levelsAtMax >= 4)
        intensity += 0.18f * std::pow (wave01 (s.ambientPhase * 0.16f), 2.0f);
    else if (s.levelsAtMax >= 1)
        intensity += 0.06f * wave01 (s.ambientPhase * 0.045f);
    return intensity;
}

float NativeVisuals::almondOpening (const VisualState& s)
{
    if (s.verdict == VisualState::Verdict::preserved)
        return 0.22f + 0.78f * std::pow (wave01 (s.resultPhase * 0.055f), 0.38f);
    if (s.verdict == VisualState::Verdict::lost)
        return 1.0f - 0.75f * juce::jlimit (0.0f, 1.0f, s.resultPhase / 38.0f); // closes
    if (s.cycle == CycleState::deciding)
        return 0.62f + 0.38f * wave01 (s.ambientPhase * 0.09f); // narrows while it weighs
    return 1.0f;
}

NativeVisuals::CoreGeometry NativeVisuals::coreGeometry (juce::Rectangle<float> area, const VisualState& s)
{
    const float a = s.ambientPhase;
    CoreGeometry core;
    // A quarter of the shorter side, breathing by ±3.5%; jmax keeps the radius from going
    // negative.
    core.radius = juce::jmax (0.0f, juce::jmin (area.getWidth(), area.getHeight()) * 0.255f * (1.0f + 0.035f * std::sin (a * 0.07f)));
    core.centre = area.getCentre();
    if (s.cycle == CycleState::fracturing && ! showsVerdict (s))
        core.centre += { std::sin (a * 1.9f) * 3.0f, std::cos (a * 2.3f) * 2.0f };
    return core;
}

juce::Colour NativeVisuals::coreColour (const VisualState& s)
{
    const bool lost = s.verdict == VisualState::Verdict::lost;
    // Red when LOST, or when deciding with no verdict; PRESERVED and the other cycles use orange.
    return lost || (! showsVerdict (s) && s.cycle == CycleState::deciding) ? palette::red : palette::orange;
}

void NativeVisuals::paintCore (juce::Graphics& g, juce::Rectangle<float> area, const VisualState& s)
{
    const float a = s.ambientPhase;
    const auto core = coreGeometry (area, s);
    const float r = core.radius;
    if (r <= 0.0f)
        return;

    const float intensity = coreIntensity (s);
    const auto colour = coreColour (s);
    const auto c = core.centre;

    for (int k = 0; k < 3; ++k)
    {
        // Rings at 0.76, 1.09 and 1.42 r, each fainter by 0.035 × intensity.
        const float radius = ((float) k * 0.33f + 0.76f) * r;
        g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, (0.18f - 0.035f * (float) k) * intensity)));
        g.drawEllipse (c.x - radius, c.y - radius, 2.0f * radius, 2.0f * radius, 0.75f);
    }

    // Rotates at 0.0065 radians per tick (a full turn in about 967 ticks), then scales the
    // unit-size curls by r and moves them to the centre.
    const auto turn = juce::AffineTransform::rotation (a * 0.0065f).scaled (r).translated (c.x, c.y);
    g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, intensity * 0.11f)));
    const float widths[3] { 0.65f, 0.81f, 0.97f };
    for (int i = 0; i < 3; ++i)
        g.strokePath (strokes[i], juce::PathStrokeType (widths[i]), turn);

    const float opening = almondOpening (s);
    // The 0.0005 tolerance lets a steady opening reuse the built path every frame.
    if (std::abs (opening - almondBuiltFor) > 0.0005f)
        rebuildAlmond (opening);
    // Six outlines from the largest (k = 5) inward, growing 10% per step across but 5.5% down; the
    // innermost is brightest (0.09 × intensity against 0.02).
    for (int k = 5; k >= 0; --k)
    {
        g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, ((float) (5 - k) * 0.014f + 0.02f) * intensity)));
        g.strokePath (almond, juce::PathStrokeType (1.0f),
                      juce::AffineTransform::scale (r * (1.0f + 0.1f * (float) k), r * (1.0f + 0.055f * (float) k))
                          .translated (c.x, c.y));
    }

    const float centre = 0.34f * r * (1.0f + 0.1f * std::sin (a * 0.05f));
    g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, intensity * 0.16f)));
    // The centre's height is scaled by the same opening, so it narrows and closes with the almond.
    g.fillEllipse (c.x - centre, c.y - centre * opening, 2.0f * centre, 2.0f * centre * opening);
    g.fillPath (centreShape, juce::AffineTransform::scale (centre * 0.9f, centre * 1.1f * opening).translated (c.x, c.y));
}

//==================================================================================================
void NativeVisuals::paintWave (juce::Graphics& g, juce::Rectangle<float> v, const VisualState& s) const
{
    constexpr int bars = 56;
    const float a = s.ambientPhase;
    const float step = v.getWidth() / (float) bars;
    const float barWidth = juce::jmax (1.0f, step - 2.0f);
    // Without values the bars move slowly and stay low (scale 0.12).
    const float speed = s.hasValues ? 0.12f : 0.025f;
    // Scale follows the SCATTER and MIRROR levels: both at 100 give 0.556 + 0.3 + 0.385 ≈ 1.24.
    const float scale = s.hasValues ? s.levels[scatterEngine] / 180.0f + 0.3f + s.levels[mirrorEngine] / 260.0f : 0.12f;
    const bool verdict = showsVerdict (s);
    // two and four exclude each other, and both are off while a verdict shows.
    const bool two = ! verdict && s.levelsAtMax >= 2 && s.levelsAtMax < 4;
    const bool four = ! verdict && s.levelsAtMax >= 4;
    const float pulse = 0.9f + 0.18f * std::sin (a * 0.11f); // 0.72..1.08

    const auto plain = s.hasValues ? palette::light.withAlpha (0.78f) : palette::dark.withAlpha (0.42f);

    for (int i = 0; i < bars; ++i)
    {
        const float fi = (float) i;
        // The sum of the two sines reaches at most 1.55 in magnitude, so before scale a bar spans
        // 0.08..0.76 of the area's height.
        float height = (std::abs (std::sin (a * speed + 0.61f * fi) + 0.55f * std::sin (0.043f * a + 0.19f * fi)) * 0.44f + 0.08f)
                     * v.getHeight() * scale;
        auto colour = plain;
        if (s.hasValues && i % 9 == 0)
            colour = palette::orange;

        if (two)
        {
            height *= pulse;
            if (i % 5 == 0)
                colour = palette::red;
        }
        else if (four)
        {
            colour = i % 2 == 0 ? palette::white : palette::amber;
            if (i % 3 == 0)
                height = (0.65f + 0.3f * std::sin (a * 0.23f + fi)) * v.getHeight();
        }

        // Clamped between 3 px (or the whole height, if smaller) and the whole height, so a scale
        // above 1 never spills out.
        height = juce::jlimit (juce::jmin (3.0f, v.getHeight()), v.getHeight(), height);
        g.setColour (colour);
        // Bars start 1 px in and leave a 2 px gap per step.
        g.fillRect (v.getX() + 1.0f + fi * step, v.getCentreY() - height / 2.0f, barWidth, height);
    }
}
} // namespace talvor
