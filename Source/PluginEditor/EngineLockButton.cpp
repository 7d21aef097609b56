/*
 * Draws a padlock in a square centred in the button: a stroked shackle path above a body that is
 * filled when locked and only outlined when open. Both use the engine colour at an alpha chosen
 * from the enabled, toggle and hover state.
 */
#include "EngineLockButton.h"

namespace talvor
{
void EngineLockButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool locked = getToggleState();
    // Disabled outranks locked, and locked outranks hover or press.
    const float alpha = ! isEnabled() ? 0.15f : locked ? 1.0f : (highlighted || down) ? 0.75f : 0.4f;

    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    const float size = juce::jmin (area.getWidth(), area.getHeight());
    // The square's side is the smaller dimension, so the lock keeps its shape in any bounds.
    const auto box = juce::Rectangle<float> (size, size).withCentre (area.getCentre());

    const auto body = box.withTop (box.getY() + size * 0.45f);
    const float shackleW = size * 0.56f;
    const float lift = locked ? 0.0f : size * 0.14f; // an open lock's shackle stands up
    const auto shackle = juce::Rectangle<float> (shackleW, size * 0.62f)
                             .withCentre ({ box.getCentreX(), box.getY() + size * 0.31f - lift });

    g.setColour (colour.withAlpha (alpha));
    juce::Path arc;
    arc.startNewSubPath (shackle.getX(), body.getY());
    arc.lineTo (shackle.getX(), shackle.getY() + shackleW * 0.5f);
    arc.addCentredArc (shackle.getCentreX(), shackle.getY() + shackleW * 0.5f, shackleW * 0.5f, shackleW * 0.5f, 0.0f,
                       -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi);
    // When open, the right leg stops `lift` plus 0.12 of the size above the body, leaving the gap
    // of a raised shackle.
    arc.lineTo (shackle.getRight(), locked ? body.getY() : body.getY() - lift - size * 0.12f);
    // At least one pixel thick, however small the button.
    g.strokePath (arc, juce::PathStrokeType (juce::jmax (1.0f, size * 0.11f)));

    if (locked)
        g.fillRoundedRectangle (body, size * 0.08f);
    else
        g.drawRoundedRectangle (body.reduced (0.5f), size * 0.08f, 1.0f);
}
} // namespace talvor
