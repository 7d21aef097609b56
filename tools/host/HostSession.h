#pragma once

#include "HostOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace talvor::host
{
// One loaded VST3 plug-in and the renders through it.
//
// Everything runs on the calling thread, which must be the message thread: JUCE's VST3 hosting
// hands that thread to the plug-in as its run loop, so the plug-in's own timers fire only while
// this thread dispatches messages, and the VST3 rules put state calls there too. Processing runs
// on the same thread between dispatches, which also keeps renders reproducible.
class HostSession : private juce::AudioProcessorParameter::Listener
{
public:
    HostSession();
    ~HostSession() override;

    // Each returns an error text, empty on success.
    juce::String load (const juce::File& bundle, double sampleRate, int blockSize);
    juce::String setLayout (int mainChannels, int sidechainChannels);

    juce::AudioPluginInstance& getInstance() const noexcept { return *instance; }
    juce::String describePlugin() const;
    juce::String describeLayout() const;
    juce::String listParameters() const;

    // By ID (the plug-in's own, or its VST3 number) or by display name.
    juce::AudioProcessorParameter* findParameter (const juce::String& idOrName) const;

    struct ParameterEvent
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        float normalisedValue = 0.0f;
        double seconds = 0.0;
    };

    struct RenderSettings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        double tempo = 120.0;
        double startBeat = 0.0; // song position of the first sample
        bool playing = true;
        bool paced = true; // blocks no faster than the wall clock
        std::vector<ParameterEvent> parameterEvents; // both in time order
        std::vector<MidiEvent> midiEvents;
    };

    // A parameter the plug-in itself changed (told the host about).
    struct ParameterChange
    {
        int index = 0;
        float normalisedValue = 0.0f;
        double seconds = 0.0; // during a block its start, between blocks the render time reached
    };

    struct RenderResult
    {
        juce::AudioBuffer<float> output;
        double wallSeconds = 0.0;
        double maxLatenessMs = 0.0; // how far a block started behind the wall clock
    };

    // Prepares the plug-in, plays main (and sidechain, when the layout has one) through it in
    // blocks and releases it again. Both inputs have the layout's channels and the same length.
    RenderResult render (const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain,
                         const RenderSettings& settings);

    // Runs the message loop for this long.
    static void dispatchMessagesFor (double milliseconds);

    const std::vector<ParameterChange>& getParameterChanges() const noexcept { return changes; }

private:
    class PlayHead;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::File bundleFile;
    std::unique_ptr<PlayHead> playHead;

    std::vector<ParameterChange> changes;
    double currentSeconds = 0.0;
};
} // namespace talvor::host
