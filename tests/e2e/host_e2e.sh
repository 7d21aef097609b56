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

. "$(dirname "${BASH_SOURCE[0]}")/archive_helpers.sh"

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

# Whether the plug-in reported "NAME = VALUE" to the host between FROM and TO seconds.
reported() {
    awk -v change="plug-in set: $1 at " -v from="$2" -v to="$3" '
        index($0, change) == 1 { t = substr($0, length(change) + 1) + 0; if (t >= from && t <= to) found = 1 }
        END { exit !found }' "$work/out.txt"
}

# Seeds whose first fracture and offer the keeper preserves or loses (a fresh instance has
# keeper bias 0: even odds).
seed_preserved=4
seed_preserved_too=5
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

    state_holds_preserved_remnant)
        render --seed "$seed_preserved" "${offer[@]}" --save-state "$work/state.bin"
        expect "window 3.5-4.2 identical" no
        "$host" --print-tree "$work/state.bin" > "$work/state.xml" || fail "the state holds no ValueTree"
        grep -q "^<TalvorState" "$work/state.xml" || fail "the state is not a TalvorState tree"
        remnant_elements "$work/state.bin" > "$work/state-remnants"
        remnant_elements "$(archive_of "$XDG_CONFIG_HOME")" > "$work/archive-remnants"
        [ "$(wc -l < "$work/state-remnants")" = 1 ] || fail "the state does not hold one remnant"
        cmp -s "$work/state-remnants" "$work/archive-remnants" || fail "the state's remnant differs from the archive's"
        ;;

    state_restores_on_fresh_machine)
        # One machine keeps two remnants and moves the mix, a bypass and mute persistence; the
        # second render's state carries all of it and the whole archive.
        render --seed "$seed_preserved" "${offer[@]}"
        render --seed "$seed_preserved_too" "${offer[@]}" --set globalMix=50@3.6 --set erosionBypass=1@3.6 \
            --set mutePersistence=0@3.6 --save-state "$work/state.bin"
        first_machine=$XDG_CONFIG_HOME
        [ "$(remnants_in "$(archive_of "$first_machine")")" = 2 ] || fail "the first machine does not hold two remnants"

        # A fresh instance on a machine with an empty archive restores the state.
        export XDG_CONFIG_HOME="$work/other-machine"
        render --load-state "$work/state.bin" --length 0.5 --fast --save-state "$work/resaved.bin"
        [ -f "$(archive_of "$XDG_CONFIG_HOME")" ] || fail "restoring the state wrote no archive file"
        remnant_elements "$(archive_of "$first_machine")" > "$work/first-remnants"
        remnant_elements "$(archive_of "$XDG_CONFIG_HOME")" > "$work/restored-remnants"
        cmp -s "$work/first-remnants" "$work/restored-remnants" \
            || fail "the restored archive does not hold the same remnants in the same order"

        # The host sees the restored parameters, and the restored state saves back byte for byte.
        for line in "Global Mix = 0.5000 (50)" "Erosion Bypass = 1.0000 (On)" "Mute Persistence = 0.0000 (Off)"; do
            grep -qxF "parameter at end: $line" "$work/out.txt" || fail "the host does not see $line after the restore"
        done
        cmp -s "$work/state.bin" "$work/resaved.bin" || fail "the restored state saves back differently"
        ;;

    live_midi_fracture_solo_and_mix)
        # Live mode comes on through the host state; default mappings: note 36 fractures, note 48
        # holds the Erosion solo, controller 1 sets the global mix.
        render --seed 7 --state-property livePerformanceMode=true --note 36@0.5 --note 48@1.0-1.5 \
            --cc 1=64@1.7 --length 2 --window 0-0.49
        expect "window 0-0.49 identical" yes
        expect identical no
        reported "Erosion Solo = 1.0000 (On)" 0.95 1.2 || fail "note 48 did not solo Erosion"
        reported "Erosion Solo = 0.0000 (Off)" 1.45 1.7 || fail "releasing note 48 did not end the solo"
        reported "Global Mix = 0.5000 (50)" 1.65 1.9 || fail "controller 1 at 64 did not set the mix to 50"
        ;;

    fracture_on_the_grid)
        # Fracture Timing: a press in the block holding 0.5 s (render sample 24,000) waits for the
        # song's next grid point and the sound changes on that point's own sample, whatever the
        # block size. At 120 BPM and 48 kHz a beat is 24,000 samples; bars of 4/4 from beat 0.
        for block in 64 512 1024 997; do
            for grid in "1/16:6000" "1/8:12000" "1/4:24000" "1/2:48000" "1 Bar:96000"; do
                for start in 0 1.37; do
                    every=${grid##*:}
                    song_start=$(awk -v b="$start" 'BEGIN { printf "%d", b * 24000 + 0.5 }')
                    press_block=$(( 24000 / block * block ))
                    expected=$(( (song_start + press_block + every - 1) / every * every - song_start ))
                    length=$(awk -v s="$expected" 'BEGIN { printf "%.4f", (s + 4096) / 48000 }')
                    render --fast --seed 7 --block "$block" --start-beat "$start" --length "$length" \
                        --set "fractureTiming=${grid%%:*}@0" --set fracture=1@0.5 --set fracture=0@0.6 >/dev/null
                    got=$(value "first changed sample")
                    echo "block $block, ${grid%%:*}, song start beat $start: first changed sample $got (expected $expected)"
                    [ "$got" = "$expected" ] || fail "block $block, ${grid%%:*}, start $start: first changed sample $got, expected $expected"
                done
            done
        done
        # Seeded renders repeat bit for bit; with the transport stopped the press acts at its block.
        quarter=(--fast --seed 7 --length 0.7 --set "fractureTiming=1/4@0" --set fracture=1@0.5 --set fracture=0@0.6)
        render "${quarter[@]}" --output "$work/a.wav" >/dev/null
        render "${quarter[@]}" --output "$work/b.wav" >/dev/null
        cmp -s "$work/a.wav" "$work/b.wav" || fail "two seeded renders on the grid differ"
        render "${quarter[@]}" --stopped
        expect "first changed sample" 23552
        ;;

    locked_engine_through_fractures)
        # An Erosion lock from the project state holds through 20 fractures; the remnant the
        # keeper preserves after them stores the locked values. The seed is the first whose
        # offer is preserved.
        locked="0,61,0,0,17,33,55,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"
        presses=()
        for n in $(seq 0 19); do
            presses+=(--set "fracture=1@$(awk -v n="$n" 'BEGIN { printf "%.2f", 0.1 + 0.1 * n }')"
                      --set "fracture=0@$(awk -v n="$n" 'BEGIN { printf "%.2f", 0.15 + 0.1 * n }')")
        done
        for seed in $(seq 1 30); do
            rm -rf "$XDG_CONFIG_HOME"
            render --fast --seed "$seed" --length 2.4 --wait 3 --state-property engineLocks=1,0,0,0 \
                --state-property "lockedSettings=$locked" "${presses[@]}" --set offer=1@2.2 --set offer=0@2.3 \
                --save-state "$work/state.bin" >/dev/null
            archive=$(archive_of "$XDG_CONFIG_HOME")
            [ -f "$archive" ] && [ "$(remnants_in "$archive")" = 1 ] || continue
            "$host" --print-tree "$archive" > "$work/tree.xml"
            for pair in erosion_drive=17 erosion_tone=33 erosion_mix=55; do
                grep -q " ${pair%%=*}=\"${pair##*=}\.0*\"\| ${pair%%=*}=\"${pair##*=}\"" "$work/tree.xml" \
                    || fail "seed $seed: the preserved remnant does not hold ${pair} ($(grep -o '<Remnant [^>]*' "$work/tree.xml"))"
            done
            "$host" --print-tree "$work/state.bin" | grep -q 'engineLocks="1,0,0,0"' || fail "the saved project lost the lock"
            echo "seed $seed: the preserved remnant holds the locked Erosion settings"
            found=$seed
            break
        done
        [ -n "${found:-}" ] || fail "no seed from 1 to 30 preserved the offer"
        ;;

    *)
        fail "unknown case"
        ;;
esac

echo "PASS ($case_name)"
