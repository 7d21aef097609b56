#pragma once

#include "EngineLevels.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace talvor
{
// Colours and fonts of the native interface, and how an engine level (0..100) is named and
// coloured. Stateless; any thread.
namespace palette
{
inline const juce::Colour background { 0xff080808 };
inline const juce::Colour panel { 0xff101111 };
inline const juce::Colour lines { 0xff242424 };
inline const juce::Colour dim { 0xff606060 };
inline const juce::Colour grey { 0xff909090 };
inline const juce::Colour light { 0xffc8c4c0 };
inline const juce::Colour white { 0xfff0ece8 };
inline const juce::Colour orange { 0xffe06a1e };
inline const juce::Colour amber { 0xffe8a030 };
inline const juce::Colour red { 0xffcc2a1a };
inline const juce::Colour dark { 0xff383838 };
} // namespace palette


inline juce::Colour levelColour (int index) noexcept
{
    static constexpr juce::uint32 colours[numLevels] { 0xff383838, 0xff606060, 0xff909090, 0xffc8c4c0,
                                                       0xffe8a030, 0xffe06a1e, 0xffcc2a1a, 0xffffffff };
    return juce::Colour (colours[juce::jlimit (0, numLevels - 1, index)]);
}

// Each engine's own colour (its lock), engines 0..3, as the page has them.
inline juce::Colour engineColour (int engine) noexcept
{
    static constexpr juce::uint32 colours[4] { 0xffcc2a1a, 0xfff0ece8, 0xff8b55ff, 0xff40a8ff };
    return juce::Colour (colours[juce::jlimit (0, 3, engine)]);
}

// Engine names as the native interface writes them, engines 0..3.
inline constexpr std::array<const char*, 4> nativeEngineNames { "EROSION", "SCATTER", "VEIL", "MIRROR" };

// The framework's default typeface at a height, or "Georgia" (plain or italic). Where the system
// has no Georgia, a serif face stands in for it rather than the sans-serif default.
inline juce::Font defaultFont (float height) { return juce::Font (juce::FontOptions (height)); }
inline juce::Font georgiaFont (float height, bool italic = false)
{
    static const juce::String family = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* candidate : { "Georgia", "DejaVu Serif", "Liberation Serif", "Noto Serif" })
            if (installed.contains (candidate))
                return juce::String (candidate);
        return juce::String ("Georgia");
    }();
    return juce::Font (juce::FontOptions (family, height, italic ? juce::Font::italic : juce::Font::plain));
}
} // namespace talvor
