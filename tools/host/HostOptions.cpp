/*
 * Turns the host tool's command-line arguments into a HostOptions and returns an empty text on
 * success. On the first error it returns that error and stops, leaving the options partly filled.
 * Small validators check numbers, integers, the NAME=VALUE and TEXT@TIME forms, and MIDI bytes.
 * Raw --midi events are parsed as they come. The --note and --cc texts are collected and become
 * events only after every argument is read, so they use the final --channel. Parameter and MIDI
 * events are then sorted by time, and --plugin is demanded unless a mode that needs none was
 * chosen; hostUsage holds the help text for the same options.
 */
#include "HostOptions.h"

#include <algorithm>

namespace talvor::host
{
namespace
{
// Accepts text made only of digits, '.', '+', '-', 'e' and 'E' that holds at least one digit. The
// value itself is read later with getDoubleValue.
bool isNumber (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("0123456789.-+eE") && t.containsAnyOf ("0123456789");
}

// Leading minus signs are stripped before the digit test, so negative integers such as -3 pass.
// Range checks are left to the callers.
bool isInteger (const juce::String& text)
{
    const auto t = text.trim().trimCharactersAtStart ("-");
    return t.isNotEmpty() && t.containsOnly ("0123456789");
}

// "LEFT@TIME": the part before the last '@' and the time after it.
juce::String splitTime (const juce::String& text, juce::String& left, double& seconds)
{
    const int at = text.lastIndexOfChar ('@');
    if (at < 0)
        return "'" + text + "' has no @TIME";

    left = text.substring (0, at).trim();
    const auto time = text.substring (at + 1).trim();
    if (! isNumber (time) || time.getDoubleValue() < 0.0)
        return "'" + time + "' is not a time in seconds";

    seconds = time.getDoubleValue();
    return {};
}

// "NAME=VALUE" with a non-empty name.
bool splitAssignment (const juce::String& text, juce::String& name, juce::String& value)
{
    // eq <= 0 rejects both a missing '=' and an empty name before it. The value may be empty and
    // is checked by callers.
    const int eq = text.indexOfChar ('=');
    if (eq <= 0)
        return false;
    name = text.substring (0, eq).trim();
    value = text.substring (eq + 1).trim();
    return name.isNotEmpty();
}

// Used for note numbers, velocities, controller numbers, controller values and channels, each with
// its own inclusive range.
juce::String parseMidiByte (const juce::String& text, int low, int high, int& value)
{
    if (! isInteger (text) || text.getIntValue() < low || text.getIntValue() > high)
        return "'" + text + "' is not a number from " + juce::String (low) + " to " + juce::String (high);
    value = text.getIntValue();
    return {};
}

// Parses NOTE[:VEL]@ON[-OFF] into a note-on and a note-off on the given channel. 60:90@1-1.5 gives
// note 60 at velocity 90, on at 1 s and off at 1.5 s. 60@2 gives velocity 100 and an off at 2.1 s.
juce::String parseNote (const juce::String& text, int channel, std::vector<MidiEvent>& events)
{
    const int at = text.lastIndexOfChar ('@');
    if (at < 0)
        return "--note '" + text + "' has no @TIME";

    auto noteText = text.substring (0, at);
    auto timeText = text.substring (at + 1);

    int note = 0, velocity = 100;
    if (noteText.containsChar (':'))
    {
        // Velocity starts at 1, since a MIDI note-on with velocity 0 acts as a note-off.
        if (auto error = parseMidiByte (noteText.fromFirstOccurrenceOf (":", false, false), 1, 127, velocity);
            error.isNotEmpty())
            return "--note velocity " + error;
        noteText = noteText.upToFirstOccurrenceOf (":", false, false);
    }
    if (auto error = parseMidiByte (noteText, 0, 127, note); error.isNotEmpty())
        return "--note " + error;

    // A time without '-' leaves offText empty, which selects the 0.1 s default below.
    const auto onText = timeText.upToFirstOccurrenceOf ("-", false, false);
    const auto offText = timeText.containsChar ('-') ? timeText.fromFirstOccurrenceOf ("-", false, false)
                                                     : juce::String();
    if (! isNumber (onText) || (offText.isNotEmpty() && ! isNumber (offText)))
        return "--note '" + timeText + "' is not ON or ON-OFF in seconds";

    const double on = onText.getDoubleValue();
    const double off = offText.isNotEmpty() ? offText.getDoubleValue() : on + 0.1;
    if (on < 0.0 || off < on)
        return "--note '" + timeText + "': times must be positive and OFF after ON";

    // The note-off gets no velocity argument, so juce::MidiMessage::noteOff uses its own default.
    events.push_back ({ juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), on });
    events.push_back ({ juce::MidiMessage::noteOff (channel, note), off });
    return {};
}

// Parses the comma-separated hex bytes before @TIME into one message. D0,40@1 gives a two-byte
// message at 1 s.
juce::String parseRawMidi (const juce::String& text, std::vector<MidiEvent>& events)
{
    juce::String bytesText;
    double seconds = 0.0;
    if (auto error = splitTime (text, bytesText, seconds); error.isNotEmpty())
        return "--midi " + error;

    juce::StringArray tokens;
    tokens.addTokens (bytesText, ",", {});
    if (tokens.isEmpty() || tokens.size() > 3)
        return "--midi needs one to three hex bytes";

    // The array is zero-filled, and only tokens.size() of its bytes go into the message.
    juce::uint8 bytes[3] {};
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto token = tokens[i].trim();
        if (token.isEmpty() || token.length() > 2 || ! token.containsOnly ("0123456789abcdefABCDEF"))
            return "--midi '" + token + "' is not a hex byte";
        bytes[i] = (juce::uint8) token.getHexValue32();
    }
    // The first byte must have its top bit set, as MIDI status bytes do.
    if ((bytes[0] & 0x80) == 0)
        return "--midi must start with a status byte (80 to FF)";

