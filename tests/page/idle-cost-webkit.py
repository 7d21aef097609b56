#!/usr/bin/python3
# What the page costs at rest in WebKitGTK, the web view the plug-in uses on Linux: the assembled
# page in a 1000 x 420 window with 1,000 remnants and the CPU share of this process and of the web
# view's processes over a stretch of seconds, waiting, liminal, and liminal with the archive open.
# Prints figures; not a test. Needs a display (xvfb-run) and Debian's python3-gi with WebKit2 4.1:
#   xvfb-run -a /usr/bin/python3 tests/page/idle-cost-webkit.py [page.html] [seconds] [every64]
# The document goes in as the editor sends it: evaluated from outside the page, and, being unchanged,
# again only once a second (the editor's resend of an unchanged document); with "every64" every
# 64 ms, as tests/page/idle-cost.js feeds Chromium.
import json
import math
import os
import sys
import time

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "TALVOR_PAGE_HTML", os.path.join(HERE, "../../build/release/TalvorWebUI.html")))
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
EVERY_MS = 64 if "every64" in sys.argv[3:] else 1000
REMNANTS = 1000
WARM_UP = 2.5
TICK = os.sysconf("SC_CLK_TCK")


def level(v):
    if v <= 0:
        return {"name": "NULL", "cls": "lv-null"}
    for limit, name in ((10, "TRACE"), (30, "LOW"), (50, "MEDIUM"), (70, "HIGH"), (90, "EXTREME"), (100, "VOID")):
        if v < limit:
            return {"name": name, "cls": "lv-" + name.lower()}
    return {"name": "SINGULARITY", "cls": "lv-singularity"}


def fragment(values, valid=True):
    e, s, r, m = values
    return {"valid": valid, "erosion": e, "scatter": s, "rupture": r, "mirror": m, "veil": m,
            "enginesAtMax": sum(1 for v in values if v >= 100),
            "levels": {"erosion": level(e), "scatter": level(s), "rupture": level(r), "mirror": level(m), "veil": level(m)}}


# The same rows as tests/page/idle-cost.js.
def remnant(i):
    morphed = i % 11 == 5
    r = {"index": i, "name": "Remnant number %d" % i, "date": "13/12/26", "time": "08:%02d:00" % (i % 60),
         "collection": ["DEFAULT", "PADS", "DRUMS"][i % 3], "origin": "MORPHED" if morphed else "", "fate": "",
         "morphSourceKey": "13/12/26|08:%02d:00#%d" % ((i - 3) % 60, i - 3) if morphed else "", "morphSourceName": "",
         "hiddenByMerge": False, "mergedSourceCount": 0, "maxMix": 100, "fav": i % 7 == 0, "invalid": False,
         "erosion": 20, "scatter": 40, "rupture": 60, "mirror": 80, "veil": 80, "engineOrder": [0, 1, 2, 3],
         "waveData": [round(abs(math.sin(0.72 * j + 1.7 * (i + 1))) * 24 + 5) for j in range(28)]}
    r["stableKey"] = "%s|%s#%d" % (r["date"], r["time"], i)
    return r


def state_doc(**fields):
    d = {"state": "idle", "hostBypassed": False, "canOffer": False, "fromArchive": False, "currentRemnantIndex": -1,
         "remnantName": "", "morphMode": False, "morphFragmentActive": False, "keeperBias": 0, "mutePersistence": True,
         "deltaMode": False, "globalMix": 100, "globalMixCeiling": 100, "soloIndex": -1, "livePerformanceMode": False,
         "livePressure": 0, "liveMidiNotes": [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47],
         "liveMidiCcs": [1, 74, 71], "engineOrder": [0, 1, 2, 3],
         "muted": {"erosion": False, "scatter": False, "rupture": False, "mirror": False, "veil": False},
         "fragment": fragment([0, 0, 0, 0], False), "remnants": [remnant(i) for i in range(REMNANTS)],
         "archiveNotSaved": False, "archiveNotSavedReason": "",
         "locked": {"erosion": False, "scatter": False, "rupture": False, "mirror": False}, "fracturePending": False,
         "fractureTiming": 0, "history": {"count": 0, "position": -1, "canBack": False, "canForward": False},
         "undo": {"count": 0, "name": ""}, "notice": {"id": 0, "text": ""}}
    d.update(fields)
    return d


LIMINAL = dict(state="liminal", canOffer=True, fragment=fragment([45, 72, 12, 95]))
CASES = [("waiting", state_doc(), False),
         ("liminal (a fragment sounding)", state_doc(**LIMINAL), False),
         ("liminal, archive open", state_doc(**LIMINAL), True)]

# A stand-in for JUCE's backend, so the page runs as it does in the plug-in, not as its demonstration.
BRIDGE = "window.__JUCE__ = { backend: { emitEvent() {} } };"


def cpu_seconds():
    """CPU seconds of this process (the window) and of all its descendants (the web view's)."""
    parent, cpu = {}, {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        parent[int(d)] = int(fields[1])
        cpu[int(d)] = (int(fields[11]) + int(fields[12])) / TICK
    me = os.getpid()
    web = 0.0
    for pid, c in cpu.items():
        p = parent.get(pid)
        while p:
            if p == me:
                web += c
                break
            p = parent.get(p)
    return cpu.get(me, 0.0), web


def main():
    win = Gtk.Window()
    win.set_default_size(1000, 420)
    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript(BRIDGE, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    # As the plug-in's web view is made (JUCE's Linux web browser component): no hardware acceleration.
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    win.add(view)
    win.show_all()
    lines = []
    state = {"case": -1}

    def js(code):
        view.evaluate_javascript(code, -1, None, None, None, None, None)

    def start_case():
        state["case"] += 1
        if state["case"] >= len(CASES):
            Gtk.main_quit()
            return False
        name, doc, archive = CASES[state["case"]]
        state["call"] = "window.talvorReceiveState && window.talvorReceiveState(%s);" % json.dumps(doc)
        js(state["call"])
        if archive:
            js("document.querySelector('.archive-btn').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));")
        GLib.timeout_add(int(WARM_UP * 1000), begin, name)
        return False

    def begin(name):
        state["t0"], state["cpu0"] = time.monotonic(), cpu_seconds()
        GLib.timeout_add(int(SECONDS * 1000), finish, name)
        return False

    def finish(name):
        wall = time.monotonic() - state["t0"]
        me, web = cpu_seconds()
        me0, web0 = state["cpu0"]
        lines.append("%s: window process %.1f %% of one core, web view processes %.1f %%"
                     % (name, (me - me0) / wall * 100, (web - web0) / wall * 100))
        start_case()
        return False

    def deliver():
        if "call" in state:
            js(state["call"])
        return True

    GLib.timeout_add(EVERY_MS, deliver)
    view.connect("load-changed", lambda v, e: e == WebKit2.LoadEvent.FINISHED and GLib.timeout_add(500, start_case))
    view.load_uri("file://" + PAGE)
    GLib.timeout_add(int((len(CASES) * (SECONDS + WARM_UP) + 30) * 1000), Gtk.main_quit)
    Gtk.main()
    print("idle cost in WebKitGTK %d.%d, %d remnants, the document every %d ms, %.0f s each, load average %.1f:"
          % (WebKit2.get_major_version(), WebKit2.get_minor_version(), REMNANTS, EVERY_MS, SECONDS, os.getloadavg()[0]))
    for line in lines:
        print("  " + line)


if __name__ == "__main__":
    main()
