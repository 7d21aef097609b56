#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace talvor
{
// Whether this process can show the page: TALVOR_NATIVE_UI is not "1", an X display can be opened,
// and the WebKitGTK library that JUCE's web view helper loads is installed. Without one of them the
// helper process dies at start and the next write to its pipe would take the host down with SIGPIPE.
bool canUseWebView();

// The page built into the plug-in (empty when the build had none).
juce::MemoryBlock embeddedPage();

// What the page's web view does with an address it is asked to load. Only the page itself (or the
// "Talvor UI missing" document when there is no page) may load in the view: a dropped file or link,
// a link inside the page or a script navigation would replace the page and cut the bridge. Plain
// web addresses go to the system browser instead; everything else is refused.
enum class NavigationVerdict
{
    load,
    openInBrowser,
    refuse
};

NavigationVerdict judgeNavigation (const juce::String& url, const juce::String& pageRoot);

// The page's web view: JUCE's native integration (window.__JUCE__), the "talvorAction" event, and
// the page served from memory through the resource provider, so no copy of it is ever written
// to a shared folder.
class TalvorWebView final : public juce::WebBrowserComponent
{
public:
    using ActionHandler = std::function<void (const juce::var& payload)>;

    TalvorWebView (ActionHandler onAction, juce::MemoryBlock pageText);

    // Navigates to the page (or the "Talvor UI missing" document when there is no page text).
    void loadPage();

    // Hands a state document to the page; a page still loading ignores it.
    void deliverState (const juce::String& documentJson);

    // Receives the web addresses the page tried to navigate to (they open in the system browser).
    std::function<void (const juce::String& url)> onExternalAddress;

    static constexpr const char* contextMenuScript =
        "document.addEventListener('contextmenu', function(e) { e.preventDefault(); }, true);";
    static constexpr const char* missingPageUrl =
        "data:text/html,<html><body style='background:#080808;color:#f0ece8'>Talvor UI missing</body></html>";

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;
    // JUCE would replace the page with an error text, and a refused navigation reports one.
    bool pageLoadHadNetworkError (const juce::String&) override { return false; }

private:
    TalvorWebView (ActionHandler onAction, std::shared_ptr<const juce::MemoryBlock> pageText);
    static Options makeOptions (ActionHandler onAction, std::shared_ptr<const juce::MemoryBlock> page);

    std::shared_ptr<const juce::MemoryBlock> page;
};
} // namespace talvor