    events.push_back ({ juce::MidiMessage (bytes, tokens.size()), seconds });
    return {};
}
} // namespace

// Arguments are read left to right, and an option's value is taken from the next argument. A later
// repeat of an option overwrites the earlier one. The exceptions are --window, --set,
// --state-property, --note, --cc and --midi, which accumulate.
juce::String parseHostOptions (const juce::StringArray& args, HostOptions& o)
{
    // --note and --cc take the channel given before or after them; resolve it at the end.
    juce::StringArray notes, controllers;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // --help ends parsing at once, so the arguments after it are not checked and no --plugin
        // is demanded.
        if (arg == "--help" || arg == "-h")
        {
            o.showHelp = true;
            return {};
        }
        if (arg == "--list-parameters") { o.listParameters = true; continue; }
        if (arg == "--print-state") { o.printState = true; continue; }
        if (arg == "--fast") { o.fast = true; continue; }
        if (arg == "--stopped") { o.stopped = true; continue; }
        if (arg == "--compare")
        {
            // Both file names must follow. Relative names resolve against the current directory,
            // as for every file option below.
            if (i + 2 >= args.size())
                return "--compare needs two sound files";
            o.compareFiles = { juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1]),
                               juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 2]) };
            i += 2;
            continue;
        }

        static const juce::StringArray valued { "--plugin", "--print-tree", "--lv2-state-string", "--input", "--sidechain-input",
                                                "--output", "--write-input", "--write-sidechain", "--load-state", "--save-state", "--layout",
                                                "--sidechain", "--length", "--rate", "--tempo", "--start-beat", "--wait",
                                                "--block", "--channel", "--seed", "--window", "--set",
                                                "--state-property", "--note", "--cc", "--midi" };
        // Anything that is neither a flag nor an option taking a value is an error. A text without
        // a leading '-' is reported as a stray argument.
        if (! valued.contains (arg))
            return arg.startsWith ("-") ? "unknown option " + arg : "unexpected argument '" + arg + "'";
        if (i + 1 >= args.size())
            return arg + " needs a value";

        // The value is consumed even when it starts with '-', so --seed -5 reads -5 as the seed.
        const auto value = args[++i];
        auto file = [&value] { return juce::File::getCurrentWorkingDirectory().getChildFile (value); };

        if (arg == "--plugin") o.plugin = file();
        else if (arg == "--print-tree") o.printTreeFile = file();
        else if (arg == "--lv2-state-string") o.lv2StateFile = file();
        else if (arg == "--input") o.input = file();
        else if (arg == "--sidechain-input") o.sidechainInput = file();
        else if (arg == "--output") o.output = file();
        else if (arg == "--write-input") o.writeInput = file();
        else if (arg == "--write-sidechain") o.writeSidechain = file();
        else if (arg == "--load-state") o.loadState = file();
        else if (arg == "--save-state") o.saveState = file();
        else if (arg == "--layout")
        {
            if (value != "mono" && value != "stereo")
                return "--layout is mono or stereo";
            o.mainChannels = value == "mono" ? 1 : 2;
        }
        else if (arg == "--sidechain")
        {
            if (value != "none" && value != "mono" && value != "stereo")
                return "--sidechain is none, mono or stereo";
            o.sidechainChannels = value == "none" ? 0 : (value == "mono" ? 1 : 2);
        }
        else if (arg == "--length" || arg == "--rate" || arg == "--tempo" || arg == "--wait")
        {
            // Negative numbers fail here. After that, --length and --wait accept 0, while --rate
            // and --tempo must be above 0, so --rate 0 is refused by the branch below.
            if (! isNumber (value) || value.getDoubleValue() < 0.0)
                return arg + " needs a positive number";
            const double number = value.getDoubleValue();
            if (arg == "--length") o.length = number;
            else if (arg == "--wait") o.waitSeconds = number;
            else if (number <= 0.0) return arg + " needs a positive number";
            else if (arg == "--rate") o.sampleRate = number;
            else o.tempo = number;
        }
        else if (arg == "--start-beat")
        {
            if (! isNumber (value) || value.getDoubleValue() < 0.0 || value.getDoubleValue() > 1.0e6)
                return "--start-beat needs a beat position from 0 to 1000000";
            o.startBeat = value.getDoubleValue();
        }
        else if (arg == "--block")
        {
            if (! isInteger (value) || value.getIntValue() < 1 || value.getIntValue() > 65536)
                return "--block needs a number of samples from 1 to 65536";
            o.blockSize = value.getIntValue();
        }
        else if (arg == "--channel")
        {
            // The channel is written straight into o.midiChannel. Notes and controllers are built
            // later, so the last --channel applies to all of them wherever it stands.
            if (auto error = parseMidiByte (value, 1, 16, o.midiChannel); error.isNotEmpty())
                return "--channel " + error;
        }
        else if (arg == "--seed")
        {
            if (! isInteger (value))
                return "--seed needs an integer";
            // The seed is kept as trimmed text rather than as a number.
            o.seed = value.trim();
        }
        else if (arg == "--window")
        {
            // The split is at the first '-', so 0.5-1.25 gives 0.5 to 1.25. A negative FROM leaves
            // an empty first part and is refused, and TO must exceed FROM.
            const auto from = value.upToFirstOccurrenceOf ("-", false, false);
            const auto to = value.fromFirstOccurrenceOf ("-", false, false);
            if (! isNumber (from) || ! isNumber (to) || to.getDoubleValue() <= from.getDoubleValue())
                return "--window needs FROM-TO in seconds, FROM before TO";
            // The trimmed original text is stored alongside the two times.
            o.windows.push_back ({ value.trim(), from.getDoubleValue(), to.getDoubleValue() });
        }
        else if (arg == "--set")
        {
            ParameterEvent event;
            juce::String assignment;
            if (auto error = splitTime (value, assignment, event.seconds); error.isNotEmpty())
                return "--set " + error;
            if (! splitAssignment (assignment, event.parameter, event.value) || event.value.isEmpty())
                return "--set needs ID=VALUE@TIME";
            o.parameterEvents.push_back (event);
        }
        else if (arg == "--state-property")
        {
            juce::String name, propertyValue;
            if (! splitAssignment (value, name, propertyValue))
                return "--state-property needs NAME=VALUE";
            o.stateProperties.emplace_back (name, propertyValue);
        }
        else if (arg == "--note") notes.add (value);
        else if (arg == "--cc") controllers.add (value);
        else if (arg == "--midi")
        {
            if (auto error = parseRawMidi (value, o.midiEvents); error.isNotEmpty())
                return error;
        }
    }

    // Notes become events only now, using the final midiChannel, and are appended after every raw
    // --midi event.
    for (const auto& note : notes)
        if (auto error = parseNote (note, o.midiChannel, o.midiEvents); error.isNotEmpty())
            return error;

    for (const auto& cc : controllers)
    {
        juce::String assignment, number, ccValue;
        double seconds = 0.0;
        if (auto error = splitTime (cc, assignment, seconds); error.isNotEmpty())
            return "--cc " + error;
        int controller = 0, v = 0;
        if (! splitAssignment (assignment, number, ccValue))
            return "--cc needs NUMBER=VALUE@TIME";
        if (auto error = parseMidiByte (number, 0, 127, controller); error.isNotEmpty())
            return "--cc " + error;
        if (auto error = parseMidiByte (ccValue, 0, 127, v); error.isNotEmpty())
            return "--cc " + error;
        o.midiEvents.push_back ({ juce::MidiMessage::controllerEvent (o.midiChannel, controller, v), seconds });
    }

    auto byTime = [] (const auto& a, const auto& b) { return a.seconds < b.seconds; };
    // Stable sorts keep the command-line order of events with equal times. For MIDI, that order is
    // raw --midi first, then notes, then controllers, as they were appended.
    std::stable_sort (o.parameterEvents.begin(), o.parameterEvents.end(), byTime);
    std::stable_sort (o.midiEvents.begin(), o.midiEvents.end(), byTime);

    // Only --print-tree, --lv2-state-string and --compare work without a plug-in; every other run
    // needs --plugin.
    if (o.printTreeFile == juce::File() && o.lv2StateFile == juce::File() && o.compareFiles.empty()
        && o.plugin == juce::File())
        return "--plugin is needed (the .vst3 bundle to load)";

    return {};
}

