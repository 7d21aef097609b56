#include "ExternalUrl.h"

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <cerrno>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>
extern char** environ;
#endif

namespace talvor
{
juce::String installedGuideUrl()
{
    auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (! juce::File::isAbsolutePath (dataHome))
        dataHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share").getFullPathName();

    for (const auto& dataDir : { dataHome, juce::String ("/usr/local/share"), juce::String ("/usr/share") })
    {
        const auto guide = juce::File (dataDir).getChildFile ("doc/talvor/guide.html");
        if (guide.existsAsFile())
            return juce::URL (guide).toString (false);
    }
    return {};
}

juce::String manualUrl()
{
    const auto guide = installedGuideUrl();
    return guide.isNotEmpty() ? guide : juce::String ("https://vonmir-audio.example/talvor/#manual");
}

bool isOpenableUrl (const juce::String& url)
{
    // A local file only when it is the guide as installed, so a page can open nothing else.
    if (url.startsWithIgnoreCase ("file:"))
        return url == installedGuideUrl();

    if (! (url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://")))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The opener's full path, looked up in PATH the way a shell would, before forking.
juce::String findProgram (const juce::String& name)
{
    if (name.containsChar ('/'))
        return access (name.toRawUTF8(), X_OK) == 0 ? name : juce::String();

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (dir.isEmpty())
            continue;
        const auto candidate = juce::File::isAbsolutePath (dir) ? juce::File (dir).getChildFile (name) : juce::File();
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }
    return {};
}

// Between fork and exec only async-signal-safe calls are allowed: everything is prepared before.
[[noreturn]] void execDetached (const char* program, char* const* argv)
{
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction (SIGPIPE, &defaultAction, nullptr);

    // The host's descriptors (audio devices, pipes, the archive lock) are not the browser's business.
   #ifdef SYS_close_range
    if (syscall (SYS_close_range, 3u, ~0u, 0u) != 0)
   #endif
        for (int fd = 3; fd < 4096; ++fd)
            close (fd);

    setsid();
    execve (program, argv, environ);
    _exit (127);
}
} // namespace

bool launchExternalUrl (const juce::String& url, const juce::String& opener)
{
    if (! isOpenableUrl (url))
        return false;

    const auto program = findProgram (opener);
    if (program.isEmpty())
        return false;

    const std::string programText = program.toStdString();
    const std::string urlText = url.toStdString();
    char* const argv[] = { const_cast<char*> (programText.c_str()), const_cast<char*> (urlText.c_str()), nullptr };

    // Fork twice so that the opener belongs to init, not to the host: nobody has to wait for it.
    const pid_t child = fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        const pid_t grandchild = fork();
        if (grandchild == 0)
            execDetached (argv[0], argv);
        _exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#else
bool launchExternalUrl (const juce::String& url, const juce::String&)
{
    // Windows and macOS hand the address to the shell's open call directly, without a command line.
    return isOpenableUrl (url) && juce::URL (url).launchInDefaultBrowser();
}
#endif
} // namespace talvor
