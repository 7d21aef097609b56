/*
 * Hosts one VST3 plug-in for offline or paced renders. load takes the first plug-in type found in
 * a bundle, creates it and listens to its automatable parameters; setLayout then asks for the main
 * and sidechain channel sets. render prepares the plug-in and plays the inputs through it block by
 * block, moving the play head and applying queued parameter and MIDI events before each block, and
 * releases it at the end. Changes the plug-in makes itself reach parameterValueChanged and are
 * stamped with currentSeconds, which render sets around each processBlock. load must succeed
 * before any other member that uses instance is called.
 */
#include "HostSession.h"

#include <algorithm>
#include <cmath>

namespace talvor::host
{
namespace
{
// Any count other than 0 or 1, including a negative one or more than two, asks for stereo.
juce::AudioChannelSet channelSet (int numChannels)
{
    switch (numChannels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        default: return juce::AudioChannelSet::stereo();
    }
}

// Sets other than the three common ones fall back to JUCE's own description.
juce::String describeSet (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    return set.getDescription();
}

// Rounds to the nearest sample, so 0.5 s at 48000 Hz is sample 24000 and 1/3 s at 44100 Hz is
// sample 14700.
juce::int64 sampleOf (double seconds, double sampleRate)
{
    return (juce::int64) std::llround (seconds * sampleRate);
}
} // namespace

//==================================================================================================
// A transport at a fixed tempo in 4/4, from a start beat, playing or standing.
class HostSession::PlayHead final : public juce::AudioPlayHead
{
public:
    PlayHead (double bpmToUse, double rate, double firstBeat, bool isPlaying)
        : bpm (bpmToUse), sampleRate (rate), startBeat (firstBeat), playing (isPlaying) {}

    // render calls this before each block with the block's first sample; getPosition derives
    // everything else from it.
    void moveTo (juce::int64 sample) noexcept { position = sample; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        // The start beat shifts the whole timeline, so the reported seconds and samples count from
        // beat 0, not from the render's start. At 120 bpm and 48 kHz, with start beat 4 and
        // position 48000, beats is 4 + 2 = 6, seconds is 3.0 and time in samples is 144000.
        const double beats = startBeat + (double) position / sampleRate * bpm / 60.0;
        const double seconds = beats * 60.0 / bpm;

        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples ((juce::int64) std::llround (seconds * sampleRate));
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (beats);
        // Bars are four beats long, so beat 5.5 puts the last bar start at 4.
        info.setPpqPositionOfLastBarStart (std::floor (beats / 4.0) * 4.0);
        info.setIsPlaying (playing);
        return info;
    }

private:
    const double bpm, sampleRate, startBeat;
    const bool playing;
    juce::int64 position = 0; // samples from the render's start
};

//==================================================================================================
HostSession::HostSession()
{
    // The manager holds this one format only, so getFormat (0) in load returns it.
    formats.addFormat (new juce::VST3PluginFormat());
}

// Member destruction would free playHead before instance, so the plug-in is detached from it here,
// while the plug-in still exists, and listeners are removed before the plug-in goes away.
HostSession::~HostSession()
{
    if (instance != nullptr)
    {
        // Only the automatable parameters were subscribed in load, so only those are unsubscribed.
        for (auto* parameter : instance->getParameters())
            if (parameter->isAutomatable())
                parameter->removeListener (this);
        instance->setPlayHead (nullptr);
    }
    instance.reset();
}

juce::String HostSession::load (const juce::File& bundle, double sampleRate, int blockSize)
{
    if (! bundle.exists())
        return "no plug-in at " + bundle.getFullPathName();

    auto* format = formats.getFormat (0);
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        return "no VST3 plug-in found in " + bundle.getFullPathName();

    // When a bundle holds several plug-in types, only the first is used; its description names the
    // plug-in in every later error text.
    description = *types[0];
    bundleFile = bundle;

    juce::String error;
    // The rate and block size here only create the plug-in; render prepares it again with its own
    // settings.
    instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    if (instance == nullptr)
        return "cannot create " + description.name + ": " + error;

    // The automatable ones are the plug-in's own; the rest stand for MIDI controllers.
    for (auto* parameter : instance->getParameters())
        if (parameter->isAutomatable())
            parameter->addListener (this);

    return {};
}

juce::String HostSession::setLayout (int mainChannels, int sidechainChannels)
{
    // Only main input, main output and the second input bus are changed; any other buses keep the
    // plug-in's own sets.
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return description.name + " has no main input or output bus";
    if (sidechainChannels > 0 && layout.inputBuses.size() < 2)
        return description.name + " has no second input bus for a sidechain";

    // One count serves input and output alike, so the render's output has as many channels as its
    // main input.
    layout.inputBuses.getReference (0) = channelSet (mainChannels);
    layout.outputBuses.getReference (0) = channelSet (mainChannels);
    // With a second input bus and a sidechain count of 0, that bus is disabled.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = channelSet (sidechainChannels);

    // The layout is read back as well, so a call that reports success but keeps other sets is also
    // refused; the error names the layout the plug-in is left with.
    if (! instance->setBusesLayout (layout) || instance->getBusesLayout() != layout)
        return description.name + " refused the layout " + describeLayout();

    return {};
}

juce::String HostSession::describePlugin() const
{
    return description.name + " " + description.version + ", " + description.manufacturerName + " ("
         + bundleFile.getFullPathName() + ")";
}

juce::String HostSession::describeLayout() const
{
    const auto layout = instance->getBusesLayout();
    juce::String text = describeSet (layout.getMainInputChannelSet()) + " in, "
                      + describeSet (layout.getMainOutputChannelSet()) + " out";
    if (layout.inputBuses.size() > 1)
        text << ", sidechain " << describeSet (layout.getChannelSet (true, 1));
    return text;
}

juce::String HostSession::listParameters() const
{
    juce::String text;
    int hidden = 0;
    const auto& parameters = instance->getParameters();
    // The printed number is the parameter's position among all parameters, so it skips the hidden
    // ones and matches the index in the plug-in's change reports.
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        if (! parameter->isAutomatable())
        {
            ++hidden;
            continue;
        }

        // Stays empty for a parameter that is not a hosted one.
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            id = hosted->getParameterID();

        text << juce::String (i).paddedLeft (' ', 3) << "  " << parameter->getName (64).paddedRight (' ', 20)
             << "  value " << parameter->getCurrentValueAsText().paddedRight (' ', 6)
             << "  default " << juce::String (parameter->getDefaultValue()) << "  VST3 id " << id << "\n";
    }
    if (hidden > 0)
        text << "(and " << hidden << " that are not automatable: MIDI controllers)\n";
    return text;
}

