#pragma once

#include "processor/TalvorSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor
{
// The export and import dialogs of both interfaces: JUCE's asynchronous file chooser (nothing
// blocks the message thread), starting in the user's documents folder. One dialog at a time; a
// request while one is open is ignored. Message thread.
class RemnantFileDialogs
{
public:
    explicit RemnantFileDialogs (TalvorSession& sessionToUse) : session (sessionToUse) {}

    void chooseExportFile (const juce::StringArray& keys);
    void chooseImportFile();
    bool isOpen() const noexcept { return chooser != nullptr; }

    // A chosen export name without the extension gets it.
    static juce::File withRemnantExtension (const juce::File& file);
    static constexpr const char* importPatterns = "*.talvorremnants;*.talvor";

private:
    TalvorSession& session;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace talvor
