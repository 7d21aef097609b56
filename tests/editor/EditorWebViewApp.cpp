// Opens the real editor with its WebKitGTK web view in a window and checks the bridge end to end.
//
//   talvor_editor_app roundtrip   a small page answers the first state document with an action
//                                 computed from it (globalMix 37 comes back as setGlobalMix 48)
//   talvor_editor_app page        the built-in page says "ready", and a press on its FRACTURE
//                                 button (dispatched pointer events) fractures the processor
//   talvor_editor_app navigate    a page that navigates to a file and to another address stays,
//                                 and its bridge still answers afterwards
//   talvor_editor_app drop        a remnant file of 200 remnants (more than one piece) dropped on
//                                 the built-in page (a drop event with the file, dispatched in the
//                                 page) reaches the archive through the bridge, and the page shows
//                                 the import's report
//   talvor_editor_app idle [S] [remnants=N] [liminal] [native]
//                                 the window open for S seconds (default 10) with N remnants (default
//                                 1,000), waiting or with a fragment sounding, on the page or on the
//                                 drawn view: prints the CPU
//                                 share of this process (the message thread) and of the web view's
//
// Exits 0 on success, 1 on failure or after 30 seconds. Needs a display (the test script starts Xvfb).
#include "PluginEditor/TalvorAudioProcessorEditor.h"
#include "archive/ArchiveFile.h"
#include "archive/RemnantTransfer.h"
#include "processor/TalvorAudioProcessor.h"
#include "../NumberedRemnants.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

namespace
{
using namespace talvor;

const char* roundTripPage = R"(<!DOCTYPE html><html><body style="background:#101010;color:#eee">round trip
<script>
var answered = false;
window.talvorReceiveState = function (s) {
  if (typeof s === 'string') s = JSON.parse(s);
  if (answered) return;
  answered = true;
  // Text that is not ASCII travels as UTF-16 code units beside an ASCII stand-in, as the page sends it.
  var name = s.remnants[0].name + '\u00b7\u2605', codes = [];
  for (var i = 0; i < name.length; i++) codes.push(name.charCodeAt(i));
  window.__JUCE__.backend.emitEvent('talvorAction', { action: 'renameRemnant', index: 0, key: s.remnants[0].stableKey,
                                                      name: name.replace(/[^\x00-\x7e]/g, '?'), nameCodes: codes });
  window.__JUCE__.backend.emitEvent('talvorAction', { action: 'setGlobalMix', value: s.globalMix + 11 });
};
window.__JUCE__.backend.emitEvent('talvorAction', { action: 'ready' });
</script></body></html>)";

// A page that tries to leave: a script navigation to a local file, then to another address of the
// page's own scheme. Both must be refused, so its timer still runs and answers 1.5 s later.
const char* navigatePage = R"(<!DOCTYPE html><html><body style="background:#101010;color:#eee">navigate
<script>
var started = false;
window.talvorReceiveState = function (s) {
  if (typeof s === 'string') s = JSON.parse(s);
  if (started) return;
  started = true;
  var mix = s.globalMix;
  location.href = 'file:///etc/hostname';
  setTimeout(function () { location.assign('juce://juce.backend/elsewhere.html'); }, 300);
  setTimeout(function () { window.__JUCE__.backend.emitEvent('talvorAction', { action: 'setGlobalMix', value: mix + 11 }); }, 1500);
};
window.__JUCE__.backend.emitEvent('talvorAction', { action: 'ready' });
</script></body></html>)";

// Process CPU time in seconds: this process, or the children it started (the web view's helper).
double cpuSecondsOfSelf()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec
         + usage.ru_stime.tv_usec * 1e-6;
}

// CPU time of every process below this one (the web view's helper and WebKit's own processes).
double cpuSecondsOfDescendants()
{
    const double ticks = (double) sysconf (_SC_CLK_TCK);
    std::map<int, std::pair<int, double>> processes; // pid -> parent, cpu seconds
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream file (std::string ("/proc/") + entry->d_name + "/stat");
            const std::string stat ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
            const auto fields = juce::StringArray::fromTokens (juce::String (stat).fromLastOccurrenceOf (")", false, false).trim(), " ", {});
            // fields[0] state, [1] ppid, ... [11] utime, [12] stime
            if (fields.size() > 12)
                processes[pid] = { fields[1].getIntValue(), (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks };
        }
        closedir (dir);
    }

    double total = 0.0;
    for (const auto& [pid, info] : processes)
    {
        for (int parent = info.first, depth = 0; parent > 1 && depth < 64; ++depth)
        {
            if (parent == (int) getpid())
            {
                total += info.second;
                break;
            }
            const auto found = processes.find (parent);
            if (found == processes.end())
                break;
            parent = found->second.first;
        }
    }
    return total;
}

