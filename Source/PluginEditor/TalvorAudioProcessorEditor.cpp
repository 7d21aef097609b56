#include "TalvorAudioProcessorEditor.h"

#include "ExternalUrl.h"
#include "processor/TalvorAudioProcessor.h"

namespace talvor
{
namespace
{
// Stands in for the drawn interface where no web view can run.
class NeedsDisplayView final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff080808));
        g.setColour (juce::Colour (0xfff0ece8));
        g.drawFittedText ("TALVOR\nThis interface needs a display with WebKitGTK.", getLocalBounds(),
                          juce::Justification::centred, 2);
    }
};
} // namespace

TalvorAudioProcessorEditor::TalvorAudioProcessorEditor (TalvorAudioProcessor& p)
    : TalvorAudioProcessorEditor (p, canUseWebView(), embeddedPage())
{
}

TalvorAudioProcessorEditor::TalvorAudioProcessorEditor (TalvorAudioProcessor& p, bool useWebView,
                                                        juce::MemoryBlock pageText)
    : juce::AudioProcessorEditor (p),
      talvorProcessor (p)
{
    nativeView = std::make_unique<NeedsDisplayView>();
    addChildComponent (*nativeView);

    // Fixed size: only the page's "setUiScale" changes it.
    setResizable (false, false);
    setSize (baseWidth, baseHeight);

    talvorProcessor.onStateChanged = [this]
    {
        refreshNativeControls();
        sendStateToPage();
    };
    talvorProcessor.onKeeperDecision = [this] (bool preserved) { showKeeperVerdict (preserved); };

    if (useWebView)
        createWebView (std::move (pageText));
    else
        nativeView->setVisible (true);

    startTimer (16);
}

TalvorAudioProcessorEditor::~TalvorAudioProcessorEditor()
{
    // The processor outlives us: stop it calling in before anything it would touch goes.
    talvorProcessor.onStateChanged = nullptr;
    talvorProcessor.onKeeperDecision = nullptr;
    webView.reset();
    stopTimer();
}

void TalvorAudioProcessorEditor::createWebView (juce::MemoryBlock pageText)
{
    webView = std::make_unique<TalvorWebView> ([this] (const juce::var& payload) { handlePageAction (payload); },
                                               std::move (pageText));
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());
    webView->toFront (true);
    nativeView->setVisible (false);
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
    nativeView->setBounds (getLocalBounds());
}

void TalvorAudioProcessorEditor::timerCallback()
{
    ambientPhase += 1.0f;

    if (talvorProcessor.updateStalledFlag())
    {
        refreshNativeControls();
        sendStateToPage();
    }

    if (++tickCount % 4 == 0)
        sendStateToPage();

    if (resultShowing)
        resultPhase += 1.0f;
    else
        refreshNativeControls();
}

void TalvorAudioProcessorEditor::refreshNativeControls()
{
    // The page covers everything while there is a web view: nothing hidden is painted.
    if (webView == nullptr && ! resultShowing)
        nativeView->repaint();
}

juce::String TalvorAudioProcessorEditor::buildStateDocument()
{
    return documentBuilder.build (talvorProcessor, resultId, lastResultPreserved);
}

void TalvorAudioProcessorEditor::sendStateToPage()
{
    if (webView != nullptr)
        webView->deliverState (buildStateDocument());
}

void TalvorAudioProcessorEditor::handlePageAction (const juce::var& payload)
{
    ++pageActionCount;
    lastPageAction = payload::toText (payload.getProperty ("action", {}));

    switch (talvor::handlePageAction (talvorProcessor, payload, *this))
    {
        case PageFollowUp::nothing:
            break;
        case PageFollowUp::sendOnly:
            sendStateToPage();
            break;
        case PageFollowUp::refreshAndSend:
            refreshNativeControls();
            sendStateToPage();
            break;
    }
}

void TalvorAudioProcessorEditor::setUiScale (int width, int height)
{
    setSize (width, height);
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
    resultPhase = 0.0f;
    resultShowing = true;
    repaint();
    sendStateToPage();

    // Only the latest verdict's timer ends the display, so a quick second verdict keeps its 2300 ms.
    juce::Timer::callAfterDelay (verdictDisplayMs, [safe = SafePointer<TalvorAudioProcessorEditor> (this), verdict = resultId]
    {
        if (safe != nullptr)
            safe->endKeeperVerdict (verdict);
    });
}

void TalvorAudioProcessorEditor::endKeeperVerdict (int verdict)
{
    if (verdict != resultId)
        return;
    resultShowing = false;
    refreshNativeControls();
    sendStateToPage();
}
} // namespace talvor
