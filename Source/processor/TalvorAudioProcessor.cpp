/*
 * Connects the host to the instance and the audio path. The constructors chain from the user's
 * archive files, through a storage object, to the TalvorInstance. The declared buses are a stereo
 * main input, a stereo sidechain input and a stereo output. prepareToPlay takes the starting mix
 * from the instance before preparing the pipeline and engines. processBlock lets the instance read
 * the block's controls first, then processes the block whole, or in two parts split where a
 * fracture starts. State and the editor are handed straight to the instance.
 */
#include "TalvorAudioProcessor.h"

#include "PluginEditor/TalvorAudioProcessorEditor.h"

namespace talvor
{
juce::AudioProcessor::BusesProperties TalvorAudioProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

TalvorAudioProcessor::TalvorAudioProcessor()
    : TalvorAudioProcessor (ArchiveFiles::forUser())
{
}

TalvorAudioProcessor::TalvorAudioProcessor (const ArchiveFiles& files)
    : TalvorAudioProcessor (std::make_unique<ArchiveStorage> (files))
{
}

TalvorAudioProcessor::TalvorAudioProcessor (std::unique_ptr<ArchiveStorage> storage)
    : juce::AudioProcessor (makeBuses()),
      talvor (this, std::move (storage))
{
}

TalvorAudioProcessor::~TalvorAudioProcessor() = default;

//==================================================================================================
bool TalvorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The output must equal the main input, so mono in needs mono out and stereo in needs stereo
    // out.
    const auto mainIn = layouts.getMainInputChannelSet();
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

    // A sidechain with no channels is accepted as absent; otherwise it must be mono or stereo.
    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (side.size() > 0 && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

void TalvorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedRate = sampleRate;
    // The mix comes first because pipeline.prepare takes it as its starting value.
    const float mix = talvor.prepareToPlay();
    pipeline.prepare (sampleRate, maximumExpectedSamplesPerBlock, mix);
    engines.prepare (sampleRate);
    // Stored atomically so getTailLengthSeconds reads it without a lock.
    tailSeconds.store (EngineRack::tailSeconds (sampleRate));
}

void TalvorAudioProcessor::releaseResources()
{
    // Unsaved archive changes are flushed when the host releases the plug-in.
    talvor.getArchive().flush();
}

//==================================================================================================
void TalvorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // A host may send more samples than it announced; only then does the block allocate.
    pipeline.ensureCapacity (numSamples);

    const auto* hostPlayHead = getPlayHead();
    // Without a play head an empty position is passed, so the timeline has no position.
    const auto timeline = BlockTimeline::from (hostPlayHead != nullptr ? hostPlayHead->getPosition()
                                                                       : juce::Optional<juce::AudioPlayHead::PositionInfo>(),
                                               preparedRate);

    talvor.runBlockControls (midi, timeline, numSamples, engines, pipeline, blockView, blockSplit);

    // An offset of 0, or one at or past the end, means no split. With 512 samples and an offset of
    // 200, the parts are 0..200 and 200..512.
    if (blockSplit.offset <= 0 || blockSplit.offset >= numSamples)
    {
        processPart (buffer, 0, numSamples, blockView, timeline);
        return;
    }

    // A fracture on its grid point inside the block: what came before plays as it was.
    processPart (buffer, 0, blockSplit.offset, blockView, timeline);
    // The second part starts with the fracture's settings and a new transition. blockView takes
    // the split's view, so the rest of this block and the blocks after it use it.
    TalvorInstance::startSplit (blockSplit, engines, pipeline);
    blockView = blockSplit.view;
    processPart (buffer, blockSplit.offset, numSamples - blockSplit.offset, blockView, timeline);
}

void TalvorAudioProcessor::processPart (juce::AudioBuffer<float>& buffer, int start, int length, const BlockView& view,
                                        const BlockTimeline& timeline) noexcept
{
    engines.setActive (view.active);
    passHostTempo (timeline, start);

    // The main bus alone is processed, at most two channels of it; the sidechain's channels that
    // follow it in the buffer are only Mirror's key.
    const int numWorking = std::min ({ getMainBusNumInputChannels(), buffer.getNumChannels(), 2 });
    // This buffer refers to the host's channel pointers at the part's start; no samples are
    // copied.
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), std::max (numWorking, 0), start, length);
    juce::AudioBuffer<float> sidechainView;
    // The sidechain is looked up only while the view is active.
    const auto* sidechain = view.active ? findSidechain (buffer, start, length, sidechainView) : nullptr;

    pipeline.process (main, sidechain, view, engines);
}

void TalvorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    talvor.blockBypassed();
}

void TalvorAudioProcessor::passHostTempo (const BlockTimeline& timeline, int start) noexcept
{
    if (! timeline.hasPosition)
        return;

    // Only a running transport's beat position moves; re-locking Veil's oscillator to a standing
    // one would jump its phase back at every block.
    const bool relock = timeline.playing && timeline.hasBeat;
    // The second part uses the beat advanced by its start offset when the tempo is known;
    // otherwise it uses the block's starting beat.
    const double beatPosition = start > 0 && timeline.hasTempo ? timeline.beatAfter (start) : timeline.beat;
    // A null beat passes the tempo alone, leaving the oscillator's phase where it is.
    engines.setTempo (timeline.engineTempo, relock ? &beatPosition : nullptr);
}

const juce::AudioBuffer<float>* TalvorAudioProcessor::findSidechain (juce::AudioBuffer<float>& buffer, int start, int length,
                                                                     juce::AudioBuffer<float>& view) const noexcept
{
    if (getBusCount (true) < 2)
        return nullptr;

    auto* bus = getBus (true, 1);
    if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() <= 0)
        return nullptr;

    // The sidechain's channels follow the main input's; a host buffer that is shorter than the
    // layout (it happens) simply has no sidechain.
    const int offset = getChannelIndexInProcessBlockBuffer (true, 1, 0);
    if (offset < 0)
        return nullptr;
    // Clamped to at most two channels and to what the buffer holds: a stereo sidechain at offset 2
    // in a three-channel buffer gets 1.
    const int sideChannels = juce::jlimit (0, 2, std::min (bus->getNumberOfChannels(), buffer.getNumChannels() - offset));
    if (sideChannels <= 0)
        return nullptr;

    // The view points into the host's buffer from the sidechain's first channel, over the same
    // part of the block.
    view.setDataToReferTo (buffer.getArrayOfWritePointers() + offset, sideChannels, start, length);
    return &view;
}

//==================================================================================================
void TalvorAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    talvor.getState (destination);
}

void TalvorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    talvor.setState (data, sizeInBytes);
}

juce::AudioProcessorEditor* TalvorAudioProcessor::createEditor()
{
    // The editor receives both the processor and its instance.
    return new TalvorAudioProcessorEditor (*this, talvor);
}
} // namespace talvor

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host entry point; each instance keeps its archive in the user's files.
    return new talvor::TalvorAudioProcessor();
}
