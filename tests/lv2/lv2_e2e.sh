#!/usr/bin/env bash
# End-to-end checks of the built Talvor.lv2 in LV2 hosts we did not write: lilv's lv2ls and
# lv2info, and jalv (Debian's, console and GTK) on a private JACK server.
#
#   lv2_e2e.sh CASE BUNDLE URI TALVOR_HOST VST3_BINARY JACK_TAPE LV2_PROBE
#
# jalv plays the plug-in as a JACK client; talvor_jack_tape feeds it a sound file and MIDI and
# records it, aligned to the sample. talvor_host renders the same signals through the VST3 for
# comparison, writes the host states fed to jalv and compares the recordings. talvor_lv2_probe is
# a lilv client that reads the parameters from the plug-in's description and saves an instance's
# state with lilv's own state code, as an LV2 DAW saves a project (Debian's jalv has no command
# to save).
#
# Every case gets its own empty XDG_CONFIG_HOME (so the archive starts empty), its own JACK
# server and an LV2_PATH that holds only this bundle.
set -euo pipefail

case_name=$1
bundle=$(cd "$2" && pwd)
uri=$3
host=$4
vst3=$(cd "$(dirname "$5")/../.." && pwd)
tape=$6
probe=$7

work=$(mktemp -d)
jack_pid=""
jalv_pid=""
# Asks a process to end, then makes it.
end_process() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$1" 2>/dev/null || true
}
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -z "$jalv_pid" ] || end_process "$jalv_pid"
    [ -z "$jack_pid" ] || end_process "$jack_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($case_name): $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

for tool in "$host" "$tape" "$probe"; do
    [ -x "$tool" ] || fail "no $tool (build the test tools)"
