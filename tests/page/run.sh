#!/usr/bin/env bash
# Runs the page's browser tests in headless Chromium (CTest label "page").
# Needs /usr/bin/chromium (or TALVOR_CHROMIUM) and node; installs the npm packages from the
# committed lock file when they are missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

command -v node >/dev/null || { echo "page tests: node is not installed" >&2; exit 1; }
CHROMIUM=${TALVOR_CHROMIUM:-/usr/bin/chromium}
[ -x "$CHROMIUM" ] || { echo "page tests: no Chromium at $CHROMIUM (scripts/setup-deps.sh installs it)" >&2; exit 1; }
if [ ! -d node_modules/playwright-core ]; then
    npm ci --no-audit --no-fund >/dev/null
fi
# The tests open the assembled page. CTest names the one its build embeds; on its own this script
# assembles the release build's from the current parts first.
if [ -z "${TALVOR_PAGE_HTML:-}" ]; then
    ../../talvor page-html >/dev/null
    export TALVOR_PAGE_HTML=$PWD/../../build/release/TalvorWebUI.html
fi
# One file at a time: the machine's cores are shared with the C++ tests that CTest runs alongside.
status=0
for f in ./*.test.js; do
    node --test "$@" "$f" || status=1
done
exit $status
