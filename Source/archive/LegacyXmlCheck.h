#pragma once

#include <string_view>

namespace talvor
{
// True when the text is plain XML of the shape juce::XmlElement writes, the only shape that is
// safe to give to juce::XmlDocument (see the definition).
bool isPlainXml (std::string_view text) noexcept;
} // namespace talvor