// IDs win over names: both ID forms are tried across every parameter first, then the first name
// that matches without regard to case. The name pass also reaches parameters that are not
// automatable. Returns null when nothing matches.
juce::AudioProcessorParameter* HostSession::findParameter (const juce::String& idOrName) const
{
    // JUCE plug-ins number their VST3 parameters by a hash of their own parameter IDs.
    const auto hashedId = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (idOrName, true));
    const auto& parameters = instance->getParameters();

    for (auto* parameter : parameters)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == idOrName || hosted->getParameterID() == hashedId)
                return parameter;

    for (auto* parameter : parameters)
        if (parameter->getName (256).equalsIgnoreCase (idOrName))
            return parameter;

    return nullptr;
}

//==================================================================================================
void HostSession::dispatchMessagesFor (double milliseconds)
{
    // Because the remaining time is truncated to whole milliseconds, the last fraction of a
    // millisecond repeats zero-length passes until the deadline; a zero or negative duration gives
    // exactly one pass.
    auto* messageManager = juce::MessageManager::getInstance();
    const double end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    // At least one pass, so that what is pending is delivered even when no time is left.
    do
    {
        const double remaining = end - juce::Time::getMillisecondCounterHiRes();
        messageManager->runDispatchLoopUntil (std::max (0, (int) remaining));
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

HostSession::RenderResult HostSession::render (const juce::AudioBuffer<float>& main,
                                               const juce::AudioBuffer<float>& sidechain,
                                               const RenderSettings& settings)
{
    // The render is as long as main; sidechain must be at least this long when the layout has a
    // sidechain.
    const int total = main.getNumSamples();
    const int blockSize = settings.blockSize;
    const double rate = settings.sampleRate;
    const auto layout = instance->getBusesLayout();
    const int mainChannels = layout.getMainInputChannelSet().size();
    const int sideChannels = layout.inputBuses.size() > 1 ? layout.getChannelSet (true, 1).size() : 0;
    // The block buffer must hold every input and output channel, since the plug-in processes in
    // place.
    const int bufferChannels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());

    const auto& parameterEvents = settings.parameterEvents;
    const auto& midiEvents = settings.midiEvents;

    // A new play head per render carries this render's tempo, start beat and transport state.
    playHead = std::make_unique<PlayHead> (settings.tempo, rate, settings.startBeat, settings.playing);
    instance->setPlayHead (playHead.get());
    // A fast render tells the plug-in it is not running in real time.
    instance->setNonRealtime (! settings.paced);
    instance->prepareToPlay (rate, blockSize);

    RenderResult result;
    result.output.setSize (mainChannels, total);
    result.output.clear();

    // Allocated once; each block below wraps its memory with that block's length, so a render of
    // 1000 samples in 512-sample blocks plays 512 and then 488 samples without allocating.
    juce::AudioBuffer<float> blockBuffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    size_t nextParameter = 0, nextMidi = 0;
    const double startMs = juce::Time::getMillisecondCounterHiRes();

    for (int start = 0; start < total; start += blockSize)
    {
        const int numSamples = std::min (blockSize, total - start);
        const juce::int64 end = start + numSamples;

        if (settings.paced)
        {
            // The block starting at sample 24000 at 48 kHz is due 500 ms after the render began.
            // Lateness is taken before waiting; a late block still gets one dispatch pass.
            const double dueMs = startMs + 1000.0 * start / rate;
            result.maxLatenessMs = std::max (result.maxLatenessMs, juce::Time::getMillisecondCounterHiRes() - dueMs);
            dispatchMessagesFor (dueMs - juce::Time::getMillisecondCounterHiRes());
        }
        else
        {
            // Even a fast render delivers pending messages between blocks, so the plug-in's timers
            // keep running.
            dispatchMessagesFor (0.0);
        }

        // The VST3 layer passes parameter changes at the start of the block.
        for (; nextParameter < parameterEvents.size() && sampleOf (parameterEvents[nextParameter].seconds, rate) < end;
             ++nextParameter)
            parameterEvents[nextParameter].parameter->setValue (parameterEvents[nextParameter].normalisedValue);

        midi.clear();
        // Any MIDI event that falls before the block's end is placed in the block; an offset
        // before the block's start is clamped to 0, so a negative time lands on the first sample
        // of the first block.
        for (; nextMidi < midiEvents.size() && sampleOf (midiEvents[nextMidi].seconds, rate) < end; ++nextMidi)
        {
            const auto offset = sampleOf (midiEvents[nextMidi].seconds, rate) - start;
            midi.addEvent (midiEvents[nextMidi].message, (int) juce::jlimit<juce::int64> (0, numSamples - 1, offset));
        }

        juce::AudioBuffer<float> block (blockBuffer.getArrayOfWritePointers(), bufferChannels, numSamples);
        // Clearing zeroes every channel, including outputs without a matching input and a
        // sidechain that is disabled.
        block.clear();
        for (int c = 0; c < mainChannels; ++c)
            block.copyFrom (instance->getChannelIndexInProcessBlockBuffer (true, 0, c), 0, main, c, start, numSamples);
        for (int c = 0; c < sideChannels; ++c)
            block.copyFrom (instance->getChannelIndexInProcessBlockBuffer (true, 1, c), 0, sidechain, c, start,
                            numSamples);

        // currentSeconds is the block's start during processBlock and its end afterwards, so
        // changes reported between blocks carry the render time reached.
        playHead->moveTo (start);
        currentSeconds = start / rate;
        instance->processBlock (block, midi);
        currentSeconds = (double) end / rate;

        // Only the main output bus is kept.
        for (int c = 0; c < mainChannels; ++c)
            result.output.copyFrom (c, start, block, instance->getChannelIndexInProcessBlockBuffer (false, 0, c), 0,
                                    numSamples);
    }

    // Includes the time spent dispatching messages and waiting for blocks to fall due.
    result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    instance->releaseResources();
    return result;
}

// Nothing here clears changes, so they accumulate across every render of the session. The index is
// the parameter's position in getParameters.
void HostSession::parameterValueChanged (int parameterIndex, float newValue)
{
    // The plug-in tells the host from its message thread, which is this thread.
    changes.push_back ({ parameterIndex, newValue, currentSeconds });
}
} // namespace talvor::host
