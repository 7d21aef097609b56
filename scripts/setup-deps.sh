#!/usr/bin/env bash
# Installs what building Talvor needs on Debian 12 and brings JUCE 8 into .deps/juce8.
# Idempotent: a second run only checks. Nothing outside the project is changed except
# Debian packages installed with apt-get.
#
# JUCE 8 comes from Debian 13's juce-modules-source(-data) packages, fetched with a private apt
# configuration (the system's sources are not touched) and unpacked into the project. Their
# helper binaries need a newer glibc, so the build uses Debian 12's juceaide instead.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS="$ROOT/.deps"
JUCE_DIR="$DEPS/juce8"
APT_DIR="$DEPS/apt"
JUCE_VERSION_WANTED=8.0.6

say() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

PKGS=(cmake g++ clang libclang-rt-14-dev ccache pkg-config ninja-build
      juce-modules-source libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libfreetype-dev
      libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
      libflac-dev libvorbis-dev libcurl4-gnutls-dev
      libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth g++-mingw-w64-x86-64-posix
      chromium nodejs
      lilv-utils jalv jackd2 libjack-jackd2-dev liblilv-dev lv2-dev libsndfile1-dev x11-utils
      binutils dpkg-dev file xz-utils lintian cmark-gfm)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# Debian's node comes without npm; a node from elsewhere (NodeSource) brings its own.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
    say "installing Debian packages: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's browser tests drive Chromium through playwright-core, pinned by tests/page's lock file.
if [ ! -d "$ROOT/tests/page/node_modules/playwright-core" ]; then
    say "installing the page tests' npm packages"
    (cd "$ROOT/tests/page" && npm ci --no-audit --no-fund >/dev/null)
fi

# A machine that already has JUCE 8 can skip the download: TALVOR_JUCE_DIR points at a folder
# holding modules/ and extras/Build/CMake (a JUCE source checkout).
if [ -n "${TALVOR_JUCE_DIR:-}" ]; then
    say "using JUCE from TALVOR_JUCE_DIR=$TALVOR_JUCE_DIR"
    exit 0
fi

if [ -f "$JUCE_DIR/.complete" ]; then
    exit 0
fi

read_mirror() {
    local f uri=""
    shopt -s nullglob
    for f in /etc/apt/sources.list.d/*.sources; do
        uri=$(awk 'tolower($1) == "uris:" && $2 !~ /security/ { print $2; exit }' "$f")
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z0-9+]+:\/\//) { if ($i !~ /security/) { print $i; exit } else break } }' /etc/apt/sources.list)
    fi
    shopt -u nullglob
    printf '%s' "${uri%/}"
}

DEB_DIR="$APT_DIR/debs"
if ! compgen -G "$DEB_DIR/juce-modules-source_*.deb" >/dev/null ||
   ! compgen -G "$DEB_DIR/juce-modules-source-data_*.deb" >/dev/null; then
    MIRROR=$(read_mirror)
    [ -n "$MIRROR" ] || die "no Debian mirror found in this machine's apt configuration"
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/preferences.d" "$DEB_DIR"
    KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ -r "$KEYRING" ]; then
        echo "deb [signed-by=$KEYRING] $MIRROR trixie main" > "$APT_DIR/sources.list"
    else
        echo "deb $MIRROR trixie main" > "$APT_DIR/sources.list"
    fi
    : > "$APT_DIR/preferences"
    APT_OPTS=(-o "Dir::Etc::sourcelist=$APT_DIR/sources.list" -o "Dir::Etc::sourceparts=-"
              -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
              -o "Dir::Etc::preferences=$APT_DIR/preferences"
              -o "Dir::Etc::preferencesparts=$APT_DIR/preferences.d"
              -o "APT::Sandbox::User=root" -o "Acquire::Languages=none")
    say "fetching JUCE 8 packages (Debian 13)"
    apt-get "${APT_OPTS[@]}" update >/dev/null
    rm -f "$DEB_DIR"/*.deb
    (cd "$DEB_DIR" && apt-get "${APT_OPTS[@]}" download juce-modules-source juce-modules-source-data >/dev/null)
fi

STAGE="$DEPS/stage"
rm -rf "$STAGE" "$JUCE_DIR"
mkdir -p "$STAGE"
for deb in "$DEB_DIR"/juce-modules-source_*.deb "$DEB_DIR"/juce-modules-source-data_*.deb; do
    dpkg-deb -x "$deb" "$STAGE"
done
CMAKE_SRC=$(dirname "$(find "$STAGE/usr/lib" -path '*/cmake/JUCE-*/JUCEUtils.cmake' -print -quit)")
[ -d "$CMAKE_SRC" ] || die "no JUCE CMake scripts in the packages"
version=${CMAKE_SRC##*/JUCE-}
[ "$version" = "$JUCE_VERSION_WANTED" ] || say "warning: got JUCE $version, the project is tested with $JUCE_VERSION_WANTED"
[ -d "$STAGE/usr/share/juce/modules/juce_core" ] || die "no JUCE modules in the packages"

mkdir -p "$JUCE_DIR/extras/Build"
mv "$STAGE/usr/share/juce/modules" "$JUCE_DIR/modules"
mv "$CMAKE_SRC" "$JUCE_DIR/extras/Build/CMake"
rm -rf "$STAGE"
echo "$version" > "$JUCE_DIR/.complete"
say "JUCE $version ready in $JUCE_DIR"
