// talvor_host: a small VST3 host for renders, the headless run and the end-to-end tests.

#include "AudioFiles.h"
#include "Comparison.h"
#include "HostOptions.h"
#include "HostSession.h"
#include "PluginState.h"
#include "TestSignal.h"

#include <cstdlib>
#include <iostream>

namespace talvor::host
{
namespace
{
// Used only when neither a length nor an input file is given.
constexpr double testSignalSeconds = 3.0;
// After the last block, time for the plug-in's timers to deliver what the audio flagged.
constexpr double settleMs = 50.0;

// Exit code 1 marks a failure after the command line was accepted; main uses 2 for a bad command
// line.
int fail (const juce::String& message)
{
    std::cerr << "talvor_host: error: " << message << std::endl;
    return 1;
}

juce::String seconds (double value) { return juce::String (value, 3) + " s"; }
juce::String number (double value) { return juce::String (value, 6); }

// JUCE's VST3 wrapper appends its own data after the plug-in's tree; an LV2 host hands the
// plug-in the tree alone, so only the tree is written back.
int printLv2StateString (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return fail ("cannot read " + file.getFullPathName());

    const auto tree = readTree (bytes);
    if (! tree.isValid())
        return fail (file.getFullPathName() + " holds no ValueTree");

    // The stream fixes the block's final size when it is destroyed, so it is closed by this scope
    // before the bytes are encoded.
    juce::MemoryBlock treeBytes;
    {
        juce::MemoryOutputStream out (treeBytes, false);
        tree.writeToStream (out);
    }
    // JUCE's base64 form puts the byte count before the data, the same "SIZE.DATA" text the LV2
    // wrapper keeps.
    std::cout << treeBytes.toBase64Encoding() << std::endl;
    return 0;
}

int printTree (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return fail ("cannot read " + file.getFullPathName());

    // JUCE's LV2 wrapper keeps the same bytes as base64 text ("SIZE.DATA"), which would also
    // read as a tree whose type is that text: the text form is tried first.
    juce::ValueTree tree;
    juce::MemoryBlock decoded;
    // Text that is not in JUCE's base64 form fails to decode, and the raw bytes are tried next.
    if (decoded.fromBase64Encoding (bytes.toString().trim()))
        tree = readTree (decoded);
    if (! tree.isValid())
        tree = readTree (bytes);
    if (! tree.isValid())
        return fail (file.getFullPathName() + " holds no ValueTree");

    std::cout << tree.toXmlString() << std::flush;
    return 0;
}

void printComparison (const juce::String& prefix, const Comparison& c)
{
    std::cout << prefix << "input rms: " << number (c.inputRms) << "\n"
              << prefix << "output rms: " << number (c.outputRms) << "\n"
              << prefix << "difference rms: " << number (c.differenceRms) << "\n"
              << prefix << "max difference: " << number (c.maxDifference) << "\n"
              << prefix << "identical: " << (c.identical ? "yes" : "no") << "\n"
              << prefix << "first changed sample: " << (c.firstChanged < 0 ? juce::String ("none") : juce::String (c.firstChanged)) << "\n"
              << prefix << "non-finite output samples: " << c.nonFinite << "\n";
}

// The whole stretch, then each window.
void printComparisons (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int total,
                       const std::vector<Window>& windows, double sampleRate)
{
    // Window bounds are rounded to samples, so window "0.5-1" at 48000 Hz compares samples 24000
    // to 48000.
    printComparison ({}, compareBuffers (input, output, 0, total));
    for (const auto& window : windows)
        printComparison ("window " + window.name + " ",
                         compareBuffers (input, output, (int) std::llround (window.from * sampleRate),
                                         (int) std::llround (window.to * sampleRate)));
}

// Two recordings of the same signal, from other hosts: B is read as the output, A as the input.
int compareFiles (const juce::File& a, const juce::File& b, const std::vector<Window>& windows)
{
    juce::AudioBuffer<float> first, second;
    double firstRate = 0.0, secondRate = 0.0;
    if (auto error = readAudioFile (a, first, firstRate); error.isNotEmpty())
        return fail (error);
    if (auto error = readAudioFile (b, second, secondRate); error.isNotEmpty())
        return fail (error);
    // The rates must match exactly; no resampling is done.
    if (firstRate != secondRate)
        return fail ("the files' sample rates differ");
    if (first.getNumChannels() != second.getNumChannels())
        return fail ("the files' channel counts differ");

    // Over the frames both hold: a recording may run past its input.
    const int frames = std::min (first.getNumSamples(), second.getNumSamples());
    // These wrap the files' own samples without copying, cut to the shorter file's length.
    const juce::AudioBuffer<float> input (first.getArrayOfWritePointers(), first.getNumChannels(), frames);
    const juce::AudioBuffer<float> output (second.getArrayOfWritePointers(), second.getNumChannels(), frames);

    std::cout << "compared frames: " << frames << "\n";
    printComparisons (input, output, frames, windows, firstRate);
    std::cout << std::flush;
    return 0;
}

int run (const HostOptions& options)
{
    // Input first: a WAV file sets the sample rate.
    juce::AudioBuffer<float> source;
    // Replaced by the file's own rate when an input file is read.
    double sampleRate = options.sampleRate;
    if (options.input != juce::File())
    {
        if (auto error = readAudioFile (options.input, source, sampleRate); error.isNotEmpty())
            return fail (error);
    }

    const double defaultLength = options.input != juce::File() ? source.getNumSamples() / sampleRate
                                                               : testSignalSeconds;
    // At 48000 Hz the 3-second default gives 144000 samples; a length that rounds to zero or below
    // is refused.
    const int total = (int) std::llround (options.length.value_or (defaultLength) * sampleRate);
    if (total <= 0)
        return fail ("nothing to render: the length is 0");

    const auto main = options.input != juce::File() ? fitBuffer (source, options.mainChannels, total)
                                                    : makeTestSignal (options.mainChannels, total, sampleRate);

    juce::AudioBuffer<float> sidechain;
    // Without a sidechain count the buffer stays empty with no channels; render then copies no
    // sidechain.
    if (options.sidechainChannels > 0)
    {
        if (options.sidechainInput != juce::File())
        {
            juce::AudioBuffer<float> sideSource;
            double sideRate = 0.0;
            if (auto error = readAudioFile (options.sidechainInput, sideSource, sideRate); error.isNotEmpty())
                return fail (error);
            // Sidechain samples are played sample for sample beside the main ones, so differing
            // rates are refused rather than resampled.
            if (sideRate != sampleRate)
                return fail ("the sidechain input's sample rate differs from the input's");
            sidechain = fitBuffer (sideSource, options.sidechainChannels, total);
        }
        else
        {
            sidechain = makeSidechainPulses (options.sidechainChannels, total, sampleRate);
        }
    }

    // The exact samples played, for feeding another host the same signal.
    if (options.writeInput != juce::File())
        if (auto error = writeFloatWav (options.writeInput, main, sampleRate); error.isNotEmpty())
            return fail (error);
    // A sidechain file is written only when a sidechain was made.
    if (options.writeSidechain != juce::File() && sidechain.getNumChannels() > 0)
        if (auto error = writeFloatWav (options.writeSidechain, sidechain, sampleRate); error.isNotEmpty())
            return fail (error);

    HostSession session;
    if (auto error = session.load (options.plugin, sampleRate, options.blockSize); error.isNotEmpty())
        return fail (error);

    std::cout << "plugin: " << session.describePlugin() << "\n";

    // Listing needs no layout, so it ends the run before setLayout.
    if (options.listParameters)
    {
        std::cout << session.listParameters() << std::flush;
        return 0;
    }

    if (auto error = session.setLayout (options.mainChannels, options.sidechainChannels); error.isNotEmpty())
        return fail (error);
    std::cout << "layout: " << session.describeLayout() << "\n";

    HostSession::RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    settings.tempo = options.tempo;
    settings.startBeat = options.startBeat;
    settings.playing = ! options.stopped;
    settings.paced = ! options.fast;

    const double renderSeconds = total / sampleRate;
    // Only warns: an event at or after the render's end is never played, since render takes only
    // events before the last block's end; on a 3-second render at 48000 Hz, an event at 3.0 s is
    // sample 144000, which no block reaches.
    auto checkTime = [renderSeconds] (double t, const juce::String& what)
    {
        if (t >= renderSeconds)
            std::cerr << "talvor_host: warning: " << what << " at " << seconds (t) << " is after the end of the render ("
                      << seconds (renderSeconds) << ")" << std::endl;
    };

    for (const auto& event : options.parameterEvents)
    {
        auto* parameter = session.findParameter (event.parameter);
        // An unknown parameter stops the run before anything is rendered.
        if (parameter == nullptr)
            return fail ("the plug-in has no parameter '" + event.parameter + "' (see --list-parameters)");

        // The plug-in turns the text into its normalised value; the result is clamped to the 0 to
        // 1 range.
        const float value = juce::jlimit (0.0f, 1.0f, parameter->getValueForText (event.value));
        settings.parameterEvents.push_back ({ parameter, value, event.seconds });
        std::cout << "event: " << parameter->getName (64) << " = " << event.value << " (normalised "
                  << juce::String (value, 4) << ") at " << seconds (event.seconds) << "\n";
        checkTime (event.seconds, "--set " + event.parameter);
    }

    settings.midiEvents = options.midiEvents;
    for (const auto& event : options.midiEvents)
    {
        std::cout << "event: MIDI " << event.message.getDescription() << " at " << seconds (event.seconds) << "\n";
        checkTime (event.seconds, "MIDI " + event.message.getDescription());
    }

    auto& instance = session.getInstance();

    // A loaded state is applied first, so the state properties below edit the loaded state and not
    // the plug-in's defaults.
    if (options.loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.loadState.loadFileAsData (state))
            return fail ("cannot read " + options.loadState.getFullPathName());
        setPluginState (instance, state);
        std::cout << "state loaded: " << options.loadState.getFullPathName() << " (" << (int) state.getSize()
                  << " bytes)\n";
    }

