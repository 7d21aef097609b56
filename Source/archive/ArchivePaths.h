#pragma once

#include "PlatformFiles.h"

#include <juce_core/juce_core.h>

namespace talvor
{
// The three archive files and the lock that instances take around their saves. forUser() is the
// user's application-data folder (on Linux $XDG_CONFIG_HOME or ~/.config), then "Vonmir Audio",
// then "Talvor".
struct ArchiveFiles
{
    juce::File archive, backup, legacy, lock;

    static ArchiveFiles inFolder (const juce::File& folder);
    static ArchiveFiles forUser();
};

// A path as the system calls (PlatformFiles) take it.
struct NativePath
{
    explicit NativePath (const juce::File& file) : text (file.getFullPathName()) {}

   #if JUCE_WINDOWS
    const platform::PathChar* get() const { return text.toWideCharPointer(); }
   #else
    const platform::PathChar* get() const { return text.toRawUTF8(); }
   #endif

    juce::String text;
};
} // namespace talvor
