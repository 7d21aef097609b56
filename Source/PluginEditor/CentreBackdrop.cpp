/*
 * Paints the backdrop by working out every pixel on the CPU into a cached opaque RGB image. The
 * image matches the visible area at the physical pixel scale, and is then drawn through a clip of
 * the shown parts. Per-column terms are computed once per call into member vectors: the squared
 * horizontal distances to the glow and core centres, and the light's alpha. Each row then blends
 * panel or line colour, glow, light and core in place in the red, green and blue row buffers
 * before writing them out. The image is reallocated only when the pixel size changes, and the
 * vectors only grow, so calls at a steady size reuse both.
 */
#include "CentreBackdrop.h"

#include <cmath>

namespace talvor
{
namespace
{
struct Rgb
{
    float r, g, b;
};

// Channels stay on the 0..255 scale as floats, so blending rounds only once, when a pixel is
// written.
Rgb rgbOf (juce::Colour c) noexcept { return { (float) c.getRed(), (float) c.getGreen(), (float) c.getBlue() }; }

float unitAlpha (float a) noexcept { return juce::jlimit (0.0f, 1.0f, a); }
} // namespace

void CentreBackdrop::paint (juce::Graphics& g, juce::Rectangle<int> area, const juce::RectangleList<int>& shownParts,
                            const BackdropLayers& layers)
{
    // A copy, because the parameter is const; clipping it to `area` drops any part outside the
    // backdrop.
    auto shown = shownParts;
    shown.clipTo (area);
    const auto visible = shown.getBounds().getIntersection (g.getClipBounds());
    // Nothing in both the shown parts and the clip means nothing is computed, and the cached image
    // keeps its old pixels.
    if (visible.isEmpty())
        return;

    // The 0.25 floor keeps the divisions by `scale` below finite. Example: a 200 by 100 visible
    // area at scale 2 needs a 400 by 200 image.
    const float scale = juce::jmax (0.25f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int pw = juce::jmax (1, juce::roundToInt ((float) visible.getWidth() * scale));
    const int ph = juce::jmax (1, juce::roundToInt ((float) visible.getHeight() * scale));
    if (image.getWidth() != pw || image.getHeight() != ph)
        image = juce::Image (juce::Image::RGB, pw, ph, false);
    // The row and column buffers only ever grow, so they may be longer than `pw`; only the first
    // `pw` entries are used.
    if ((int) red.size() < pw)
    {
        red.resize ((size_t) pw);
        green.resize ((size_t) pw);
        blue.resize ((size_t) pw);
        glowDx2.resize ((size_t) pw);
        coreDx2.resize ((size_t) pw);
        light.resize ((size_t) pw);
    }

    // Pixel centres in the canvas's coordinates.
    const auto xOf = [&] (int i) { return (float) visible.getX() + ((float) i + 0.5f) / scale; };
    // Example at scale 2: pixel 0 sits 0.25 units past the visible edge, and pixel 1 sits 0.75
    // units past it.
    const auto yOf = [&] (int j) { return (float) visible.getY() + ((float) j + 0.5f) / scale; };

    const auto panel = rgbOf (layers.panel), line = rgbOf (layers.line);
    const auto glow = rgbOf (layers.glowColour), lightColour = rgbOf (layers.lightColour), core = rgbOf (layers.coreColour);
    const float glowStrength = unitAlpha (layers.glowStrength);
    // The 1e-3 floor avoids a division by zero; a zero radius just makes the glow fall off within
    // a tiny distance.
    const float invGlowRadius = 1.0f / juce::jmax (1.0e-3f, layers.glowRadius);
    const float coreRadius = layers.coreRadius;
    // A zero or negative core radius yields 0 here, and the whole core pass is skipped further
    // down.
    const float invCoreRadius = coreRadius > 0.0f ? 1.0f / coreRadius : 0.0f;
    // The vertical distance is divided by the squeeze, so a squeeze of 2 makes each ellipse twice
    // as tall as it is wide.
    const float invSqueeze = 1.0f / juce::jmax (1.0e-3f, layers.coreSqueeze);

    // Eight matches the size of the std::array fields in BackdropLayers.
    float layerAlpha[8], invLayerRadius[8];
    for (int k = 0; k < 8; ++k)
    {
        layerAlpha[k] = unitAlpha (layers.layerAlpha[(size_t) k]);
        invLayerRadius[k] = 1.0f / juce::jmax (1.0e-3f, layers.layerRadius[(size_t) k]);
    }

    // What depends on the column alone.
    const float lightLeft = juce::jmin (layers.lightXA, layers.lightXB), lightRight = juce::jmax (layers.lightXA, layers.lightXB);
    // The span is signed and interpolation measures from lightXA, so XB may lie left of XA.
    // Example: XA 100 (alpha 0), XB 0 (alpha 1), x 25 gives 0 + 1 * (25 - 100) / -100 = 0.75.
    const float lightSpan = layers.lightXB - layers.lightXA;
    // Columns are visited left to right, so this ends as the count of leading columns whose
    // centres fall within one unit of the area's left edge (the left frame line). At scale 2 with
    // the edges aligned, centres at 0.25 and 0.75 pass, giving 2.
    int lineColumns = 0;
    for (int i = 0; i < pw; ++i)
    {
        const float x = xOf (i);
        glowDx2[(size_t) i] = (x - layers.glowCentre.x) * (x - layers.glowCentre.x);
        coreDx2[(size_t) i] = (x - layers.coreCentre.x) * (x - layers.coreCentre.x);

        float a = 0.0f;
        if (x >= lightLeft && x <= lightRight)
            a = lightSpan != 0.0f ? layers.lightAlphaA + (layers.lightAlphaB - layers.lightAlphaA) * (x - layers.lightXA) / lightSpan
                                  : layers.lightAlphaA;
        light[(size_t) i] = unitAlpha (a);

        if (x < (float) area.getX() + 1.0f)
            lineColumns = i + 1;
    }

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    float* const r = red.data();
    float* const gr = green.data();
    float* const b = blue.data();

    // One row's columns [first, last): panel or line, then glow and light in one go, then the core.
    const auto renderRow = [&] (int j, int first, int last)
    {
        const float y = yOf (j);
        // Rows whose centres lie within one unit of the area's top form the top frame line.
        const bool lineRow = y < (float) area.getY() + 1.0f;
        // A top-line row takes the line colour across every column in range; any other row takes
        // it only in the leftmost `lineColumns`.
        const int lineEnd = lineRow ? last : juce::jmin (last, lineColumns);
        const float glowDy2 = (y - layers.glowCentre.y) * (y - layers.glowCentre.y);
        const float* const dx2 = glowDx2.data();
        const float* const lightAlpha = light.data();
        for (int i = first; i < last; ++i)
        {
            const bool onLine = i < lineEnd;
            const float br = onLine ? line.r : panel.r, bg = onLine ? line.g : panel.g, bb = onLine ? line.b : panel.b;
            // A linear fall-off from glowStrength at the centre to 0 at glowRadius, clamped at 0
            // beyond. A strength of 0 skips the square root entirely.
            const float a = glowStrength > 0.0f ? glowStrength * std::max (0.0f, 1.0f - std::sqrt (dx2[i] + glowDy2) * invGlowRadius) : 0.0f;
            const float glowedR = br + (glow.r - br) * a, glowedG = bg + (glow.g - bg) * a, glowedB = bb + (glow.b - bb) * a;
            // Light is blended over the glowed colour, so the light lies above the glow.
            r[i] = glowedR + (lightColour.r - glowedR) * lightAlpha[i];
            gr[i] = glowedG + (lightColour.g - glowedG) * lightAlpha[i];
            b[i] = glowedB + (lightColour.b - glowedB) * lightAlpha[i];
        }

        // The core's glows: only the columns inside the outermost ellipse on this row.
        const float dy = (y - layers.coreCentre.y) * invSqueeze;
        // reach2 is the squared half-width, on this row, of the squeezed ellipse of radius
        // coreRadius (where u reaches 1).
        const float reach2 = coreRadius * coreRadius - dy * dy;
        if (coreRadius > 0.0f && reach2 > 0.0f)
        {
            const float reach = std::sqrt (reach2);
            // Canvas x converted to image columns. The floor, and the ceil plus one, widen the
            // range by a column against rounding, and jlimit keeps it inside [first, last).
            const float left = (layers.coreCentre.x - reach - (float) visible.getX()) * scale;
            const float right = (layers.coreCentre.x + reach - (float) visible.getX()) * scale;
            const int from = juce::jlimit (first, last, (int) std::floor (left));
            const int to = juce::jlimit (first, last, (int) std::ceil (right) + 1);
            const float dy2 = dy * dy;
            const float* const cdx2 = coreDx2.data();
            for (int i = from; i < to; ++i)
            {
                // Eight layers one over another: what shows through is the product of what each lets through.
                const float u = std::sqrt (cdx2[i] + dy2) * invCoreRadius;
                // Example: two layers each with alpha 0.5 at the centre (u = 0) let through 0.5 *
                // 0.5 = 0.25, so the core colour covers 0.75.
                float through = 1.0f;
                for (int k = 0; k < 8; ++k)
                    through *= 1.0f - layerAlpha[k] * std::max (0.0f, 1.0f - u * invLayerRadius[k]);
                const float a = 1.0f - through;
                r[i] += (core.r - r[i]) * a;
                gr[i] += (core.g - gr[i]) * a;
                b[i] += (core.b - b[i]) * a;
            }
        }

        // Rows of the RGB image created above are written as PixelRGB, indexed from the image's
        // first column.
        auto* out = reinterpret_cast<juce::PixelRGB*> (pixels.getLinePointer (j));
        for (int i = first; i < last; ++i)
            out[i].setARGB (255, (juce::uint8) (r[i] + 0.5f), (juce::uint8) (gr[i] + 0.5f), (juce::uint8) (b[i] + 0.5f));
    };

    // Only the shown parts are worked out; the rest of the image is never drawn.
    for (const auto& part : shown)
    {
        // Floor and ceil map each part onto whole pixels, covering partly shown pixels at
        // fractional scales. Overlapping parts simply recompute the same pixels.
        const auto p = part.getIntersection (visible);
        if (p.isEmpty())
            continue;
        const int i0 = juce::jlimit (0, pw, (int) std::floor ((float) (p.getX() - visible.getX()) * scale));
        const int i1 = juce::jlimit (0, pw, (int) std::ceil ((float) (p.getRight() - visible.getX()) * scale));
        const int j0 = juce::jlimit (0, ph, (int) std::floor ((float) (p.getY() - visible.getY()) * scale));
        const int j1 = juce::jlimit (0, ph, (int) std::ceil ((float) (p.getBottom() - visible.getY()) * scale));
        for (int j = j0; j < j1; ++j)
            renderRow (j, i0, i1);
    }

    // Restores the clip on return, so reducing it to the shown parts does not leak to later
    // painting.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (shown);
    // At exactly 1 the image is drawn unscaled. Otherwise it is shrunk by 1/scale and moved to the
    // visible area's origin, so physical pixels map back to canvas units.
    if (scale == 1.0f)
        g.drawImageAt (image, visible.getX(), visible.getY());
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated ((float) visible.getX(), (float) visible.getY()));
}
} // namespace talvor