    if (! options.stateProperties.empty())
    {
        // The current state is read, edited and set back before the render.
        auto state = getPluginState (instance);
        if (auto error = setStateProperties (state, options.stateProperties); error.isNotEmpty())
            return fail (error);
        setPluginState (instance, state);
        for (const auto& [name, value] : options.stateProperties)
            std::cout << "state property: " << name << " = " << value << "\n";
    }

    std::cout << std::flush;
    const auto result = session.render (main, sidechain, settings);
    // Timer-driven changes flagged late in the render are delivered here and stamped with the
    // render's end time.
    HostSession::dispatchMessagesFor (options.waitSeconds * 1000.0 + settleMs);

    std::cout << "render: " << seconds (renderSeconds) << " at " << sampleRate << " Hz in " << options.blockSize
              << "-sample blocks, " << (settings.paced ? "paced" : "fast") << ", " << seconds (result.wallSeconds)
              << " wall clock";
    if (settings.paced)
        std::cout << ", blocks up to " << juce::String (result.maxLatenessMs, 1) << " ms late";
    std::cout << "\n";

    const auto& parameters = instance.getParameters();
    for (const auto& change : session.getParameterChanges())
    {
        // The listener reports indices into this same parameter list.
        auto* parameter = parameters[change.index];
        std::cout << "plug-in set: " << parameter->getName (64) << " = " << juce::String (change.normalisedValue, 4)
                  << " (" << parameter->getText (change.normalisedValue, 32) << ") at " << seconds (change.seconds)
                  << "\n";
    }

