#pragma once

#include "NativeMainView.h"
#include "PageActions.h"
#include "RemnantFileDialogs.h"
#include "StateDocument.h"
#include "WebViewHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvor
{
class TalvorSession;

// The plug-in window. It shows the page in a web view when this machine can (canUseWebView), and
// the drawn native interface (NativeMainView) otherwise. It keeps the page supplied with state documents (every
// 64 ms, after every change and every action) and times the keeper's verdict display.
// Everything here runs on the message thread.
class TalvorAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         private juce::Timer,
                                         private PageActionTarget,
                                         public juce::FileDragAndDropTarget
{
public:
    // shell: the processor hosts know the window by; session: what the window acts on and reads.
    TalvorAudioProcessorEditor (juce::AudioProcessor& shell, TalvorSession& session);
    // Shows the given page text instead of the built-in page (tests), or the native interface when
    // useWebView is false.
    TalvorAudioProcessorEditor (juce::AudioProcessor& shell, TalvorSession& session, bool useWebView,
                                juce::MemoryBlock pageText);
    ~TalvorAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Files dropped on the drawn view are imported (the page takes drops itself).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Skips a document identical to the last one sent, unless told not to; until the page has said
    // "ready", an identical one goes again once a second.
    void sendStateToPage (bool evenIfUnchanged = false);
    // Sees every document that goes to the page; with it set, documents are built and counted
    // even without a web view (tests of the send policy).
    std::function<void (const juce::String& document)> onDocumentSent;
    void handlePageAction (const juce::var& payload);
    juce::String buildStateDocument();

    // Replaces the window's time source (the verdict display and the resend interval); tests move
    // a clock by hand. Not owned.
    void setClock (const CycleClock* newClock) noexcept;

    bool hasWebView() const noexcept { return webView != nullptr; }
    TalvorWebView* getWebView() const noexcept { return webView.get(); }
    bool isResultShowing() const noexcept { return nativeView.isVerdictShowing(); }
    NativeMainView& getNativeView() noexcept { return nativeView; }
    int getResultId() const noexcept { return resultId; }
    // The name of the last action the page sent and how many it sent (tests, diagnostics).
    const juce::String& getLastPageAction() const noexcept { return lastPageAction; }
    int getPageActionCount() const noexcept { return pageActionCount; }

    static constexpr int baseWidth = 1000, baseHeight = 420;
    static constexpr int firstSendDelayMs = 250;
    static constexpr std::int64_t resendUnchangedMs = 1000;

private:
    void timerCallback() override;
    void setUiScale (int width, int height) override;
    void openExternalUrl (const juce::String& url) override;
    void chooseExportFile (const juce::StringArray& keys) override { fileDialogs.chooseExportFile (keys); }
    void chooseImportFile() override { fileDialogs.chooseImportFile(); }
    void receiveDroppedChunk (const DroppedChunk& chunk) override;

    void showKeeperVerdict (bool preserved);
    void createWebView (juce::MemoryBlock pageText);

    TalvorSession& session;
    // The drawn interface: shown when there is no web view; it also times the verdict display.
    NativeMainView nativeView;
    std::unique_ptr<TalvorWebView> webView;
    StateDocumentBuilder documentBuilder;
    RemnantFileDialogs fileDialogs { session };
    DroppedFileAssembler droppedFile;

    bool lastResultPreserved = false;
    int resultId = 0;
    int tickCount = 0;
    SystemCycleClock systemClock;
    const CycleClock* clock = &systemClock;
    StateDocumentBuilder::Parts lastSentParts;
    bool haveSentParts = false;
    bool pageReady = false;
    std::int64_t lastSentMs = 0;
    juce::String lastPageAction;
    int pageActionCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorAudioProcessorEditor)
};
} // namespace talvor
