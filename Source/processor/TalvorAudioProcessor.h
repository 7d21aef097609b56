#pragma once

#include "BlockPipeline.h"
#include "EngineRack.h"
#include "TalvorInstance.h"
#include "archive/ArchivePaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace talvor
{
// The plug-in as hosts see it: identity, buses, the host parameters, the audio callback,
// the project state and the editor. Everything else an instance does (the cycle, the controls,
// live input, the archive) is its TalvorInstance's; the audio path is EngineRack's and
// BlockPipeline's.
//
// Threads: the host's audio thread runs processBlock, which only tries the instance's state lock
// (see TalvorInstance); the message thread runs the editor and the instance's operations.
class TalvorAudioProcessor : public juce::AudioProcessor
{
public:
    TalvorAudioProcessor();
    // Keeps its archive in the given files instead of the user's application-data folder.
    explicit TalvorAudioProcessor (const ArchiveFiles& files);
    // Keeps its archive through the given file operations (tests make them fail).
    explicit TalvorAudioProcessor (std::unique_ptr<ArchiveStorage> storage);
    ~TalvorAudioProcessor() override;

    //==============================================================================================
    const juce::String getName() const override { return "Talvor"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    // The longest the engines can ring out after the input stops, so hosts do not cut it.
    double getTailLengthSeconds() const override { return tailSeconds.load(); }
    bool supportsDoublePrecisionProcessing() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Saves what the archive still holds unsaved (bounded wait).
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================================
    TalvorInstance& instance() noexcept { return talvor; }
    const TalvorInstance& instance() const noexcept { return talvor; }

    // Benchmarks drive Scatter to its 64-grain worst case through this; audio stopped or on the
    // audio thread only.
    ScatterEngine& getScatterEngine() noexcept { return engines.scatter; }
    int getTransitionLength() const noexcept { return pipeline.getTransitionLength(); }

private:
    static BusesProperties makeBuses();

    // Audio thread: runs the chain over part of the block (all of it unless a fracture starts
    // inside it), with the host's tempo and beat at the part's first sample.
    void processPart (juce::AudioBuffer<float>& buffer, int start, int length, const BlockView& view,
                      const BlockTimeline& timeline) noexcept;
    void passHostTempo (const BlockTimeline& timeline, int start) noexcept;
    const juce::AudioBuffer<float>* findSidechain (juce::AudioBuffer<float>& buffer, int start, int length,
                                                    juce::AudioBuffer<float>& view) const noexcept;

    TalvorInstance talvor;

    // Audio thread (and prepareToPlay, with audio stopped).
    EngineRack engines;
    BlockPipeline pipeline;
    BlockView blockView;
    BlockSplit blockSplit;
    double preparedRate = 0.0;
    std::atomic<double> tailSeconds { EngineRack::tailSeconds (44100.0) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorAudioProcessor)
};
} // namespace talvor