    // Where the host's view of each parameter ended, when not at its default.
    for (auto* parameter : parameters)
        if (parameter->isAutomatable() && parameter->getValue() != parameter->getDefaultValue())
            std::cout << "parameter at end: " << parameter->getName (64) << " = "
                      << juce::String (parameter->getValue(), 4) << " (" << parameter->getCurrentValueAsText() << ")\n";

    // The played input is compared with the plug-in's output.
    printComparisons (main, result.output, total, options.windows, sampleRate);

    if (options.output != juce::File())
    {
        if (auto error = writeFloatWav (options.output, result.output, sampleRate); error.isNotEmpty())
            return fail (error);
        std::cout << "output: " << options.output.getFullPathName() << "\n";
    }

    if (options.saveState != juce::File() || options.printState)
    {
        const auto state = getPluginState (instance);
        // readTree may yield an invalid tree; describeTree still reports on it, and the XML below
        // is printed only for a valid one.
        const auto tree = readTree (state);
        std::cout << "state: " << (int) state.getSize() << " bytes, " << describeTree (tree) << "\n";

        if (options.saveState != juce::File())
        {
            // The saved bytes are the plug-in's full state, not just its tree.
            if (! options.saveState.replaceWithData (state.getData(), state.getSize()))
                return fail ("cannot write " + options.saveState.getFullPathName());
            std::cout << "state saved: " << options.saveState.getFullPathName() << "\n";
        }
        if (options.printState && tree.isValid())
            std::cout << tree.toXmlString();
    }

    std::cout << std::flush;
    return 0;
}
} // namespace
} // namespace talvor::host

// Exit codes are 2 for a bad command line, 0 for help and successful runs, and 1 for any later
// failure.
int main (int argc, char* argv[])
{
    using namespace talvor::host;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    HostOptions options;
    if (const auto error = parseHostOptions (args, options); error.isNotEmpty())
    {
        std::cerr << "talvor_host: " << error << " (see --help)" << std::endl;
        return 2;
    }

    if (options.showHelp)
    {
        std::cout << hostUsage();
        return 0;
    }

    // The file-only modes are checked in this order and need neither a plug-in nor the JUCE
    // runtime; with any number of compare files other than two, the run goes on to a render.
    if (options.printTreeFile != juce::File())
        return printTree (options.printTreeFile);

    if (options.compareFiles.size() == 2)
        return compareFiles (options.compareFiles[0], options.compareFiles[1], options.windows);

    if (options.lv2StateFile != juce::File())
        return printLv2StateString (options.lv2StateFile);

    // The plug-in reads its seed from the environment when it is constructed.
    if (options.seed)
        setenv ("TALVOR_SEED", options.seed->toRawUTF8(), 1);

    // This thread becomes the message thread, and the plug-in's through JUCE's VST3 run loop.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // run executes while the initialiser lives, so the plug-in is created, rendered and destroyed
    // on the message thread it set up.
    return run (options);
}
