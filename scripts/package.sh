#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
#
# Makes the release packages from a built release configuration:
#
#   scripts/package.sh BUILD_DIR OUT_DIR
#
# writes to OUT_DIR
#   Talvor-<version>-linux-x86_64.tar.gz        the bundles, the app, desktop entry, icon,
#                                               INSTALL.txt, the guide (docs/), licences,
#                                               SHA256SUMS
#   talvor_<version>_amd64.deb                  the same files laid out for Debian (CPack)
#   Talvor-<version>-linux-x86_64-debug.tar.gz  the debug information split off the shipped
#                                               programs, to read crash reports with
#   SHA256SUMS                                  of those three
#
# The build keeps its debug information (RelWithDebInfo); here each shipped program is copied,
# its debug information moved to a separate file (objcopy --only-keep-debug) and the copy
# stripped and given a debug link to that file. The build tree itself is left as it is.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { printf 'package: %s\n' "$*"; }
die() { printf 'package: error: %s\n' "$*" >&2; exit 1; }

[ $# = 2 ] || die "usage: $0 BUILD_DIR OUT_DIR"
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

env_file="$build/talvor-package.env"
[ -f "$env_file" ] || die "no $env_file: configure the release build first (./talvor build release)"
declare -A info
while IFS='=' read -r key value; do
    [ -n "$key" ] && info[$key]=$value
done < "$env_file"

version=${info[TALVOR_VERSION]}
name=${info[TALVOR_PACKAGE_FILE_NAME]}
vst3_bundle=$(dirname "$(dirname "$(dirname "${info[TALVOR_VST3_BINARY]}")")")
lv2_binary=$(basename "${info[TALVOR_LV2_BINARY]}")
lv2_bundle=$(dirname "${info[TALVOR_LV2_BINARY]}")
app=${info[TALVOR_APP]}
for f in "${info[TALVOR_VST3_BINARY]}" "$lv2_bundle/$lv2_binary" "$lv2_bundle/manifest.ttl" "$app"; do
    [ -f "$f" ] || die "$f is missing: build Talvor_VST3, Talvor_LV2 and Talvor_Standalone first"
done
for tool in objcopy readelf cpack dpkg-shlibdeps dpkg-deb sha256sum gzip tar; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup-deps.sh installs it)"
done

# Files and archives carry the date of the last commit, so the same sources package the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
umask 022

