#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
// Draws the native interface's buttons: a dark plate lit from the middle in an accent (red for
// FRACTURE, orange for ARCHIVE, grey otherwise) with thin accent lines along top and bottom, and
// the label in italic Georgia for the three main buttons; combo boxes in the small face.
// Message thread.
class TalvorButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TalvorButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    // The colour a button's text is drawn in, from its text colour for the toggle state.
    static juce::Colour textColourFor (const juce::TextButton& button, bool highlighted, bool down);

private:
    juce::Font mainFont, smallFont;
};
} // namespace talvor