class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::Component* editor)
        : juce::DocumentWindow ("Talvor", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (editor, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};

class EditorApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "talvor_editor_app"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto args = juce::StringArray::fromTokens (commandLine, true);
        mode = args[0];
        idleSeconds = args.size() > 1 && args[1].containsOnly ("0123456789") ? args[1].getIntValue() : 10;
        for (const auto& arg : args)
        {
            if (arg.startsWith ("remnants="))
                idleRemnants = juce::jlimit (0, maxRemnants, arg.fromFirstOccurrenceOf ("=", false, false).getIntValue());
            idleLiminal = idleLiminal || arg == "liminal";
            idleNative = idleNative || arg == "native";
        }

        folder.getFile().createDirectory();
        const auto files = ArchiveFiles::inFolder (folder.getFile());
        if (mode == "idle")
            saveArchiveFile (files, numberedRemnants (idleRemnants));
        if (mode == "roundtrip")
        {
            auto named = numberedRemnants (1);
            named[0].name = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x98\x85"); // "Café ★"
            saveArchiveFile (files, named);
        }

        processor = std::make_unique<TalvorAudioProcessor> (files);
        processor->prepareToPlay (48000.0, 512);
        processor->instance().setGlobalMix (37.0f);

        if (mode == "roundtrip")
            editor = std::make_unique<TalvorAudioProcessorEditor> (*processor, processor->instance(), true,
                                                                   juce::MemoryBlock (roundTripPage, strlen (roundTripPage)));
        else if (mode == "navigate")
            editor = std::make_unique<TalvorAudioProcessorEditor> (*processor, processor->instance(), true,
                                                                   juce::MemoryBlock (navigatePage, strlen (navigatePage)));
        else if (mode == "idle" && idleNative)
            editor = std::make_unique<TalvorAudioProcessorEditor> (*processor, processor->instance(), false, juce::MemoryBlock());
        else if (mode == "page" || mode == "idle" || mode == "drop")
            editor = std::make_unique<TalvorAudioProcessorEditor> (*processor, processor->instance());
        else
            return finish (false, "unknown mode '" + mode + "'");

        if (mode == "idle" && idleLiminal)
            processor->instance().triggerFracture();

        if (! editor->hasWebView() && ! (mode == "idle" && idleNative))
            return finish (false, "no web view could be made here (display or WebKitGTK missing)");

        window = std::make_unique<EditorWindow> (editor.get());
        started = juce::Time::getMillisecondCounterHiRes();
        startTimer (50);
    }

    void shutdown() override
    {
        stopTimer();
        window.reset();
        editor.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    void timerCallback() override
    {
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        if (mode == "roundtrip")
        {
            if (processor->instance().getGlobalMix() == 48.0f)
            {
                // Text crosses both ways intact: the page read "Café ★" and appended "·★".
                const auto name = processor->instance().getArchive().snapshot().at (0).name;
                const auto expected = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x98\x85\xc2\xb7\xe2\x98\x85");
                if (name != expected)
                    return finish (false, "the remnant's name came back as '" + name + "', not '" + expected + "' (" + juce::String (editor->getPageActionCount()) + " actions)");
                return finish (true, "the page answered the state document: globalMix 37 came back as 48 and the name '"
                                         + name + "' crossed both ways, after " + juce::String (elapsed, 2) + " s");
            }
        }
        else if (mode == "navigate")
        {
            if (processor->instance().getGlobalMix() == 48.0f)
            {
                // "ready" and the answer, and nothing else: the page was neither replaced nor reloaded.
                if (editor->getPageActionCount() != 2)
                    return finish (false, juce::String (editor->getPageActionCount()) + " actions arrived, not 2: the page loaded again");
                return finish (true, "the page stayed through a file and a script navigation and answered after "
                                         + juce::String (elapsed, 2) + " s");
            }
        }
        else if (mode == "page")
        {
            if (! pressed && editor->getLastPageAction().isNotEmpty())
            {
                sawReady = editor->getLastPageAction() == "ready" || sawReady;
                if (sawReady && elapsed > 1.0)
                {
                    pressed = true;
                    copiesAtPress = processor->instance().getArchive().copyCount();
                    std::cout << "ready after " << juce::String (elapsed, 2) << " s; pressing FRACTURE on the page" << std::endl;
                    editor->getWebView()->evaluateJavascript (
                        "(function(){var b=document.getElementById('fractureBtn')||document.querySelector('[data-action=fracture]');"
                        "if(!b)return;var r=b.getBoundingClientRect();"
                        "var o={bubbles:true,cancelable:true,clientX:r.left+r.width/2,clientY:r.top+r.height/2,pointerId:1,isPrimary:true,button:0};"
                        "b.dispatchEvent(new PointerEvent('pointerdown',o));b.dispatchEvent(new PointerEvent('pointerup',o));"
                        "b.dispatchEvent(new MouseEvent('click',o));})();");
                }
            }
            if (pressed && processor->instance().getCycleState() == CycleState::liminal && ++ticksLiminal > 10)
            {
                // The window's ticks and documents since the press left the unchanged archive alone.
                const auto copies = processor->instance().getArchive().copyCount() - copiesAtPress;
                if (copies != 0)
                    return finish (false, juce::String (copies) + " archive copies while the archive did not change");
                return finish (true, "the page's FRACTURE button fractured the processor after " + juce::String (elapsed, 2)
                                         + " s; no archive copies over " + juce::String (ticksLiminal) + " ticks of 50 ms");
            }
        }
        else if (mode == "drop")
        {
            // The page has spoken (ready, then its scale) and had a moment to settle.
            if (! pressed && editor->getPageActionCount() > 0 && elapsed > 1.5)
            {
                pressed = true;
                const auto bytes = writeRemnantFile (numberedRemnants (200), "test");
                std::cout << "ready after " << juce::String (elapsed, 2) << " s; dropping a file of " << (int) bytes.getSize()
                          << " bytes on the page" << std::endl;
                editor->getWebView()->evaluateJavascript (
                    "(function(){var s=atob('" + juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) + "');"
                    "var a=new Uint8Array(s.length);for(var i=0;i<s.length;i++)a[i]=s.charCodeAt(i);"
                    "var dt=new DataTransfer();dt.items.add(new File([a],'from a friend.talvorremnants'));"
                    "var o={bubbles:true,cancelable:true,dataTransfer:dt};var t=document.getElementById('plugin')||document.body;"
                    "t.dispatchEvent(new DragEvent('dragenter',o));t.dispatchEvent(new DragEvent('dragover',o));"
                    "t.dispatchEvent(new DragEvent('drop',o));})();");
            }
            const auto size = processor->instance().getArchive().snapshot().size();
            if (pressed && size == 200)
            {
                const auto notice = processor->instance().getNotice().text;
                if (notice != "200 imported, 0 already present, 0 damaged")
                    return finish (false, "the archive holds 200 remnants but the report says '" + notice + "'");
                if (! reportChecked)
                {
                    reportChecked = true;
                    // The page shows the report: read back what it put on screen.
                    editor->getWebView()->evaluateJavascript (
                        "document.body.innerText.toLowerCase().indexOf('200 imported')>=0",
                        [this] (juce::WebBrowserComponent::EvaluationResult r)
                        {
                            const auto* value = r.getResult();
                            reportShown = value != nullptr && (bool) *value;
                            reportChecked = reportShown; // asks again at the next tick until it shows
                        });
                }
                if (reportShown)
                    return finish (true, "the dropped file's 200 remnants arrived in " + juce::String (elapsed, 2)
                                             + " s and the page shows '" + notice + "'");
            }
            else if (pressed && size > 0)
            {
                return finish (false, "only " + juce::String ((int) size) + " remnants arrived");
            }
        }
        else if (mode == "idle")
        {
            if (! measuring && elapsed > 3.0) // let the page load and settle first
            {
                measuring = true;
                measureStart = juce::Time::getMillisecondCounterHiRes();
                selfStart = cpuSecondsOfSelf();
                childrenStart = cpuSecondsOfDescendants();
            }
            if (measuring && elapsed > 3.0 + idleSeconds)
            {
                const double wall = (juce::Time::getMillisecondCounterHiRes() - measureStart) / 1000.0;
                const double self = (cpuSecondsOfSelf() - selfStart) / wall * 100.0;
                const double children = (cpuSecondsOfDescendants() - childrenStart) / wall * 100.0;
                return finish (true, juce::String (idleNative ? "drawn view" : "web view") + ", " + (idleLiminal ? "liminal" : "waiting")
                                         + ", " + juce::String (idleRemnants) + " remnants, " + juce::String (wall, 1)
                                         + " s: plug-in process (message thread) " + juce::String (self, 1)
                                         + " % of one core, web view processes " + juce::String (children, 1) + " %");
            }
            return;
        }

        if (elapsed > 30.0)
            finish (false, "timed out; last page action '" + editor->getLastPageAction() + "', "
                               + juce::String (editor->getPageActionCount()) + " actions, notice '"
                               + processor->instance().getNotice().text + "'");
    }

    void finish (bool ok, const juce::String& message)
    {
        stopTimer();
        std::cout << (ok ? "PASS: " : "FAIL: ") << message << std::endl;
        setApplicationReturnValue (ok ? 0 : 1);
        quit();
    }

    juce::String mode;
    int idleSeconds = 10, idleRemnants = 1000;
    bool idleLiminal = false, idleNative = false;
    juce::TemporaryFile folder;
    std::unique_ptr<TalvorAudioProcessor> processor;
    std::unique_ptr<TalvorAudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    double started = 0.0, measureStart = 0.0, selfStart = 0.0, childrenStart = 0.0;
    bool pressed = false, sawReady = false, measuring = false, reportChecked = false, reportShown = false;
    int copiesAtPress = 0, ticksLiminal = 0;
};
} // namespace

START_JUCE_APPLICATION (EditorApp)

// The shared code is built as a plug-in, where the Standalone wrapper supplies main: this app has its own.
int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
