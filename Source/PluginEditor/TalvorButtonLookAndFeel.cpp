/*
 * Draws the native interface's buttons and picks their fonts and colours from the label text
 * alone. A label containing "fracture" gets a red accent, "archive" orange, anything else grey.
 * Labels with "offer", "fracture" or "archive", or exactly "preserved" or "lost", use the larger
 * bold main font. drawButtonBackground lays a dark plate, then an accent glow that grows stronger
 * on hover and press, then thin accent lines at top and bottom. drawButtonText takes the font from
 * usesMainFont and the colour from textColourFor, which dims disabled buttons and brightens
 * pressed or hovered ones.
 */
#include "TalvorButtonLookAndFeel.h"

#include "NativePalette.h"

namespace talvor
{
namespace
{
// Matches anywhere in the text and ignores case, so "ARCHIVED" also counts as "archive".
bool containsWord (const juce::String& text, const char* word)
{
    return text.containsIgnoreCase (word);
}

juce::Colour accentFor (const juce::String& text)
{
    // Checked before "archive", so a label holding both words is red.
    if (containsWord (text, "fracture"))
        return palette::red;
    if (containsWord (text, "archive"))
        return palette::orange;
    return palette::grey;
}

bool usesMainFont (const juce::String& text)
{
    return containsWord (text, "offer") || containsWord (text, "fracture") || containsWord (text, "archive")
        || text.equalsIgnoreCase ("preserved") || text.equalsIgnoreCase ("lost");
}

// Each channel moves towards white: c becomes 255 - (255 - c) / divisor.
juce::Colour brightened (juce::Colour c, float divisor)
{
    // Example with divisor 1.36 and a channel of 100: 255 - 155 / 1.36 ≈ 141.03, which rounds to
    // 141. Alpha is kept unchanged.
    const auto lift = [divisor] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) / divisor); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}
} // namespace

TalvorButtonLookAndFeel::TalvorButtonLookAndFeel()
    : mainFont (georgiaFont (17.0f, true)), smallFont (defaultFont (10.0f))
{
}

void TalvorButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    // Insets one pixel on each side; jmax keeps the size at zero for buttons narrower than 2 px.
    const float w = (float) juce::jmax (0, button.getWidth() - 2);
    const float h = (float) juce::jmax (0, button.getHeight() - 2);
    const auto accent = accentFor (button.getButtonText());
    const bool enabled = button.isEnabled(); // false when a parent is disabled too

    // The steps add up: an enabled button that is both hovered and pressed reaches 0.12 + 0.06 +
    // 0.1 = 0.28.
    float strength = enabled ? 0.12f : 0.035f;
    if (highlighted)
        strength += 0.06f;
    if (down)
        strength += 0.1f;

    g.setColour (juce::Colour (0x94080808));
    g.fillRect (1.0f, 1.0f, w, h);
    // A radial gradient (the true argument) runs from the plate's centre to its corner and fades
    // to transparent.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha (strength), w / 2.0f + 1.0f, h / 2.0f + 1.0f,
                                             accent.withAlpha (0.0f), w + 1.0f, h + 1.0f, true));
    g.fillRect (1.0f, 1.0f, w, h);

    g.setColour (accent.withAlpha (enabled ? 0.18f : 0.07f));
    g.fillRect (1.0f, 1.0f, w, 1.0f);
    g.fillRect (1.0f, h, w, 1.0f);

    if (highlighted || down)
    {
        g.setColour (accent.withAlpha (down ? 0.24f : 0.16f));
        g.fillRect (4.0f, 4.0f, juce::jmax (0.0f, w - 6.0f), juce::jmax (0.0f, h - 6.0f));
    }
}

juce::Colour TalvorButtonLookAndFeel::textColourFor (const juce::TextButton& button, bool highlighted, bool down)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    // Disabled is tested first, so a disabled button never brightens even while pressed.
    if (! button.isEnabled())
        return colour.withAlpha ((juce::uint8) 87);
    if (down)
        return brightened (colour, 1.36f);
    if (highlighted)
        return brightened (colour, 1.2f);
    return colour;
}

void TalvorButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto text = button.getButtonText();
    g.setFont (usesMainFont (text) ? mainFont : smallFont);
    g.setColour (textColourFor (button, highlighted, down));
    // Leaves 8 px on the left and right and 2 px at the top and bottom, and fits the label on one
    // line.
    g.drawFittedText (text, 8, 2, juce::jmax (0, button.getWidth() - 16), juce::jmax (0, button.getHeight() - 4),
                      juce::Justification::centred, 1);
}

juce::Font TalvorButtonLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The font height is 60% of the box height, kept between 8 and 12. A 30 px box gives 18,
    // clamped to 12; a 10 px box gives 6, raised to 8.
    return juce::Font (juce::FontOptions (juce::jlimit (8.0f, 12.0f, (float) box.getHeight() * 0.6f)));
}
} // namespace talvor
