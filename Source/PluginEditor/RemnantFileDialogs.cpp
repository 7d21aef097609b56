/*
 * Runs the export and import dialogs asynchronously through one owned juce::FileChooser, whose
 * presence marks a dialog as open, so a request made meanwhile returns at once. Each completion
 * callback passes a chosen file to the session (export of the given keys, or import) and then
 * resets the chooser, which lets the next request through.
 */
#include "RemnantFileDialogs.h"

#include "archive/RemnantTransfer.h"

namespace talvor
{
juce::File RemnantFileDialogs::withRemnantExtension (const juce::File& file)
{
    // A name that already ends in the extension is kept; otherwise it is appended in the same
    // folder, so "mix" becomes "mix" plus remnantFileExtension.
    return file.hasFileExtension (remnantFileExtension) ? file : file.getSiblingFile (file.getFileName() + remnantFileExtension);
}

void RemnantFileDialogs::chooseExportFile (const juce::StringArray& keys)
{
    // An empty key list opens no dialog.
    if (chooser != nullptr || keys.isEmpty())
        return;

    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto name = keys.size() == 1 ? juce::String ("Talvor remnant") : juce::String ("Talvor remnants");
    chooser = std::make_unique<juce::FileChooser> ("Export remnants", folder.getChildFile (name + remnantFileExtension),
                                                   juce::String ("*") + remnantFileExtension);

    constexpr auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::warnAboutOverwriting;
    // Keys are captured by value, so the export uses the list as it was when the dialog opened.
    chooser->launchAsync (flags, [this, keys] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives a default File, so nothing is exported.
                              if (file != juce::File())
                                  session.exportRemnants (keys, withRemnantExtension (file));
                              // Cleared only after the session call, so isOpen stays true for the
                              // dialog's whole life.
                              chooser.reset();
                          });
}

void RemnantFileDialogs::chooseImportFile()
{
    if (chooser != nullptr)
        return;

    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    chooser = std::make_unique<juce::FileChooser> ("Import remnants", folder, importPatterns);

    constexpr auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (flags, [this] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();
                              // A cancelled dialog gives a default File, so nothing is imported.
                              if (file != juce::File())
                                  session.importRemnantFile (file);
                              chooser.reset();
                          });
}
} // namespace talvor
