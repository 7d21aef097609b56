#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <utility>
#include <vector>

namespace talvor::host
{
// A host parameter change at a time of the render.
struct ParameterEvent
{
    juce::String parameter; // ID or display name, as given
    juce::String value;     // in the parameter's own text form ("1", "off", "50")
    double seconds = 0.0;
};

// A stretch of the render to compare on its own, named as it was given ("0.5-1").
struct Window
{
    juce::String name;
    double from = 0.0, to = 0.0;
};

struct MidiEvent
{
    juce::MidiMessage message;
    double seconds = 0.0;
};

// What one run of talvor_host does, as given on its command line.
struct HostOptions
{
    bool showHelp = false;
    juce::File printTreeFile; // only print a ValueTree stream file and stop
    juce::File writeInput, writeSidechain; // the played signals, as float WAV
    juce::File lv2StateFile;
    std::vector<juce::File> compareFiles; // only compare these two sound files and stop  // only print a saved state as an LV2 state string and stop

    juce::File plugin;
    bool listParameters = false;

    juce::File input;                 // none: the built-in test signal
    std::optional<double> length;     // seconds; default the input's length, 3 s for the test signal
    double sampleRate = 48000.0;      // of the test signal; a WAV file plays at its own rate
    int blockSize = 512;
    int mainChannels = 2;             // 1 or 2, input and output alike
    int sidechainChannels = 0;        // 0 (bus disabled), 1 or 2
    juce::File sidechainInput;        // none: built-in pulses
    double tempo = 120.0;
    double startBeat = 0.0;
    bool stopped = false;

    std::vector<ParameterEvent> parameterEvents; // in time order
    std::vector<MidiEvent> midiEvents;           // in time order
    int midiChannel = 1;

    juce::File output;
    juce::File loadState, saveState;
    std::vector<std::pair<juce::String, juce::String>> stateProperties;
    bool printState = false;

    std::optional<juce::String> seed;
    bool fast = false;
    double waitSeconds = 0.0;
    std::vector<Window> windows;
};

// Fills options from the arguments (without the program name). Returns an error text, empty
// when the command line was good.
juce::String parseHostOptions (const juce::StringArray& args, HostOptions& options);

juce::String hostUsage();
} // namespace talvor::host
