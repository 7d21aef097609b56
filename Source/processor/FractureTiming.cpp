// Fractures on the beat: the grid choices and where the next grid point falls in a block.

#include "FractureTiming.h"

#include <cmath>

namespace talvor
{
juce::StringArray fractureTimingNames()
{
    return { "Immediate", "1/16", "1/8", "1/4", "1/2", "1 Bar" };
}

FractureTiming fractureTimingFromIndex (int index) noexcept
{
    return index > 0 && index < numFractureTimings ? (FractureTiming) index : FractureTiming::immediate;
}

BlockTimeline BlockTimeline::from (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double rate) noexcept
{
    BlockTimeline t;
    t.sampleRate = rate;
    if (! position)
        return t;

    t.hasPosition = true;
    t.engineTempo = position->getBpm().orFallback (120.0);
    t.playing = position->getIsPlaying();

    if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 0.0)
    {
        t.hasTempo = true;
        t.bpm = *bpm;
    }
    if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite (*ppq))
    {
        t.hasBeat = true;
        t.beat = *ppq;
    }
    if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
        t.barBeats = juce::jlimit (0.0625, 256.0, 4.0 * sig->numerator / sig->denominator);

    // A bar start after the position is not one this block is in: the grid falls back to beat 0.
    if (const auto bar = position->getPpqPositionOfLastBarStart(); bar && std::isfinite (*bar) && *bar <= t.beat)
    {
        t.hasBarStart = true;
        t.barStartBeat = *bar;
    }
    return t;
}

std::int64_t samplesToNextGridPoint (const BlockTimeline& t, FractureTiming timing) noexcept
{
    if (timing == FractureTiming::immediate || ! t.canFollowGrid())
        return -1;

    double gridBeats = 1.0;
    switch (timing)
    {
        case FractureTiming::sixteenth: gridBeats = 0.25; break;
        case FractureTiming::eighth:    gridBeats = 0.5; break;
        case FractureTiming::quarter:   gridBeats = 1.0; break;
        case FractureTiming::half:      gridBeats = 2.0; break;
        case FractureTiming::bar:       gridBeats = t.barBeats; break;
        case FractureTiming::immediate: return -1;
    }

    const double origin = t.hasBarStart ? t.barStartBeat : 0.0;
    // A position a hair past a grid point (the host's rounding) still counts as on it.
    const double points = std::ceil ((t.beat - origin) / gridBeats - 1.0e-9);
    const double gridBeat = origin + points * gridBeats;
    const double samples = (gridBeat - t.beat) * 60.0 * t.sampleRate / t.bpm;
    if (! std::isfinite (samples))
        return -1;

    constexpr double far = 1.0e15; // beyond any block
    return (std::int64_t) std::max (0.0, std::min (far, std::ceil (samples - 1.0e-6)));
}
} // namespace talvor
