#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
// A small padlock that toggles an engine's lock, in the engine's colour: closed and bright when
// locked, open and faint when not, fainter still when it cannot be pressed.
class EngineLockButton final : public juce::Button
{
public:
    EngineLockButton() : juce::Button ({}) {}

    void setEngineColour (juce::Colour c) { colour = c; repaint(); }
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Colour colour { juce::Colours::white };
};
} // namespace talvor