done
[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle (build the Talvor_LV2 target)"
for tool in lv2ls lv2info jalv jalv.gtk3 jackd jack_wait xvfb-run xwininfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing (./talvor test installs it)"
done

mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/Talvor.lv2"
export LV2_PATH="$work/lv2"
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY TALVOR_SEED

. "$(dirname "${BASH_SOURCE[0]}")/../e2e/archive_helpers.sh"

# A "KEY: VALUE" line of talvor_host's comparison of two recordings, B against A:
#   compared KEY A B [--window FROM-TO]
compared() {
    local key=$1 a=$2 b=$3 prefix="" args=(--compare "$2" "$3")
    if [ "${4:-}" = --window ]; then
        args+=(--window "$5")
        prefix="window $5 "
    fi
    "$host" "${args[@]}" > "$work/compare.txt" || fail "talvor_host cannot compare $a and $b"
    sed -n "s/^$prefix$key: //p" "$work/compare.txt"
}

expect_identical() {
    local what=$1; shift
    [ "$(compared identical "$@")" = yes ] || fail "$what: not identical ($(tr '\n' ' ' < "$work/compare.txt"))"
}

expect_different() {
    local what=$1 rms; shift
    rms=$(compared "difference rms" "$@")
    awk -v r="$rms" 'BEGIN { exit !(r + 0 > 0.01) }' || fail "$what: difference rms $rms, expected above 0.01"
}

# A JACK server of this case's own: dummy driver, synchronous (each cycle waits for every client,
# so no cycle is lost on a busy machine), 512 frames at 48 kHz.
start_jack() {
    export JACK_DEFAULT_SERVER="talvor-lv2-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd -n "$JACK_DEFAULT_SERVER" -S -t 10000 --no-realtime -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
    jack_pid=$!
    timeout 20 jack_wait -w -t 15 > /dev/null 2>&1 || fail "the JACK server did not start"
}

# jalv (console) as JACK client "tv"; it runs until its input closes. ARGS go to jalv.
start_jalv() {
    local log=$1; shift
    rm -f "$work/jalv.in"
    mkfifo "$work/jalv.in"
    jalv -n tv -x "$@" < "$work/jalv.in" > "$work/$log" 2>&1 &
    jalv_pid=$!
    exec 3> "$work/jalv.in"
}

stop_jalv() {
    exec 3>&-
    local status=0
    wait "$jalv_pid" || status=$?
    jalv_pid=""
    [ "$status" = 0 ] || fail "jalv exited with status $status"
}

main_ports=tv:audio_in_1,tv:audio_in_2
all_inputs=tv:audio_in_1,tv:audio_in_2,tv:audio_in_3,tv:audio_in_4
outputs=tv:audio_out_1,tv:audio_out_2

# Plays WAVs (main, then sidechain) into the instance and records its output. ARGS go to the tape.
play_through() {
    "$tape" --output "$1" --record "$outputs" --timeout 60 "${@:2}" > "$work/tape.txt" 2>&1 ||
        { cat "$work/tape.txt" >&2; fail "the tape failed"; }
}

# An LV2 state holding the plug-in's tree from a saved VST3 state, as jalv -l loads it.
write_lv2_state() {
    local from=$1 dir=$2 text
    text=$("$host" --lv2-state-string "$from") || fail "cannot turn $from into an LV2 state string"
    mkdir -p "$dir"
    cat > "$dir/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$uri> ;
	state:state [
		<$uri:StateString> "$text"
	] .
EOF
}

# The state string in an LV2 state file (lilv writes a long one as a """long string"""), written
# to a file talvor_host --print-tree reads.
state_string_of() {
    tr -d '\n' < "$1" | sed -n "s|.*<$uri:StateString> *\"*\\([0-9][0-9]*\\.[A-Za-z0-9+.]*\\)\".*|\\1|p" > "$2"
    [ -s "$2" ] || fail "$1 holds no state string: $(head -c 600 "$1")"
}

# A host state with live mode on, from the VST3 (the same tree in both formats).
make_live_state() {
    XDG_CONFIG_HOME="$work/scratch" "$host" --plugin "$vst3" --state-property livePerformanceMode=true \
        --length 0.1 --fast --save-state "$work/live.bin" > "$work/host.log" || fail "cannot make a live-mode state"
    write_lv2_state "$work/live.bin" "$work/live-state"
}

case "$case_name" in
    described)
        # lilv finds exactly this plug-in and reads its ports and features.
        [ "$(lv2ls)" = "$uri" ] || fail "lv2ls lists '$(lv2ls)', expected $uri"
        lv2info "$uri" > "$work/info.txt" || fail "lv2info cannot describe $uri"
        grep -q "Name: *Talvor$" "$work/info.txt" || fail "the plug-in is not named Talvor"
        grep -q "Author: *Vonmir Audio$" "$work/info.txt" || fail "the author is not Vonmir Audio"
        grep -q "Author Email: *mailto:" "$work/info.txt" || fail "the author's email is not a mailto: address"
        grep -q "ui#X11UI" "$work/info.txt" || fail "no X11 UI is described"
        grep -q "ext/state#interface" "$work/info.txt" || fail "the plug-in does not offer LV2 state"

        # Ports: main stereo and sidechain stereo in, stereo out, an event input for MIDI and
        # parameter messages.
        port_symbols=$(sed -n 's/^[[:space:]]*Symbol:[[:space:]]*//p' "$work/info.txt" | tr '\n' ' ')
        for symbol in audio_in_1 audio_in_2 audio_in_3 audio_in_4 audio_out_1 audio_out_2 in out enabled; do
            [[ " $port_symbols" == *" $symbol "* ]] || fail "no port $symbol (ports: $port_symbols)"
        done
        [ "$(grep -c 'lv2core#AudioPort' "$work/info.txt")" = 6 ] || fail "expected six audio ports"
        awk '/Port 2:/,/Port 3:/' "$work/info.txt" | grep -q "Group:.*input_group_2" ||
            fail "ports 3 and 4 are not the second input group (the sidechain)"

        # Parameters as the plug-in declares them, against the VST3's names and the designed ranges.
        "$probe" describe "$uri" > "$work/described.txt" || fail "lilv cannot read the parameters"
        grep -qx "midi input: yes" "$work/described.txt" || fail "the event input does not take MIDI"
        "$host" --plugin "$vst3" --list-parameters > "$work/vst3-params.txt" || fail "the VST3 does not load"
        expected=(
            "fracture Fracture 0 1 0"
            "offer Offer 0 1 0"
            "erosionBypass Erosion Bypass 0 1 0"
            "erosionSolo Erosion Solo 0 1 0"
            "scatterBypass Scatter Bypass 0 1 0"
            "scatterSolo Scatter Solo 0 1 0"
            "veilBypass Veil Bypass 0 1 0"
            "veilSolo Veil Solo 0 1 0"
            "mirrorBypass Mirror Bypass 0 1 0"
            "mirrorSolo Mirror Solo 0 1 0"
            "mutePersistence Mute Persistence 0 1 1"
            "globalMix Global Mix 0 100 100"
            "fractureTiming Fracture Timing 0 5 0"
        )
        got=$(awk -F '\t' '$1 == "parameter" { print $2, $3, $4, $5, $6 }' "$work/described.txt" | sort)
        [ "$got" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
            fail "LV2 parameters differ from the design:"$'\n'"$got"
        while IFS=$'\t' read -r kind id name rest; do
            [ "$kind" = parameter ] || continue
            grep -qE "^ *[0-9]+  $name  " "$work/vst3-params.txt" || fail "the VST3 has no parameter named '$name'"
        done < "$work/described.txt"
        ;;

    idle_passthrough)
        # Nothing fractured: the output is the main input, bit for bit, whatever the sidechain holds.
        "$host" --plugin "$vst3" --sidechain stereo --length 2 --fast --write-input "$work/in.wav" \
            --write-sidechain "$work/side.wav" > "$work/host.log" || fail "talvor_host cannot write the signals"
        start_jack
        start_jalv jalv.log "$uri"
        play_through "$work/out.wav" --input "$work/in.wav" --input "$work/side.wav" --play "$all_inputs" --tail 0.2
        stop_jalv
        expect_identical "idle output against the input" "$work/in.wav" "$work/out.wav"
        [ "$(compared "compared frames" "$work/in.wav" "$work/out.wav")" = 96000 ] || fail "the output is shorter than the input"
        ;;

    seeded_fracture_repeats)
        # Live mode comes on through the state jalv loads; note 36 fractures at 0.5 s. The sidechain
        # carries the built-in pulses (Mirror's key). The same seed renders the same samples, in
        # jalv and in the VST3.
        make_live_state
        XDG_CONFIG_HOME="$work/vst3-machine" "$host" --plugin "$vst3" --seed 7 --sidechain stereo \
            --state-property livePerformanceMode=true --note 36@0.5 --length 3 --fast \
            --write-input "$work/in.wav" --write-sidechain "$work/side.wav" --output "$work/vst3.wav" \
            > "$work/host.log" || fail "the VST3 render failed"
        start_jack
        for run in 1 2; do
            export XDG_CONFIG_HOME="$work/machine-$run"
            export TALVOR_SEED=7
            start_jalv "jalv-$run.log" -l "$work/live-state"
            unset TALVOR_SEED
            play_through "$work/out-$run.wav" --input "$work/in.wav" --input "$work/side.wav" --play "$all_inputs" \
                --midi-to tv:in --note 36@0.5 --tail 0.5
            stop_jalv
        done
        expect_identical "before the note" "$work/in.wav" "$work/out-1.wav" --window 0-0.49
        expect_different "after the note" "$work/in.wav" "$work/out-1.wav" --window 0.6-3
        expect_identical "the second run with the same seed" "$work/out-1.wav" "$work/out-2.wav"
        # The VST3 render's last block is short (3 s is not a whole number of 512-sample blocks),
        # which changes the smoothing in it; up to there the formats agree to the sample.
        expect_identical "the VST3 render with the same seed" "$work/vst3.wav" "$work/out-1.wav" --window 0-2.98
        ;;

    state_restores_on_fresh_machine)
        # Machine A: two jalv sessions keep a remnant each (live mode, note 36 fractures, note 37
        # offers; seeds whose verdicts preserve). An LV2 instance's saved state then carries the
        # archive to machine B, where jalv restores it.
        make_live_state
        "$host" --plugin "$vst3" --length 4.2 --fast --write-input "$work/in.wav" > "$work/host.log" &&
            "$host" --plugin "$vst3" --length 0.5 --fast --write-input "$work/short.wav" >> "$work/host.log" ||
            fail "talvor_host cannot write the inputs"
        start_jack
        export XDG_CONFIG_HOME="$work/machine-a"
        for seed in 4 5; do
            export TALVOR_SEED=$seed
            start_jalv "jalv-$seed.log" -l "$work/live-state"
            unset TALVOR_SEED
            play_through "$work/out-$seed.wav" --input "$work/in.wav" --play "$main_ports" \
                --midi-to tv:in --note 36@0.2 --note 37@0.6 --tail 0.3
            stop_jalv
            expect_different "the preserved fracture (seed $seed)" "$work/in.wav" "$work/out-$seed.wav" --window 3.5-4.2
        done
        remnant_elements "$(archive_of "$XDG_CONFIG_HOME")" > "$work/a-remnants"
        [ "$(wc -l < "$work/a-remnants")" = 2 ] || fail "machine A's archive does not hold two remnants"

        "$probe" save-state "$uri" "$work/project" > "$work/probe.log" || fail "lilv cannot save the state"
        state_string_of "$work/project/state.ttl" "$work/project-state.txt"
        "$host" --print-tree "$work/project-state.txt" > "$work/project-state.xml" || fail "the saved state is no ValueTree"
        grep -q "^<TalvorState" "$work/project-state.xml" || fail "the saved state is not a TalvorState tree"
        remnant_elements "$work/project-state.txt" > "$work/state-remnants"
        cmp -s "$work/a-remnants" "$work/state-remnants" || fail "the saved state does not hold machine A's remnants"

        export XDG_CONFIG_HOME="$work/machine-b"
        start_jalv jalv-b.log -l "$work/project"
        play_through "$work/out-b.wav" --input "$work/short.wav" --play "$main_ports"
        stop_jalv
        [ -f "$(archive_of "$XDG_CONFIG_HOME")" ] || fail "restoring the state wrote no archive on machine B"
        remnant_elements "$(archive_of "$XDG_CONFIG_HOME")" > "$work/b-remnants"
        cmp -s "$work/a-remnants" "$work/b-remnants" ||
            fail "machine B's archive does not hold machine A's remnants in the same order"
        ;;

    ui_and_parameter_messages)
        # jalv.gtk3 embeds the plug-in's X11 UI and sends parameters as patch:Set messages: the
        # editor window opens at its size, and a fracture set from the host changes the sound.
        "$host" --plugin "$vst3" --length 2 --fast --write-input "$work/in.wav" > "$work/host.log" ||
            fail "talvor_host cannot write the input"
        start_jack
        cat > "$work/gui.sh" <<'EOF'
