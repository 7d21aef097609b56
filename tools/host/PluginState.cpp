/*
 * Pulls a hosted plug-in's own state bytes out of the XML wrapper around them, and puts new bytes
 * back inside a freshly built wrapper. It can also edit the top-level properties of state bytes
 * that hold a ValueTree stream, and print a one-line summary of such a tree. getPluginState and
 * setPluginState are opposite directions of the same wrapper round trip. The property path goes
 * readTree, then parsePropertyValue for each value, then writeToStream.
 */
#include "PluginState.h"

#include <limits>
#include <map>

namespace talvor::host
{
namespace
{
// JUCE's VST3 host stores the component state as base64 text under this child.
constexpr const char* wrapperTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
} // namespace

juce::MemoryBlock getPluginState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock wrapped;
    instance.getStateInformation (wrapped);

    juce::MemoryBlock state;
    // If the binary is not XML or has no component child, the empty block is returned unchanged.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
        if (const auto* component = xml->getChildByName (componentTag))
            state.fromBase64Encoding (component->getAllSubText());

    return state;
}

void setPluginState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    // The wrapper is built from nothing, so the instance gets only the component state and no
    // other children.
    juce::XmlElement xml (wrapperTag);
    xml.createNewChildElement (componentTag)->addTextElement (state.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    instance.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}

juce::var parsePropertyValue (const juce::String& text)
{
    const auto t = text.trim();
    if (t == "true" || t == "false")
        return t == "true";

    // All leading minus signs are dropped. So "-12" checks "12", and a lone "-" leaves nothing,
    // which falls through to text.
    const auto digits = t.trimCharactersAtStart ("-");
    if (digits.isNotEmpty() && digits.containsOnly ("0123456789"))
    {
        const auto value = t.getLargeIntValue();
        // Values outside the int range, for example "3000000000", stay 64-bit rather than being
        // narrowed.
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return (int) value;
        return value;
    }

    // Exactly one dot is accepted anywhere. For example "0.5", ".5" and "5." all become doubles,
    // while "1.2.3" stays text.
    if (digits.isNotEmpty() && digits.containsOnly ("0123456789.") && digits.containsChar ('.')
        && digits.indexOfChar ('.') == digits.lastIndexOfChar ('.'))
        return t.getDoubleValue();

    // The untrimmed text is returned, so surrounding spaces are kept.
    return text;
}

juce::String setStateProperties (juce::MemoryBlock& state,
                                 const std::vector<std::pair<juce::String, juce::String>>& properties)
{
    auto tree = readTree (state);
    // On failure the state is left untouched. An empty return means success.
    if (! tree.isValid())
        return "the plug-in's state is not a ValueTree, so its properties cannot be set";

    for (const auto& [name, value] : properties)
        tree.setProperty (juce::Identifier (name), parsePropertyValue (value), nullptr);

    juce::MemoryBlock rewritten;
    {
        juce::MemoryOutputStream out (rewritten, false);
        tree.writeToStream (out);
    }
    state = std::move (rewritten);
    return {};
}

juce::ValueTree readTree (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return {};
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

juce::String describeTree (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return "no ValueTree";

    std::map<juce::String, int> childCounts;
    // The map orders the types alphabetically, giving text such as "Root, 3 properties, Archive x1
    // (4 children), Band x2".
    for (const auto& child : tree)
        ++childCounts[child.getType().toString()];

    juce::String text = tree.getType().toString() + ", " + juce::String (tree.getNumProperties()) + " properties";
    for (const auto& [type, count] : childCounts)
    {
        text << ", " << type << " x" << count;
        // A child holding a list (an archive of remnants) says how long the list is.
        if (count == 1)
            text << " (" << tree.getChildWithName (type).getNumChildren() << " children)";
    }
    return text;
}
} // namespace talvor::host
