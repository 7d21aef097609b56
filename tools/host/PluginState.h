#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace talvor::host
{
// The plug-in's own state bytes (its VST3 component state), as a host keeps them in a project.
// JUCE's hosted VST3 instance wraps them in XML of its own; these functions take them out of and
// put them into that wrapper, so files hold exactly what the plug-in wrote. Message thread.
juce::MemoryBlock getPluginState (juce::AudioPluginInstance& instance);
void setPluginState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state);

// Sets top-level properties of a state in the ValueTree stream form. Returns an error text.
juce::String setStateProperties (juce::MemoryBlock& state,
                                 const std::vector<std::pair<juce::String, juce::String>>& properties);

// "12" an int, "0.5" a double, "true"/"false" a bool, anything else text.
juce::var parsePropertyValue (const juce::String& text);

// The tree held in bytes of the ValueTree stream form; invalid when they hold none.
juce::ValueTree readTree (const juce::MemoryBlock& bytes);

// One line: the tree's type, its property count and its children by type.
juce::String describeTree (const juce::ValueTree& tree);
} // namespace talvor::host