// The usage text, which covers every option parseHostOptions accepts.
juce::String hostUsage()
{
    return R"(talvor_host: plays audio through a VST3 plug-in as a host would, and reports what changed.

usage: talvor_host --plugin BUNDLE.vst3 [options]
       talvor_host --print-tree FILE
       talvor_host --lv2-state-string FILE
       talvor_host --compare A.wav B.wav [--window FROM-TO ...]

Plug-in and buses
  --plugin PATH             the .vst3 bundle to load
  --layout mono|stereo      main input and output (default stereo)
  --sidechain none|mono|stereo
                            the second input bus (default none: disabled)
  --sidechain-input FILE    WAV for the sidechain (default: built-in pulses)
  --list-parameters         print the plug-in's parameters and stop

Signal and time
  --input FILE              WAV or AIFF input (default: the built-in test signal, tones,
                            noise and bursts from fixed seeds)
  --length SECONDS          render length (default: the input's, 3 for the test signal);
                            a longer render pads the input with silence
  --rate HZ                 sample rate of the test signal (default 48000)
  --block SAMPLES           block size (default 512)
  --tempo BPM               play-head tempo (default 120), playing from beat 0
  --start-beat BEAT         the song position of the render's first sample, in quarter notes
                            (default 0; bars of 4/4 start at multiples of 4)
  --stopped                 the transport stands still (the play head still gives its tempo)
  --fast                    render as fast as possible, telling the plug-in it runs offline.
                            Without it blocks are paced against the wall clock, so that the
                            plug-in's own timers (a verdict 2.6 s after an offer) fall where
                            they would in a host
  --wait SECONDS            keep the message loop running this long after the last block,
                            before the state is saved

Events (TIME in seconds from the start of the render)
  --set ID=VALUE@TIME       set a host parameter. ID is the plug-in's parameter ID or display
                            name, VALUE the parameter's text form (1, 0, on, off, 50). It
                            takes effect at the start of the block that holds TIME
  --note NOTE[:VEL]@ON[-OFF]
                            note-on (velocity 100) and its note-off (default 0.1 s later)
  --cc NUMBER=VALUE@TIME    controller change
  --midi BYTES@TIME         any MIDI message as hex bytes, e.g. D0,40 (channel pressure)
  --channel N               MIDI channel of --note and --cc (default 1)

State (the plug-in's own bytes, as a VST3 host keeps them in a project)
  --load-state FILE         restore this state before rendering
  --state-property NAME=VALUE
                            before rendering, set a property of the plug-in's state tree
                            (integers, decimals and true/false keep their type) and restore it
  --save-state FILE         save the state after rendering
  --print-state             print the state after rendering as XML, when it is a ValueTree
  --print-tree FILE         print a ValueTree stream file (saved state, archive) as XML; the
                            file may also hold it as JUCE's base64 text (an LV2 state string)
  --lv2-state-string FILE   print the plug-in's tree in a saved state as an LV2 host keeps it
                            (JUCE's base64 text), without the private data JUCE's VST3
                            wrapper appends to a VST3 state

Output
  --output FILE             write the output as a 32-bit float WAV
  --write-input FILE        write the main input as played (after fitting to the layout and
                            length) as a 32-bit float WAV, to feed another host the same samples
  --write-sidechain FILE    the same for the sidechain input, when there is one
  --window FROM-TO          also compare output and input between FROM and TO seconds
                            (repeatable; its lines start with "window FROM-TO")
  --compare A B             compare two sound files instead of rendering (B as the output, A as
                            the input), over the frames both have, and per --window
  --seed N                  set TALVOR_SEED before loading, for reproducible renders

The summary gives the RMS of input, output and their difference, whether output and input
are bit-identical, non-finite output samples, every parameter change the plug-in made and the
parameters that ended away from their defaults.
The plug-in's editor is never opened: no display is needed.
)";
}
} // namespace talvor::host
