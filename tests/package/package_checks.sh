#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
#
# Checks of the release packages that scripts/package.sh made, taken apart as a user gets them:
# the tarball unpacked with tar, the .deb with dpkg-deb -x, each into a temporary folder.
#
#   package_checks.sh CASE PACKAGE_DIR VERSION URI TALVOR_HOST JACK_TAPE LV2_PROBE
#
#   contents  what each package holds, where, with which metadata; every shipped program
#             stripped, without RPATH, its debug file matching it; bundle sizes; checksums
#   vst3      the VST3 from each package in talvor_host: idle bit-identical, a seeded fracture
#   lv2       the LV2 from each package: lv2ls lists it, lv2info describes it, jalv plays it
#   app       the Standalone app from each package starts and stays up, by name and by its
#             desktop entry
#   lintian   lintian on the .deb: no errors, no warnings
set -euo pipefail

case_name=$1
packages=$(cd "$2" && pwd)
version=$3
uri=$4
host=$5
tape=$6
probe=$7
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$here/../.." && pwd)

name="Talvor-$version-linux-x86_64"
tarball="$packages/$name.tar.gz"
debug_tarball="$packages/$name-debug.tar.gz"
deb="$packages/talvor_${version}_amd64.deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

for f in "$tarball" "$debug_tarball" "$deb"; do
    [ -f "$f" ] || fail "no $f (the package.make test makes it)"
done

# Unpacked: the tarball's folder and the Debian package's root.
tar -xzf "$tarball" -C "$work"
from_tar="$work/$name"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
from_deb="$work/deb"

# The three programs of each package, as PACKAGE-RELATIVE paths.
tar_programs=(Talvor.vst3/Contents/x86_64-linux/Talvor.so Talvor.lv2/libTalvor.so talvor)
deb_programs=(usr/lib/vst3/Talvor.vst3/Contents/x86_64-linux/Talvor.so usr/lib/lv2/Talvor.lv2/libTalvor.so usr/bin/talvor)
debug_files=(Talvor.vst3/Contents/x86_64-linux/Talvor.so.debug Talvor.lv2/libTalvor.so.debug talvor.debug)

# The files of a folder, relative, sorted.
listing() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

expect_listing() {
    local dir=$1 expected got
    expected=$(LC_ALL=C sort <<< "$2")
    got=$(listing "$dir")
    [ "$got" = "$expected" ] || fail "$dir holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
}

build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p'; }

# The CRC-32 that a debug link records: gzip's trailer holds the same CRC of the data.
crc_of_file() { gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
crc_in_link() {
    objcopy --dump-section .gnu_debuglink="$work/link" "$1" "$work/discard"
    tail -c 4 "$work/link" | od -An -tx4 | tr -d ' \n'
}
link_name() { readelf -p .gnu_debuglink "$1" | sed -n 's/^ *\[ *0\] *//p'; }

# A shipped program: an x86-64 ELF without debug sections or symbol table, without RPATH or
# RUNPATH, naming DEBUG_FILE in its debug link with the right checksum and build ID.
check_program() {
    local program=$1 debug_file=$2 sections dynamic
    # Here-strings, not pipes: grep -q quits at its match, and under pipefail the writer's SIGPIPE
    # would fail the check at random.
    grep -q "^ELF 64-bit LSB .*x86-64.*, stripped$" <<< "$(file -b "$program")" || fail "$program: $(file -b "$program")"
    sections=$(readelf -SW "$program")
    ! grep -qE '\] \.(z?debug_|symtab)' <<< "$sections" || fail "$program has debug or symbol sections"
    dynamic=$(readelf -dW "$program")
    ! grep -qE '\((RPATH|RUNPATH)\)' <<< "$dynamic" || fail "$program has an RPATH or RUNPATH: $(grep -E 'RPATH|RUNPATH' <<< "$dynamic")"
    # Nothing embedded (JUCE embeds the web view's helper program) carries debug sections either,
    # and nothing names the folders it was built in.
    ! grep -qa '\.debug_info' "$program" || fail "$program embeds debug information"
    ! grep -qaF "$source_root" "$program" || fail "$program names the source or build tree $source_root"
    [ "$(link_name "$program")" = "$(basename "$debug_file")" ] ||
        fail "$program: debug link '$(link_name "$program")', expected $(basename "$debug_file")"
    [ "$(crc_in_link "$program")" = "$(crc_of_file "$debug_file")" ] || fail "$program: the debug link's checksum does not match $debug_file"
    [ "$(build_id "$program")" = "$(build_id "$debug_file")" ] || fail "$program and $debug_file have different build IDs"
    grep -q '\] \.debug_info' <<< "$(readelf -SW "$debug_file" 2>/dev/null)" || fail "$debug_file holds no debug information"
    [ "$(realpath "$debug_root/.build-id/$(build_id "$program" | cut -c1-2)/$(build_id "$program" | cut -c3-).debug")" = \
      "$(realpath "$debug_file")" ] || fail "no .build-id link to $debug_file"
}

case "$case_name" in
    contents)
        # The guide's pictures are whatever docs/guide holds.
        pictures=$(cd "$source_root/docs" && find guide -name '*.png' | LC_ALL=C sort)
        expect_listing "$from_tar" "$(printf '%s\n' COPYRIGHT INSTALL.txt LICENSE SHA256SUMS Talvor.lv2/libTalvor.so \
            Talvor.lv2/dsp.ttl Talvor.lv2/manifest.ttl Talvor.lv2/ui.ttl Talvor.vst3/Contents/Resources/moduleinfo.json \
            Talvor.vst3/Contents/x86_64-linux/Talvor.so docs/guide.html $(sed 's|^|docs/|' <<< "$pictures") | LC_ALL=C sort)
