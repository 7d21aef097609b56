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
    const auto mainIn = layouts.getMainInputChannelSet();
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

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
    const float mix = talvor.prepareToPlay();
    pipeline.prepare (sampleRate, maximumExpectedSamplesPerBlock, mix);
    engines.prepare (sampleRate);
    tailSeconds.store (EngineRack::tailSeconds (sampleRate));
}

void TalvorAudioProcessor::releaseResources()
{
    talvor.getArchive().flush();
}

//==================================================================================================
void TalvorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // A host may send more samples than it announced; only then does the block allocate.
    pipeline.ensureCapacity (buffer.getNumSamples());

    talvor.runBlockControls (midi, engines, pipeline, blockView);

    engines.setActive (blockView.active);
    passHostTempo();

    // The main bus alone is processed, at most two channels of it; the sidechain's channels that
    // follow it in the buffer are only Mirror's key.
    const int numWorking = std::min ({ getMainBusNumInputChannels(), buffer.getNumChannels(), 2 });
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), std::max (numWorking, 0), buffer.getNumSamples());
    juce::AudioBuffer<float> sidechainView;
    const auto* sidechain = blockView.active ? findSidechain (buffer, sidechainView) : nullptr;

    pipeline.process (main, sidechain, blockView, engines);
}

void TalvorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    talvor.blockBypassed();
}

void TalvorAudioProcessor::passHostTempo() noexcept
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();
    if (! position)
        return;

    const double tempo = position->getBpm().orFallback (120.0);
    // Only a running transport's beat position moves; re-locking Veil's oscillator to a standing
    // one would jump its phase back at every block.
    const auto beat = position->getPpqPosition();
    const bool relock = position->getIsPlaying() && beat.hasValue();
    const double beatPosition = beat.orFallback (0.0);
    engines.setTempo (tempo, relock ? &beatPosition : nullptr);
}

const juce::AudioBuffer<float>* TalvorAudioProcessor::findSidechain (juce::AudioBuffer<float>& buffer,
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
    const int sideChannels = juce::jlimit (0, 2, std::min (bus->getNumberOfChannels(), buffer.getNumChannels() - offset));
    if (sideChannels <= 0)
        return nullptr;

    view.setDataToReferTo (buffer.getArrayOfWritePointers() + offset, sideChannels, buffer.getNumSamples());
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
    return new TalvorAudioProcessorEditor (*this, talvor);
}
} // namespace talvor

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new talvor::TalvorAudioProcessor();
}
