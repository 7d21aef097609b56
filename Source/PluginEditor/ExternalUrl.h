#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
// True for an http or https address (any letter case) without spaces or control characters, and
// for the installed guide's own file: address; no other file or scheme.
bool isOpenableUrl (const juce::String& url);

// The installed guide's file: address, or empty when none is installed. Looked for, in order, in
// $XDG_DATA_HOME (or ~/.local/share), /usr/local/share and /usr/share, under doc/talvor/guide.html.
juce::String installedGuideUrl();

// Where the window's "User Manual" leads: the installed guide, else the vendor's manual page.
juce::String manualUrl();

// Hands an address that passed isOpenableUrl to the desktop's opener (xdg-open on Linux) as one
// argument of its own: no shell sees it, so "$(...)" or quotes in it are only text. Does not wait.
// Returns false when the opener could not be started. `opener` names the program (tests use a stand-in).
bool launchExternalUrl (const juce::String& url, const juce::String& opener = "xdg-open");
} // namespace talvor
