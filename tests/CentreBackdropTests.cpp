// The drawn view's centre backdrop, worked out per pixel, against the same layers drawn one over
// another with the framework's own fills: the panel and its two lines, a radial glow, the light
// (a flash, or a verdict's ramp), and the core's eight gradient ellipses.

#include "PluginEditor/CentreBackdrop.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
const juce::Rectangle<int> area { 200, 60, 600, 359 }; // the centre of a 1000 x 420 window

BackdropLayers baseLayers()
{
    BackdropLayers l;
    l.panel = juce::Colour (0xff151515);
    l.line = juce::Colour (0xff222222);
    l.glowColour = juce::Colour (0xff808080);
    l.glowCentre = area.toFloat().getCentre();
    l.glowRadius = std::hypot (0.6f * 600.0f, 0.33f * 600.0f);
    l.coreColour = juce::Colour (0xffff6a1a);
    l.coreCentre = { 500.0f, 205.0f };
    l.coreRadius = 1.25f * 2.89f * 60.0f;
    l.coreSqueeze = 1.44f / 2.5f;
    for (int k = 0; k < 8; ++k)
        l.layerRadius[(size_t) k] = ((float) k * 0.27f + 1.0f) / 2.89f;
    return l;
}

void setCore (BackdropLayers& l, float intensity)
{
    for (int k = 0; k < 8; ++k)
        l.layerAlpha[(size_t) k] = ((float) (7 - k) * 0.011f + 0.026f) * intensity;
}

// Each layer as the framework draws it.
void drawReference (juce::Graphics& g, const BackdropLayers& l)
{
    g.setColour (l.panel);
    g.fillRect (area);
    g.setColour (l.line);
    g.fillRect (area.getX(), area.getY(), area.getWidth(), 1);
    g.fillRect (area.getX(), area.getY(), 1, area.getHeight());

    if (l.glowStrength > 0.0f)
    {
        const auto c = l.glowCentre;
        g.setGradientFill (juce::ColourGradient (l.glowColour.withAlpha (l.glowStrength), c.x, c.y, l.glowColour.withAlpha (0.0f),
                                                 c.x + l.glowRadius, c.y, true));
        g.fillRect (area);
    }

    if (l.lightAlphaA > 0.0f || l.lightAlphaB > 0.0f)
    {
        const float left = juce::jmin (l.lightXA, l.lightXB), right = juce::jmax (l.lightXA, l.lightXB);
        if (l.lightAlphaA == l.lightAlphaB)
            g.setColour (l.lightColour.withAlpha (l.lightAlphaA));
        else
            g.setGradientFill (juce::ColourGradient (l.lightColour.withAlpha (l.lightAlphaA), l.lightXA, 0.0f,
                                                     l.lightColour.withAlpha (l.lightAlphaB), l.lightXB, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (left, (float) area.getY(), right - left, (float) area.getHeight()));
    }

    // The eight ellipses share colour, centre and shape, so one over another they make one fill
    // whose alpha at each distance is 1 - the product of (1 - each layer's alpha there). Drawn as
    // eight fills, each would be rounded to 8 bits and the faint ones lost.
    const auto c = l.coreCentre;
    juce::ColourGradient glows;
    glows.isRadial = true;
    glows.point1 = c;
    glows.point2 = { c.x + l.coreRadius, c.y };
    constexpr int stops = 64;
    for (int i = 0; i <= stops; ++i)
    {
        const float u = (float) i / (float) stops;
        float through = 1.0f;
        for (int k = 0; k < 8; ++k)
            through *= 1.0f - l.layerAlpha[(size_t) k] * juce::jmax (0.0f, 1.0f - u / l.layerRadius[(size_t) k]);
        glows.addColour ((double) u, l.coreColour.withAlpha (1.0f - through));
    }
    juce::FillType fill (std::move (glows));
    fill.transform = juce::AffineTransform::scale (1.0f, l.coreSqueeze, c.x, c.y);
    g.setFillType (fill);
    g.fillEllipse (c.x - l.coreRadius, c.y - l.coreRadius * l.coreSqueeze, 2.0f * l.coreRadius, 2.0f * l.coreRadius * l.coreSqueeze);
}

// One pixel, worked out in double precision with each layer laid over the last in turn.
juce::Colour referencePixel (const BackdropLayers& l, int px, int py)
{
    const double x = px + 0.5, y = py + 0.5;
    auto c = (py == area.getY() || px == area.getX()) ? l.line : l.panel;
    double rgb[3] { (double) c.getRed(), (double) c.getGreen(), (double) c.getBlue() };
    const auto over = [&rgb] (juce::Colour top, double alpha)
    {
        const double t[3] { (double) top.getRed(), (double) top.getGreen(), (double) top.getBlue() };
        for (int i = 0; i < 3; ++i)
            rgb[i] = rgb[i] * (1.0 - alpha) + t[i] * alpha;
    };

    over (l.glowColour, l.glowStrength * std::max (0.0, 1.0 - std::hypot (x - l.glowCentre.x, y - l.glowCentre.y) / l.glowRadius));

    const double left = std::min (l.lightXA, l.lightXB), right = std::max (l.lightXA, l.lightXB);
    if (x >= left && x <= right)
        over (l.lightColour, l.lightAlphaA + (l.lightAlphaB - l.lightAlphaA) * (x - l.lightXA) / (l.lightXB - l.lightXA));

    for (int k = 7; k >= 0; --k)
    {
        const double rx = (double) l.coreRadius * l.layerRadius[(size_t) k], ry = rx * l.coreSqueeze;
        const double d = std::hypot ((x - l.coreCentre.x) / rx, (y - l.coreCentre.y) / ry);
        over (l.coreColour, l.layerAlpha[(size_t) k] * std::max (0.0, 1.0 - d));
    }
    return juce::Colour ((juce::uint8) std::lround (rgb[0]), (juce::uint8) std::lround (rgb[1]), (juce::uint8) std::lround (rgb[2]));
}

struct Difference
{
    int largest = 0;
    double mean = 0.0;
};

Difference compare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region, int scale)
{
    Difference d;
    long total = 0, count = 0;
    for (int y = region.getY() * scale; y < region.getBottom() * scale; ++y)
        for (int x = region.getX() * scale; x < region.getRight() * scale; ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (int diff : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue() })
            {
                d.largest = std::max (d.largest, std::abs (diff));
                total += std::abs (diff);
                ++count;
            }
        }
    d.mean = (double) total / (double) count;
    return d;
}

