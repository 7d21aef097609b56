#!/usr/bin/env bash
# End-to-end checks of the built Talvor.vst3, played through talvor_host as a VST3 host plays it.
#
#   host_e2e.sh CASE TALVOR_HOST PLUGIN_BINARY
#
# PLUGIN_BINARY is the .so inside the bundle (what CMake knows); the bundle is two folders up.
# Every case gets its own empty XDG_CONFIG_HOME, so the archive starts empty, and runs without a
# display, as hosts scan and render.
set -euo pipefail

case_name=$1
host=$2
bundle=$(cd "$(dirname "$3")/../.." && pwd)

[ -x "$host" ] || { echo "FAIL: no talvor_host at $host (build the talvor_host target)"; exit 1; }
[ -d "$bundle" ] || { echo "FAIL: no bundle at $bundle (build the Talvor_VST3 target)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY TALVOR_SEED

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

archive_of() { echo "$1/Vonmir Audio/Talvor/TalvorArchive.talvor"; }

# Renders through the plug-in; the summary goes to $work/out.txt and to the log.
render() {
    "$host" --plugin "$bundle" "$@" > "$work/out.txt" || fail "talvor_host exited with $? for: $*"
    cat "$work/out.txt"
}

# The value of a summary line "KEY: VALUE".
value() {
    awk -v key="$1: " 'index($0, key) == 1 { print substr($0, length(key) + 1); found = 1; exit }
                       END { exit !found }' "$work/out.txt" || fail "the summary has no line '$1'"
}

expect() {
    local got
    got=$(value "$1")
    [ "$got" = "$2" ] || fail "$1: expected '$2', got '$got'"
}

expect_above() {
    local got
    got=$(value "$1")
    awk -v got="$got" -v limit="$2" 'BEGIN { exit !(got + 0 > limit + 0) }' || fail "$1: expected above $2, got '$got'"
}

# Number of remnants in a ValueTree stream file (an archive file or a saved state).
remnants_in() {
    "$host" --print-tree "$1" > "$work/tree.xml" || fail "cannot read $1 as a ValueTree"
    grep -c "<Remnant" "$work/tree.xml" || true
}

# Seeds whose first fracture and offer the keeper preserves or loses (a fresh instance has
# keeper bias 0: even odds).
seed_preserved=4
seed_lost=1

# A fracture pulse at 0.5 s; the block holding 0.5 s starts at 0.491 s (512 samples at 48 kHz).
fracture=(--set fracture=1@0.5 --set fracture=0@0.6)
# Fracture at 0.2 s, offer at 0.6 s (its block starts at 0.597 s): dry while the keeper
# considers, the verdict 2.6 s later, near 3.2 s.
offer=(--set fracture=1@0.2 --set fracture=0@0.3 --set offer=1@0.6 --set offer=0@0.7 --length 4.2
       --window 0.7-3.1 --window 3.5-4.2)

case "$case_name" in
    idle_passthrough)
        # Nothing fractured: the input passes through the VST3 layer bit for bit, paced (stereo,
        # with a sidechain) and offline (mono).
        render --length 2 --sidechain stereo
        expect identical yes
        render --length 2 --layout mono --fast
        expect identical yes
        ;;

    fracture_changes_sound)
        render --seed 7 "${fracture[@]}" --length 2 --window 0-0.49
        expect "window 0-0.49 identical" yes
        expect identical no
        expect_above "difference rms" 0.005
        expect "non-finite output samples" 0
        ;;

    seeded_render_repeats)
        # TALVOR_SEED makes a render repeatable, paced or not; another seed draws another result.
        render --seed 7 "${fracture[@]}" --length 2 --output "$work/a.wav"
        render --seed 7 "${fracture[@]}" --length 2 --output "$work/b.wav" --fast
        cmp -s "$work/a.wav" "$work/b.wav" || fail "two renders with seed 7 differ"
        render --seed 8 "${fracture[@]}" --length 2 --output "$work/c.wav" --fast
        ! cmp -s "$work/a.wav" "$work/c.wav" || fail "renders with seeds 7 and 8 are the same"
        ;;

    offer_verdict_preserved)
        render --seed "$seed_preserved" "${offer[@]}"
        expect "window 0.7-3.1 identical" yes
        # The preserved result sounds again after the verdict.
        expect "window 3.5-4.2 identical" no
        expect_above "window 3.5-4.2 difference rms" 0.001
        [ -f "$(archive_of "$XDG_CONFIG_HOME")" ] || fail "no archive file after a preserved verdict"
        [ "$(remnants_in "$(archive_of "$XDG_CONFIG_HOME")")" = 1 ] || fail "the archive file does not hold one remnant"
        ;;

    offer_verdict_lost)
        render --seed "$seed_lost" "${offer[@]}"
        expect "window 0.7-3.1 identical" yes
        # A lost result leaves the input untouched.
        expect "window 3.5-4.2 identical" yes
        archive=$(archive_of "$XDG_CONFIG_HOME")
        if [ -f "$archive" ]; then
            [ "$(remnants_in "$archive")" = 0 ] || fail "the archive holds a remnant after a lost verdict"
        fi
        ;;

    layouts)
        # Mono and stereo main buses, each without, with a mono and with a stereo sidechain.
        for main in mono stereo; do
            for side in none mono stereo; do
                render --fast --seed 7 --layout "$main" --sidechain "$side" "${fracture[@]}" --length 1.5 \
                    --window 0-0.49
                expected_side=$side
                [ "$side" = none ] && expected_side=disabled
                expect layout "$main in, $main out, sidechain $expected_side"
                expect "window 0-0.49 identical" yes
                expect identical no
                expect "non-finite output samples" 0
            done
        done
        ;;

    live_midi_ignored_when_off)
        # Live performance mode is off in a new instance: mapped notes and controllers do nothing.
        render --note 36@0.5 --note 48@1.0-1.5 --cc 1=0@0.8 --length 2 --fast
        expect identical yes
        ;;

    *)
        fail "unknown case"
        ;;
esac

echo "PASS ($case_name)"
