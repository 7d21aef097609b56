#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
// True for an http or https address (any letter case) without spaces or control characters.
bool isOpenableUrl (const juce::String& url);

// Hands an address that passed isOpenableUrl to the desktop's opener (xdg-open on Linux) as one
// argument of its own: no shell sees it, so "$(...)" or quotes in it are only text. Does not wait.
// Returns false when the opener could not be started. `opener` names the program (tests use a stand-in).
bool launchExternalUrl (const juce::String& url, const juce::String& opener = "xdg-open");
} // namespace talvor
