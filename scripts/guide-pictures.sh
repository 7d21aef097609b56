#!/usr/bin/env bash
# Makes every picture docs/guide.md shows, from the real page and the real drawn view of a build:
#
#     scripts/guide-pictures.sh BUILD_DIR OUT_DIR
#     scripts/guide-pictures.sh build/release docs/guide
#
# The page's pictures come from tests/page/screenshots.js (headless Chromium, the build's
# TalvorWebUI.html at 1000 x 420); the drawn view's from the test NativeMainView.Renders* of the
# build's tests/talvor_tests (its 1000 x 420 frames). Nothing is edited by hand: the files are
# copied under the names the guide uses. Running it again overwrites them.
#
# Needs: BUILD_DIR/TalvorWebUI.html, BUILD_DIR/tests/talvor_tests, node, Chromium
# (TALVOR_CHROMIUM, default /usr/bin/chromium) and tests/page/node_modules (installed from the
# lock file with `npm ci` when missing).
set -euo pipefail

die() { echo "guide-pictures: $*" >&2; exit 1; }

[[ $# -eq 2 ]] || die "usage: scripts/guide-pictures.sh BUILD_DIR OUT_DIR"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ -d $1 ]] || die "no build folder at $1"
BUILD=$(cd "$1" && pwd)
OUT=$2

PAGE_HTML=$BUILD/TalvorWebUI.html
TESTS=$BUILD/tests/talvor_tests
CHROMIUM=${TALVOR_CHROMIUM:-/usr/bin/chromium}

[[ -f $PAGE_HTML ]] || die "$BUILD has no TalvorWebUI.html (build the target TalvorPageHtml, or ./talvor page-html)"
[[ -x $TESTS ]] || die "$BUILD has no tests/talvor_tests (build the test target of that configuration)"
command -v node >/dev/null || die "node is not installed (apt install nodejs)"
[[ -x $CHROMIUM ]] || die "no Chromium at $CHROMIUM (apt install chromium, or set TALVOR_CHROMIUM)"
"$TESTS" --gtest_list_tests --gtest_filter='NativeMainView.Renders*' | grep -q 'Renders' \
    || die "$TESTS has no test NativeMainView.Renders*"

if [[ ! -d $ROOT/tests/page/node_modules/playwright-core ]]; then
    command -v npm >/dev/null || die "tests/page/node_modules is missing and npm is not installed (apt install npm)"
    echo "guide-pictures: installing the page tests' packages from their lock file (npm ci)"
    (cd "$ROOT/tests/page" && npm ci --no-audit --no-fund)
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The drawn view's test keeps its archives in temporary folders; an empty configuration folder
# makes sure nothing of the user's own archive is read or written either way.
mkdir -p "$WORK/config"

echo "guide-pictures: the page, from $PAGE_HTML"
TALVOR_PAGE_HTML=$PAGE_HTML TALVOR_CHROMIUM=$CHROMIUM node "$ROOT/tests/page/screenshots.js" "$WORK/page" >/dev/null

echo "guide-pictures: the drawn view, from $TESTS"
XDG_CONFIG_HOME=$WORK/config TALVOR_NATIVE_SNAPSHOTS=$WORK/drawn \
    "$TESTS" --gtest_filter='NativeMainView.Renders*' >"$WORK/drawn.log" 2>&1 \
    || { cat "$WORK/drawn.log" >&2; die "the drawn view's snapshot test failed"; }

# guide name  <-  source file
PICTURES=(
    "page-idle.png            page/idle-100.png"
    "page-liminal.png         page/liminal-100.png"
    "page-locks-armed.png     page/liminal-locks-armed-100.png"
    "page-preserved.png       page/verdict-preserved-100.png"
    "page-lost.png            page/verdict-lost-100.png"
    "page-collapse.png        page/collapse-countdown-100.png"
    "page-archive.png         page/archive-100.png"
    "page-archive-merge.png   page/archive-merge-tags-100.png"
    "drawn-idle.png           drawn/idle-1000x420.png"
    "drawn-liminal-locked.png drawn/liminal-locked-1000x420.png"
)

mkdir -p "$OUT"
for entry in "${PICTURES[@]}"; do
    read -r name source <<<"$entry"
    [[ -f $WORK/$source ]] || die "the run made no $source"
    install -m 644 "$WORK/$source" "$OUT/$name"
    echo "  $OUT/$name  (from $source)"
done
echo "guide-pictures: ${#PICTURES[@]} pictures in $OUT"
