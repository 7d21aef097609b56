#include "TalvorAudioProcessorEditor.h"

#include "ExternalUrl.h"
#include "processor/TalvorSession.h"

namespace talvor
{
TalvorAudioProcessorEditor::TalvorAudioProcessorEditor (juce::AudioProcessor& shell, TalvorSession& s)
    : TalvorAudioProcessorEditor (shell, s, canUseWebView(), embeddedPage())
{
}

TalvorAudioProcessorEditor::TalvorAudioProcessorEditor (juce::AudioProcessor& shell, TalvorSession& s,
                                                        bool useWebView, juce::MemoryBlock pageText)
    : juce::AudioProcessorEditor (shell),
      session (s),
      nativeView (s)
{
    addChildComponent (nativeView);
    nativeView.onVerdictEnded = [this] { sendStateToPage(); };
    nativeView.getArchivePanel().onExport = [this] (const juce::StringArray& keys) { fileDialogs.chooseExportFile (keys); };
    nativeView.getArchivePanel().onImport = [this] { fileDialogs.chooseImportFile(); };

    // Fixed size: only the page's "setUiScale" changes it.
    setResizable (false, false);
    setSize (baseWidth, baseHeight);

    session.setEditorCallbacks ([this]
                                {
                                    nativeView.refreshNativeControls();
                                    sendStateToPage();
                                },
                                [this] (bool preserved) { showKeeperVerdict (preserved); });

    if (useWebView)
        createWebView (std::move (pageText));
    else
        nativeView.setVisible (true);

    startTimer (16);
}

TalvorAudioProcessorEditor::~TalvorAudioProcessorEditor()
{
    // The instance outlives us: stop it calling in before anything it would touch goes.
    session.setEditorCallbacks (nullptr, nullptr);
    webView.reset();
    stopTimer();
}

void TalvorAudioProcessorEditor::createWebView (juce::MemoryBlock pageText)
{
    webView = std::make_unique<TalvorWebView> ([this] (const juce::var& payload) { handlePageAction (payload); },
                                               std::move (pageText));
    webView->onExternalAddress = [this] (const juce::String& url) { openExternalUrl (url); };
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());
    webView->toFront (true);
    // Hidden, the drawn view paints nothing; it still times the verdict display.
    nativeView.setWebViewPresent (true);
    nativeView.setVisible (false);
    webView->loadPage();

    // A page that loads quickly gets its first document before the first periodic send.
    juce::Timer::callAfterDelay (firstSendDelayMs, [safe = SafePointer<TalvorAudioProcessorEditor> (this)]
    {
        if (safe != nullptr)
            safe->sendStateToPage();
    });
}

void TalvorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff080808));
}

void TalvorAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
    nativeView.setBounds (getLocalBounds());
}

void TalvorAudioProcessorEditor::timerCallback()
{
    if (session.updateStalledFlag())
    {
        nativeView.refreshNativeControls();
        sendStateToPage();
    }

    nativeView.timerTick();

    if (! nativeView.isArchivePanelOpen() && ++tickCount % 4 == 0)
        sendStateToPage();
}

void TalvorAudioProcessorEditor::setClock (const CycleClock* newClock) noexcept
{
    clock = newClock != nullptr ? newClock : &systemClock;
    nativeView.setClock (newClock);
}

juce::String TalvorAudioProcessorEditor::buildStateDocument()
{
    return documentBuilder.build (session, resultId, lastResultPreserved);
}

void TalvorAudioProcessorEditor::sendStateToPage (bool evenIfUnchanged)
{
    if (webView == nullptr && ! onDocumentSent)
        return;

    // A large archive makes each document big, and carrying it to the web view's process costs
    // far more than building it: a document the page already has goes again only once a second,
    // so a page that missed one while loading still catches up.
    // Compared in parts: with ten thousand remnants the whole text is megabytes, and writing and
    // comparing it every 64 ms cost half a core.
    auto parts = documentBuilder.buildParts (session, resultId, lastResultPreserved);
    const auto now = clock->nowMs();
    if (! evenIfUnchanged && haveSentParts && parts == lastSentParts)
    {
        // Once the page has said "ready" it has every document sent since (a reload says it
        // again). Until then one that went while the page was loading is repeated once a second;
        // repeating it for good cost a seventh of a core with ten thousand remnants.
        if (pageReady || now - lastSentMs < resendUnchangedMs)
            return;
    }

    const auto document = documentBuilder.join (parts);
    if (webView != nullptr)
        webView->deliverState (document);
    if (onDocumentSent)
        onDocumentSent (document);
    lastSentParts = std::move (parts);
    haveSentParts = true;
    lastSentMs = now;
}

void TalvorAudioProcessorEditor::handlePageAction (const juce::var& payload)
{
    ++pageActionCount;
    lastPageAction = payload::toText (payload.getProperty ("action", {}));

    switch (talvor::handlePageAction (session, payload, *this))
    {
        case PageFollowUp::nothing:
            break;
        case PageFollowUp::sendOnly: // "ready": a page that (re)loaded has nothing yet
            pageReady = true;
            sendStateToPage (true);
            break;
        case PageFollowUp::refreshAndSend:
            // Even when nothing changed: the page shows its own guess of the outcome until a
            // document arrives, and a refused change must snap back now, not a second later.
            nativeView.refreshNativeControls();
            sendStateToPage (true);
            break;
    }
}

void TalvorAudioProcessorEditor::setUiScale (int width, int height)
{
    setSize (width, height);
}

void TalvorAudioProcessorEditor::receiveDroppedChunk (const DroppedChunk& chunk)
{
    auto result = droppedFile.add (chunk);
    if (result.outcome == DroppedFileAssembler::Outcome::complete)
        session.importRemnantBytes (result.bytes);
    else if (result.outcome == DroppedFileAssembler::Outcome::refused)
        session.postNotice (result.notice);
}

bool TalvorAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return webView == nullptr; // the page takes its own drops
}

void TalvorAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        if (DroppedFileAssembler::isRemnantFileName (path) && juce::File::isAbsolutePath (path))
            session.importRemnantFile (juce::File (path));
        else
            session.postNotice ("only Talvor remnant files can be dropped");
    }
}

void TalvorAudioProcessorEditor::openExternalUrl (const juce::String& url)
{
    // Posted, so the page's event returns before a browser starts.
    juce::MessageManager::callAsync ([url] { launchExternalUrl (url); });
}

void TalvorAudioProcessorEditor::showKeeperVerdict (bool preserved)
{
    lastResultPreserved = preserved;
    ++resultId;
    nativeView.keeperDecided (preserved); // shows it for 2300 ms, then onVerdictEnded sends again
    sendStateToPage();
}
} // namespace talvor
