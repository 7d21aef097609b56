#include "ArchivePaths.h"

#include <cstdlib>

namespace talvor
{
ArchiveFiles ArchiveFiles::inFolder (const juce::File& folder)
{
    return { folder.getChildFile ("TalvorArchive.talvor"),
             folder.getChildFile ("TalvorArchive.backup.talvor"),
             folder.getChildFile ("TalvorArchive.xml"),
             folder.getChildFile ("TalvorArchive.talvor.lock") };
}

ArchiveFiles ArchiveFiles::forUser()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

   #if JUCE_LINUX || JUCE_BSD
    // JUCE looks only at ~/.config/user-dirs.dirs for this folder. The XDG rule puts a set
    // XDG_CONFIG_HOME first, and only an absolute path counts.
    if (const auto* configHome = std::getenv ("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/')
        base = juce::File (juce::CharPointer_UTF8 (configHome));
   #endif

    return inFolder (base.getChildFile ("Vonmir Audio").getChildFile ("Talvor"));
}
} // namespace talvor
