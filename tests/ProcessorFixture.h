#pragma once

#include "TestSignals.h"
#include "processor/TalvorAudioProcessor.h"

#include <memory>

namespace talvor::test
{
// Settings where only Erosion sounds: the other engines' mixes are zero, so they are skipped.
inline EngineSettings erosionOnlySettings (float drive = 70.0f, float tone = 40.0f, float mix = 100.0f)
{
    EngineSettings s;
    s.erosionDrive = drive;
    s.erosionTone = tone;
    s.erosionMix = mix;
    s.valid = true;
    return s;
}

// A host position that tests move by hand.
struct FixedPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        if (hasBeat)
            info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
    double bpm = 128.0, ppq = 0.0;
    bool playing = true, hasBeat = true;
};

inline void setParam (juce::AudioProcessorParameter* p, float normalised)
{
    p->setValueNotifyingHost (normalised);
}

struct ProcessorFixture
{
    explicit ProcessorFixture (double rate = 48000.0, int blockSize = 512) : sampleRate (rate), block (blockSize)
    {
        processor = std::make_unique<TalvorAudioProcessor>();
        processor->prepareToPlay (sampleRate, block);
    }

    // Runs one block of the given buffer and returns it processed.
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> processNoise (std::uint32_t seed, int channels = 2, float amplitude = 0.3f)
    {
        juce::AudioBuffer<float> buffer (channels, block);
        fillNoise (buffer, seed, amplitude);
        process (buffer);
        return buffer;
    }

    double sampleRate;
    int block;
    std::unique_ptr<TalvorAudioProcessor> processor;
};
} // namespace talvor::test