licenses/GPL-3.txt
licenses/HarfBuzz-COPYING.txt
licenses/LV2-COPYING.txt
licenses/SheenBidi-LICENSE.txt
licenses/VST3_SDK-LICENSE.txt
licenses/VST3_SDK-base-and-public.sdk-LICENSE.txt
talvor
talvor.desktop
talvor.svg"
        expect_listing "$from_deb" "usr/bin/talvor
usr/lib/lv2/Talvor.lv2/libTalvor.so
usr/lib/lv2/Talvor.lv2/dsp.ttl
usr/lib/lv2/Talvor.lv2/manifest.ttl
usr/lib/lv2/Talvor.lv2/ui.ttl
usr/lib/vst3/Talvor.vst3/Contents/Resources/moduleinfo.json
usr/lib/vst3/Talvor.vst3/Contents/x86_64-linux/Talvor.so
usr/share/applications/talvor.desktop
usr/share/doc/talvor/changelog.gz
usr/share/doc/talvor/copyright
$(printf 'usr/share/doc/talvor/%s\n' guide.html $pictures | LC_ALL=C sort)
usr/share/icons/hicolor/scalable/apps/talvor.svg
usr/share/man/man1/talvor.1.gz"

        # The guide is rendered, the same in both, its pictures beside it.
        cmp -s "$from_tar/docs/guide.html" "$from_deb/usr/share/doc/talvor/guide.html" || fail "the two guides differ"
        grep -q '<table>' "$from_tar/docs/guide.html" || fail "the rendered guide has no tables"
        for picture in $(grep -o 'src="guide/[^"]*"' "$from_tar/docs/guide.html" | sed 's/^src="//; s/"$//'); do
            [ -f "$from_deb/usr/share/doc/talvor/$picture" ] || fail "the guide shows $picture, which the .deb lacks"
        done

        # The checksums cover every other file and hold.
        (cd "$from_tar" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
        [ "$(cut -c67- "$from_tar/SHA256SUMS")" = "$(listing "$from_tar" | grep -vx SHA256SUMS)" ] ||
            fail "SHA256SUMS does not list every file"
        (cd "$packages" && sha256sum --quiet -c SHA256SUMS) || fail "the packages' SHA256SUMS does not match them"

        # Programs: stripped, no RPATH, debug files beside them in the debug tarball; the same
        # files in both packages; the programs and the app executable, the rest not.
        mkdir -p "$work/debug"
        tar -xzf "$debug_tarball" -C "$work/debug"
        debug_root="$work/debug/$name-debug"
        for i in 0 1 2; do
            check_program "$from_tar/${tar_programs[$i]}" "$debug_root/${debug_files[$i]}"
            cmp -s "$from_tar/${tar_programs[$i]}" "$from_deb/${deb_programs[$i]}" ||
                fail "${tar_programs[$i]} differs between the tarball and the .deb"
        done
        [ -x "$from_tar/talvor" ] && [ -x "$from_deb/usr/bin/talvor" ] || fail "the app is not executable"
        [ -z "$(find "$from_tar" "$from_deb" -type f -perm /022)" ] || fail "files writable by group or others"
        # Every shipped ELF file is one of the programs checked above.
        elf_files=$(cd "$from_deb" && find . -type f -exec file {} + | grep -c ': *ELF' || true)
        [ "$elf_files" = 3 ] || fail "the .deb holds $elf_files ELF files, expected 3"

        # Each bundle stays within 12 MB (12,000,000 bytes).
        for bundle in "$from_tar/Talvor.vst3" "$from_tar/Talvor.lv2"; do
            size=$(du -sb "$bundle" | cut -f1)
            echo "$(basename "$bundle"): $size bytes"
            [ "$size" -le 12000000 ] || fail "$(basename "$bundle") is $size bytes, more than 12 MB"
        done

        # The version reaches the bundles' metadata and the package's control data.
        grep -q "\"Version\": \"$version\"" "$from_tar/Talvor.vst3/Contents/Resources/moduleinfo.json" ||
            fail "moduleinfo.json does not give version $version"
        IFS=. read -r major minor micro <<< "$version"
        grep -q "lv2:minorVersion $minor" "$from_tar/Talvor.lv2/dsp.ttl" &&
            grep -q "lv2:microVersion $micro" "$from_tar/Talvor.lv2/dsp.ttl" ||
            fail "dsp.ttl does not give version $minor.$micro"
        dpkg-deb -f "$deb" > "$work/control"
        cat "$work/control"
        field() { sed -n "s/^$1: //p" "$work/control"; }
        [ "$(field Package)" = talvor ] || fail "package name '$(field Package)'"
        [ "$(field Version)" = "$version" ] || fail "package version '$(field Version)', expected $version"
        [ "$(field Architecture)" = amd64 ] || fail "architecture '$(field Architecture)'"
        [ "$(field Section)" = sound ] || fail "section '$(field Section)', expected sound"
        [[ "$(field Maintainer)" == "Vonmir Audio <"*">" ]] || fail "maintainer '$(field Maintainer)'"
        # Computed from the programs: the C and C++ runtimes at least.
        [[ "$(field Depends)" == *"libc6 (>= "* ]] && [[ "$(field Depends)" == *"libstdc++6 (>= "* ]] ||
            fail "dependencies not computed from the binaries: '$(field Depends)'"
        grep -q "^ Talvor runs a sound through four destructive engines" "$work/control" || fail "no long description"

        # Licences: Talvor's AGPL, and what is compiled in, named in the copyright file.
        cmp -s "$from_tar/LICENSE" "$source_root/LICENSE" || fail "the tarball's LICENSE is not the project's"
        grep -q "GNU AFFERO GENERAL PUBLIC LICENSE" "$from_tar/LICENSE" || fail "LICENSE is not the AGPL"
        cmp -s "$from_tar/COPYRIGHT" "$from_deb/usr/share/doc/talvor/copyright" || fail "the two copyright files differ"
        for holder in "Vonmir Audio" "Raw Material Software" "Steinberg Media Technologies" "David Robillard"; do
            grep -q "^Copyright: .*$holder\|^ .*$holder" "$from_tar/COPYRIGHT" || fail "COPYRIGHT does not name $holder"
        done
        grep -q "^License: AGPL-3+$" "$from_tar/COPYRIGHT" || fail "COPYRIGHT does not give Talvor's licence"
        echo "PASS"
        ;;

    vst3)
        # host_e2e.sh takes the .so inside the bundle; the unpacked bundle is played as a DAW would.
        for so in "$from_tar/${tar_programs[0]}" "$from_deb/${deb_programs[0]}"; do
            for e2e in idle_passthrough fracture_changes_sound; do
                bash "$here/../e2e/host_e2e.sh" "$e2e" "$host" "$so" || fail "$e2e with $so"
            done
        done
        echo "PASS"
        ;;

    lv2)
        # lv2_e2e.sh: "described" lists the bundle with lv2ls (alone on LV2_PATH) and reads it with
        # lv2info and lilv; "idle_passthrough" runs it in jalv. The VST3 beside it writes the input.
        for root in "$from_tar" "$from_deb/usr/lib/lv2"; do
            vst3_so="$from_tar/${tar_programs[0]}"
            [ "$root" = "$from_tar" ] || vst3_so="$from_deb/${deb_programs[0]}"
            for e2e in described idle_passthrough; do
                bash "$here/../lv2/lv2_e2e.sh" "$e2e" "$root/Talvor.lv2" "$uri" "$host" "$vst3_so" "$tape" "$probe" ||
                    fail "$e2e with $root/Talvor.lv2"
            done
        done
        echo "PASS"
        ;;

    app)
        # The Standalone app, started by name through PATH (as a terminal starts it) and by its
        # desktop entry's command, from an unrelated folder under Xvfb, opens its window and keeps
        # running. JUCE starts the web view's helper from the app's own path, and a path it could
        # not resolve used to end the app with SIGPIPE.
        mkdir -p "$work/home" "$work/elsewhere"
        desktop_exec=$(sed -n 's/^Exec=//p' "$from_deb/usr/share/applications/talvor.desktop")
        [ "$desktop_exec" = /usr/bin/talvor ] || fail "the .deb's desktop entry starts '$desktop_exec'"
        runs=("$from_tar:talvor" "$from_deb/usr/bin:talvor" "/:$from_deb$desktop_exec")
        for run in "${runs[@]}"; do
            status=0
            (cd "$work/elsewhere" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" PATH="${run%%:*}:$PATH" \
                timeout 12 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "${run#*:}" > "$work/app.log" 2>&1) ||
                status=$?
            # 124: still running when the timeout ended it.
            [ "$status" = 124 ] || { cat "$work/app.log" >&2; fail "the app (${run#*:} from ${run%%:*}) ended with status $status"; }
        done
        echo "PASS"
        ;;

    lintian)
        # Neither errors nor warnings (exit 1 for those, 2 when lintian itself fails); the README
        # says why the informational tags left are left.
        status=0
        lintian --no-cfg --fail-on error,warning --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || status=$?
        cat "$work/lintian.txt"
        [ "$status" = 0 ] || fail "lintian exited with $status"
        echo "PASS"
        ;;

    *)
        fail "unknown case"
        ;;
esac
