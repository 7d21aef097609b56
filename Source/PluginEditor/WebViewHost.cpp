#include "WebViewHost.h"

#include "ExternalUrl.h"
#include "TalvorWebPage.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace talvor
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
bool displayUsable()
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (display.isEmpty())
        return false;

    // Open and close a connection the way JUCE will, without keeping Xlib's state around.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    bool usable = false;
    if (open != nullptr && close != nullptr)
        if (auto* connection = open (display.toRawUTF8()))
        {
            usable = true;
            close (connection);
        }
    dlclose (x11);
    return usable;
}

// Looks for the library file in the loader's usual folders without loading it: WebKitGTK pulls
// GTK into whatever process loads it, and the host should not get that just for a check.
bool libraryInstalled (const juce::String& fileName)
{
    juce::StringArray dirs;
    dirs.addTokens (juce::SystemStats::getEnvironmentVariable ("LD_LIBRARY_PATH", {}), ":", {});
    dirs.addArray ({ "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                     "/lib/aarch64-linux-gnu", "/usr/lib64", "/lib64", "/usr/lib", "/lib", "/usr/local/lib" });
    for (const auto& dir : dirs)
        if (juce::File::isAbsolutePath (dir) && juce::File (dir).getChildFile (fileName).existsAsFile())
            return true;
    return false;
}

// JUCE starts the web view's helper process from the running program's path as dladdr reports
// it, resolved against the working folder: an app started by name through PATH ("talvor") gets
// a path that does not exist, the helper never starts and the first write to it ends the whole
// process with SIGPIPE.
bool ownPathResolves()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).existsAsFile();
}

bool webKitInstalled()
{
    // The names JUCE's web view helper opens, newest first.
    return (libraryInstalled ("libwebkit2gtk-4.1.so") && libraryInstalled ("libjavascriptcoregtk-4.1.so")
            && libraryInstalled ("libsoup-3.0.so"))
        || (libraryInstalled ("libwebkit2gtk-4.0.so") && libraryInstalled ("libjavascriptcoregtk-4.0.so")
            && libraryInstalled ("libsoup-2.4.so"));
}
#endif

#if JUCE_WINDOWS
// WebView2, with its profile in the user's application-data folder.
juce::WebBrowserComponent::Options withWebView2 (const juce::WebBrowserComponent::Options& options)
{
    using Options = juce::WebBrowserComponent::Options;
    auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    auto userData = appData == juce::File() ? juce::File()
                                            : appData.getChildFile ("Vonmir Audio").getChildFile ("Talvor").getChildFile ("WebView2");
    if (userData != juce::File())
        userData.createDirectory();
    return options.withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2 {}
                                     .withUserDataFolder (userData)
                                     .withStatusBarDisabled()
                                     .withBuiltInErrorPageDisabled()
                                     .withBackgroundColour (juce::Colours::transparentBlack));
}
#endif
} // namespace

bool canUseWebView()
{
    if (juce::SystemStats::getEnvironmentVariable ("TALVOR_NATIVE_UI", {}).trim() == "1")
        return false;
   #if JUCE_LINUX || JUCE_BSD
    return displayUsable() && webKitInstalled() && ownPathResolves();
   #elif JUCE_WINDOWS
    // Without the WebView2 runtime JUCE falls back to the legacy control, which cannot reach the
    // page's address (only WebView2 serves it) and would show an error page: draw our own view.
    return juce::WebBrowserComponent::areOptionsSupported (withWebView2 ({}));
   #else
    return true;
   #endif
}

NavigationVerdict judgeNavigation (const juce::String& url, const juce::String& pageRoot)
{
    // WebKit reports the inline document's address percent-encoded.
    if (url == TalvorWebView::missingPageUrl || juce::URL::removeEscapeChars (url) == TalvorWebView::missingPageUrl)
        return NavigationVerdict::load;

    // A fragment never leaves the document it belongs to.
    const auto address = url.upToFirstOccurrenceOf ("#", false, false);

    if (address == pageRoot || address == pageRoot + "index.html")
        return NavigationVerdict::load;

    return isOpenableUrl (url) ? NavigationVerdict::openInBrowser : NavigationVerdict::refuse;
}

juce::MemoryBlock embeddedPage()
{
    return { TalvorWebPage::TalvorWebUI_html, (size_t) TalvorWebPage::TalvorWebUI_htmlSize };
}

TalvorWebView::Options TalvorWebView::makeOptions (ActionHandler onAction, std::shared_ptr<const juce::MemoryBlock> pageText)
{
    auto options = Options {}
                       .withNativeIntegrationEnabled()
                       .withUserScript (contextMenuScript)
                       .withEventListener ("talvorAction", std::move (onAction));
   #if JUCE_WEB_BROWSER_RESOURCE_PROVIDER_AVAILABLE
    options = options.withResourceProvider ([pageText] (const juce::String& path) -> std::optional<Resource>
                       {
                           // One document, nothing else: every other path is unknown.
                           if (path != "/" && path != "/index.html")
                               return std::nullopt;
                           const auto* bytes = static_cast<const std::byte*> (pageText->getData());
                           return Resource { { bytes, bytes + pageText->getSize() }, "text/html; charset=utf-8" };
                       });
   #endif

   #if JUCE_WINDOWS
    options = withWebView2 (options);
   #endif
    return options;
}

TalvorWebView::TalvorWebView (ActionHandler onAction, juce::MemoryBlock pageText)
    : TalvorWebView (std::move (onAction), std::make_shared<const juce::MemoryBlock> (std::move (pageText)))
{
}

TalvorWebView::TalvorWebView (ActionHandler onAction, std::shared_ptr<const juce::MemoryBlock> pageText)
    : juce::WebBrowserComponent (makeOptions (std::move (onAction), pageText)),
      page (std::move (pageText))
{
}

void TalvorWebView::loadPage()
{
    goToURL (page->isEmpty() ? juce::String (missingPageUrl) : getResourceProviderRoot());
}

void TalvorWebView::deliverState (const juce::String& documentJson)
{
    evaluateJavascript ("window.talvorReceiveState && window.talvorReceiveState(" + documentJson + ");");
}
bool TalvorWebView::pageAboutToLoad (const juce::String& newURL)
{
    switch (judgeNavigation (newURL, getResourceProviderRoot()))
    {
        case NavigationVerdict::load:
            return true;
        case NavigationVerdict::openInBrowser:
            if (onExternalAddress)
                onExternalAddress (newURL);
            return false;
        case NavigationVerdict::refuse:
            return false;
    }
    return false;
}

void TalvorWebView::newWindowAttemptingToLoad (const juce::String& newURL)
{
    // JUCE never opens the window itself; a web address still reaches the user's browser.
    if (judgeNavigation (newURL, getResourceProviderRoot()) == NavigationVerdict::openInBrowser && onExternalAddress)
        onExternalAddress (newURL);
}
} // namespace talvor