juce::Image render (int scale, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, 1000 * scale, 420 * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    g.setColour (juce::Colours::black);
    g.fillAll();
    draw (g);
    return image;
}
} // namespace

TEST (CentreBackdrop, MatchesTheLayersDrawnOneOverAnother)
{
    struct Case
    {
        const char* name;
        float glow, core;
        float lightA, lightB, lightXA, lightXB;
        bool boostCore;
    };
    // Waiting; liminal with four at maximum (flash); deciding; a preserved verdict's light coming
    // in from the left; a lost verdict's from the right, its core boosted.
    const Case cases[] {
        { "waiting", 0.0f, 0.018f, 0.0f, 0.0f, 0.0f, 0.0f, false },
        { "liminal, four at maximum", 0.26f, 0.39f, 0.35f, 0.35f, 200.0f, 800.0f, false },
        { "deciding", 0.125f, 0.21f, 0.0f, 0.0f, 0.0f, 0.0f, false },
        { "preserved, light from the left", 0.105f, 0.32f, 0.16f, 0.0f, 200.0f, 520.0f, false },
        { "lost, light from the right", 0.135f, 0.36f, 0.2f, 0.0f, 800.0f, 380.0f, true },
    };

    for (const auto& c : cases)
        for (int scale : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", pixel scale " + juce::String (scale));
            auto layers = baseLayers();
            layers.glowStrength = c.glow;
            setCore (layers, c.core * (c.boostCore ? 2.35f : 1.0f));
            layers.lightColour = c.lightA == c.lightB ? juce::Colours::white : juce::Colour (0xffffb020);
            layers.lightAlphaA = c.lightA;
            layers.lightAlphaB = c.lightB;
            layers.lightXA = c.lightXA;
            layers.lightXB = c.lightXB;

            CentreBackdrop backdrop;
            const auto ours = render (scale, [&] (juce::Graphics& g) { backdrop.paint (g, area, juce::RectangleList<int> (area), layers); });
            const auto theirs = render (scale, [&] (juce::Graphics& g) { drawReference (g, layers); });

            // The framework rounds to 8 bits after each layer and samples its gradients from tables,
            // this rounds once: a level or two apart on average. A wrong size, shape or order of
            // any layer shows as a difference of 10 or more.
            const auto d = compare (ours, theirs, area, scale);
            EXPECT_LE (d.largest, 6);
            EXPECT_LT (d.mean, 2.0);

            // Each pixel within a level of the layers composed exactly.
            if (scale == 1)
            {
                int worst = 0;
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                    {
                        const auto p = ours.getPixelAt (x, y), q = referencePixel (layers, x, y);
                        worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                            std::abs (p.getBlue() - q.getBlue()) });
                    }
                EXPECT_LE (worst, 1);
            }

            // Outside the area nothing is touched.
            EXPECT_EQ (ours.getPixelAt (area.getX() * scale - 1, 200 * scale), juce::Colour (0xff000000));
            EXPECT_EQ (ours.getPixelAt (5, 5), juce::Colour (0xff000000));
        }
}

TEST (CentreBackdrop, DrawsOnlyTheShownParts)
{
    auto layers = baseLayers();
    layers.glowStrength = 0.2f;
    setCore (layers, 0.3f);

    // A panel covers all but a 10-pixel margin, as the archive panel does.
    const juce::Rectangle<int> covered { 210, 70, 580, 339 };
    juce::RectangleList<int> shown (area);
    shown.subtract (covered);

    CentreBackdrop backdrop;
    const auto partly = render (1, [&] (juce::Graphics& g) { backdrop.paint (g, area, shown, layers); });
    const auto whole = render (1, [&] (juce::Graphics& g) { backdrop.paint (g, area, juce::RectangleList<int> (area), layers); });

    EXPECT_EQ (partly.getPixelAt (500, 205), juce::Colour (0xff000000)) << "the covered middle is left alone";
    EXPECT_EQ (partly.getPixelAt (215, 200), juce::Colour (0xff000000));
    for (auto [x, y] : { std::pair { 205, 200 }, std::pair { 500, 65 }, std::pair { 795, 300 }, std::pair { 500, 415 } })
        EXPECT_EQ (partly.getPixelAt (x, y), whole.getPixelAt (x, y)) << "margin at " << x << ", " << y;
}
} // namespace talvor::test
