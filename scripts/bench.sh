#!/usr/bin/env bash
# Every cost figure Talvor keeps an eye on, each beside a reference measured in the same run:
#   - the engines and the whole processBlock against juce::dsp::Reverb, the drawn view's paint
#     against a plain fill, the state document against one JSON write (Google Benchmark);
#   - the window at rest, in % of one core for the plug-in's process and the web view's processes
#     (talvor_editor_app idle under a display; Xvfb when there is none);
#   - the page's speed with 500 remnants in headless Chromium, medians beside their budgets.
# These are measurements, not tests: nothing fails on a slow or busy machine.
#
#   scripts/bench.sh BUILD_DIR [Google Benchmark arguments]
# With arguments only Google Benchmark runs, with them.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "$1" && pwd); shift

"$BUILD/talvor_bench" "$@"
[ $# -eq 0 ] || exit 0

echo
echo "the window at rest, % of one core (plug-in process + web view processes), 8 s each"
for scene in "remnants=0" "remnants=1000" "remnants=10000" "remnants=1000 liminal" "remnants=10000 liminal" \
             "remnants=1000 native" "remnants=1000 liminal native"; do
    # shellcheck disable=SC2086 # the scene is several arguments
    XDG_CONFIG_HOME=$(mktemp -d) bash "$ROOT/tests/editor/with_display.sh" \
        "$BUILD/tests/talvor_editor_app" idle 8 $scene 2>/dev/null | grep -E '^(PASS|FAIL)' || echo "idle $scene: could not run"
done

echo
if command -v node >/dev/null && [ -x "${TALVOR_CHROMIUM:-/usr/bin/chromium}" ] && [ -f "$BUILD/TalvorWebUI.html" ]; then
    (cd "$ROOT/tests/page" && TALVOR_PAGE_HTML="$BUILD/TalvorWebUI.html" node --test speed.test.js 2>&1 | grep -E '^#' | grep -vE '^# (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms)')
else
    echo "page speed: needs node, Chromium and the assembled page"
fi
