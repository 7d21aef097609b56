/*
 * Reads WAV or AIFF files into float buffers, writes buffers as 32-bit float WAV, and reshapes a
 * buffer to a given channel count and length. The reader and writer return an empty text on
 * success and an error text otherwise. fitBuffer always returns a new buffer and leaves its source
 * untouched.
 */
#include "AudioFiles.h"

namespace talvor::host
{
juce::String readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::AudioFormatManager formats;
    // Passing true makes WAV the manager's default format.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return "cannot read " + file.getFullPathName() + " as WAV or AIFF";
    // The buffer's length is an int, so longer files are refused.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
        return file.getFullPathName() + " is empty or too long";

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return "cannot read the samples of " + file.getFullPathName();

    sampleRate = reader->sampleRate;
    return {};
}

juce::String writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // The file is deleted first because a JUCE file output stream writes after any existing
    // content.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return "cannot write " + file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return "cannot create a WAV writer for " + file.getFullPathName();
    // The stream is released only once the writer exists. If the writer could not be created, the
    // unique_ptr still deletes the stream.
    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return "cannot write the samples of " + file.getFullPathName();
    return {};
}

juce::AudioBuffer<float> fitBuffer (const juce::AudioBuffer<float>& source, int numChannels, int numSamples)
{
    juce::AudioBuffer<float> result (numChannels, numSamples);
    result.clear();

    const int copied = std::min (numSamples, source.getNumSamples());
    if (copied <= 0 || source.getNumChannels() == 0)
        return result;

    // Stereo or wider to mono averages the first two channels. Otherwise channel c takes source
    // channel min(c, last), so a mono source fills every output channel and extra source channels
    // are dropped.
    if (numChannels == 1 && source.getNumChannels() >= 2)
    {
        result.addFrom (0, 0, source, 0, 0, copied, 0.5f);
        result.addFrom (0, 0, source, 1, 0, copied, 0.5f);
        return result;
    }

    for (int c = 0; c < numChannels; ++c)
        result.copyFrom (c, 0, source, std::min (c, source.getNumChannels() - 1), 0, copied);
    return result;
}
} // namespace talvor::host