work=$(mktemp -d "$build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/$name"
debug="$work/$name-debug"
mkdir -p "$tree" "$debug/.build-id"

# Moves the debug information of BINARY (inside the tree) to DEBUG_FILE (inside the debug tree)
# and strips BINARY: shared objects as dh_strip does (--strip-unneeded), programs fully. The
# debug link carries the debug file's name and checksum; the build ID names it in .build-id/
# too, where a debugger's debug-file-directory finds it wherever the program is installed.
split_debug() {
    local binary=$1 debug_file=$2 kind=$3 id
    mkdir -p "$(dirname "$debug_file")"
    objcopy --only-keep-debug --compress-debug-sections=zlib "$binary" "$debug_file"
    chmod 644 "$debug_file"
    local strip=(--strip-all)
    [ "$kind" = shared ] && strip=(--strip-unneeded)
    objcopy "${strip[@]}" --remove-section=.comment --remove-section=.note \
        --add-gnu-debuglink="$debug_file" "$binary"
    id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
    [ -n "$id" ] || die "$binary has no build ID"
    mkdir -p "$debug/.build-id/${id:0:2}"
    ln -sfn "$(realpath --relative-to="$debug/.build-id/${id:0:2}" "$debug_file")" \
        "$debug/.build-id/${id:0:2}/${id:2}.debug"
}

say "staging $name"
cp -R "$vst3_bundle" "$tree/Talvor.vst3"
cp -R "$lv2_bundle" "$tree/Talvor.lv2"
cp "$app" "$tree/talvor"
find "$tree" -type d -exec chmod 755 {} +
find "$tree" -type f -exec chmod 644 {} +
chmod 755 "$tree/talvor"

split_debug "$tree/Talvor.vst3/Contents/x86_64-linux/Talvor.so" \
    "$debug/Talvor.vst3/Contents/x86_64-linux/Talvor.so.debug" shared
split_debug "$tree/Talvor.lv2/$lv2_binary" "$debug/Talvor.lv2/$lv2_binary.debug" shared
split_debug "$tree/talvor" "$debug/talvor.debug" program

sed "s/@VERSION@/$version/g" "$ROOT/packaging/INSTALL.txt" > "$tree/INSTALL.txt"
cp "$ROOT/packaging/talvor.desktop" "$ROOT/packaging/talvor.svg" "$tree/"
cp "$ROOT/LICENSE" "$tree/LICENSE"

# The copyright file: who holds what is compiled in, under which terms, and the AGPL in full
# (it is not among Debian's common licences).
{
    cat "$ROOT/packaging/copyright.in"
    sed -e 's/^$/./' -e 's/^/ /' "$ROOT/LICENSE"
} > "$work/copyright"
cp "$work/copyright" "$tree/COPYRIGHT"

# The licence texts of what is compiled in, as the JUCE package ships them.
modules=$(sed -n 's/^JUCE_MODULES_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
[ -d "$modules/juce_core" ] || die "no JUCE modules at '$modules'"
formats="$modules/juce_audio_processors/format_types"
mkdir -p "$tree/licenses"
cp "$formats/VST3_SDK/LICENSE.txt" "$tree/licenses/VST3_SDK-LICENSE.txt"
cp "$formats/VST3_SDK/base/LICENSE.txt" "$tree/licenses/VST3_SDK-base-and-public.sdk-LICENSE.txt"
cp "$formats/LV2_SDK/lv2/COPYING" "$tree/licenses/LV2-COPYING.txt"
cp "$modules/juce_graphics/fonts/harfbuzz/COPYING" "$tree/licenses/HarfBuzz-COPYING.txt"
cp "$modules/juce_graphics/unicode/sheenbidi/LICENSE" "$tree/licenses/SheenBidi-LICENSE.txt"
cp /usr/share/common-licenses/GPL-3 "$tree/licenses/GPL-3.txt"
chmod 644 "$tree"/licenses/*

# The musician's guide, rendered from docs/guide.md, with its pictures beside it.
"$ROOT/scripts/render-guide.sh" "$tree/docs" > /dev/null

(cd "$tree" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS)

cat > "$debug/DEBUG.txt" <<EOF
Debug information for Talvor $version ($name.tar.gz)

The shipped programs carry no debug information; it is here, one file per program, each
named by the program's debug link and, under .build-id/, by its build ID:

  Talvor.vst3/Contents/x86_64-linux/Talvor.so.debug   the VST3 plug-in
  Talvor.lv2/$lv2_binary.debug                       the LV2 plug-in
  talvor.debug                                        the Standalone app

To read a crash report or a core dump with symbols, point the debugger at this folder:

  gdb -iex "set debug-file-directory /path/to/$name-debug" /usr/bin/talvor core

or copy a .debug file beside its program (gdb looks there for the debug link's name).
EOF

# The Debian tree: the same stripped files in the places Debian gives them.
deb="$work/deb"
mkdir -p "$deb/usr/lib/vst3" "$deb/usr/lib/lv2" "$deb/usr/bin" "$deb/usr/share/applications" \
    "$deb/usr/share/icons/hicolor/scalable/apps" "$deb/usr/share/doc/talvor" "$deb/usr/share/man/man1"
cp -R "$tree/Talvor.vst3" "$deb/usr/lib/vst3/"
cp -R "$tree/Talvor.lv2" "$deb/usr/lib/lv2/"
cp "$tree/talvor" "$deb/usr/bin/talvor"
# The desktop entry starts the app by its full path, as JUCE's web view needs (see WebViewHost).
sed 's|^Exec=talvor$|Exec=/usr/bin/talvor|' "$tree/talvor.desktop" > "$deb/usr/share/applications/talvor.desktop"
cp "$tree/talvor.svg" "$deb/usr/share/icons/hicolor/scalable/apps/"
cp "$work/copyright" "$deb/usr/share/doc/talvor/copyright"
cp -R "$tree/docs/." "$deb/usr/share/doc/talvor/"
sed "s/@VERSION@/$version/g" "$ROOT/packaging/talvor.1" | gzip -9n > "$deb/usr/share/man/man1/talvor.1.gz"
{
    printf 'talvor (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Talvor %s: the VST3 and LV2 plug-ins and the Standalone app.\n\n' "$version"
    printf ' -- %s  %s\n' "${info[TALVOR_MAINTAINER]}" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$deb/usr/share/doc/talvor/changelog.gz"
find "$deb" -type d -exec chmod 755 {} +
find "$deb/usr/share" -type f -exec chmod 644 {} +

# Every staged file gets the commit's date.
find "$work" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

say "making the tarballs"
archive() {
    (cd "$work" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        -cf - "$1") | gzip -9n > "$out/$1.tar.gz"
}
archive "$name"
archive "$name-debug"

say "making the Debian package (CPack)"
rm -f "$out"/talvor_*.deb
TALVOR_DEB_ROOT="$deb" cpack --config "${info[TALVOR_CPACK_CONFIG]}" -B "$work/cpack" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$work"/cpack/talvor_*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log" >&2; die "cpack made no .deb"; }
mv "${debs[0]}" "$out/"

(cd "$out" && sha256sum "$name.tar.gz" "$(basename "${debs[0]}")" "$name-debug.tar.gz" > SHA256SUMS)
say "wrote to $out:"
(cd "$out" && ls -l "$name.tar.gz" "$(basename "${debs[0]}")" "$name-debug.tar.gz" SHA256SUMS | sed 's/^/  /')