#!/usr/bin/env bash
# Runs jalv.gtk3 with the plug-in's UI, waits for the tape, then lists the windows and closes jalv.
jalv.gtk3 -n tv -x -c talvor_fracture=1 "$1" > "$2/jalv-gtk.log" 2>&1 &
pid=$!
while [ ! -f "$2/tape.done" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
xwininfo -root -tree > "$2/windows.txt" 2>&1
kill -INT "$pid" 2>/dev/null || true
wait "$pid"
echo "jalv.gtk3 status $?" > "$2/gui.status"
EOF
        xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash "$work/gui.sh" "$uri" "$work" &
        gui_pid=$!
        play_through "$work/out.wav" --input "$work/in.wav" --play "$main_ports" --tail 0.2 ||
            { touch "$work/tape.done"; wait "$gui_pid" || true; fail "the tape failed"; }
        touch "$work/tape.done"
        wait "$gui_pid" || fail "the display session failed"
        grep -q "status 0" "$work/gui.status" || fail "jalv.gtk3 did not exit cleanly ($(cat "$work/gui.status"))"
        grep -q "1000x420+" "$work/windows.txt" || fail "no 1000x420 editor window in jalv.gtk3"
        expect_different "the fracture sent as a parameter message" "$work/in.wav" "$work/out.wav"
        ;;

    *)
        fail "unknown case"
        ;;
esac

echo "PASS ($case_name)"
