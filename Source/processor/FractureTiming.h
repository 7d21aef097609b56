#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace talvor
{
// When a requested fracture starts: at once, or at the next point of a grid on the host's
// timeline. Hosts store the host parameter's index: never reorder.
enum class FractureTiming : int
{
    immediate = 0,
    sixteenth,
    eighth,
    quarter,
    half,
    bar
};

constexpr int numFractureTimings = 6;

// The choices' names, by index: "Immediate", "1/16", "1/8", "1/4", "1/2", "1 Bar".
juce::StringArray fractureTimingNames();
FractureTiming fractureTimingFromIndex (int index) noexcept; // out of range: immediate

// What one block knows of the host's timeline, read once from its play head.
struct BlockTimeline
{
    bool hasPosition = false;
    double engineTempo = 120.0;  // the tempo the engines follow (120 when the host gives none)
    bool playing = false;
    bool hasTempo = false;       // a usable tempo: given, finite and above zero
    double bpm = 120.0;
    bool hasBeat = false;
    double beat = 0.0;           // quarter notes at the block's first sample
    bool hasBarStart = false;
    double barStartBeat = 0.0;
    double barBeats = 4.0;       // quarter notes to a bar (4/4 when the host gives no signature)
    double sampleRate = 0.0;

    static BlockTimeline from (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double sampleRate) noexcept;

    // A grid can be followed: the transport plays, with a tempo and a beat position.
    bool canFollowGrid() const noexcept { return playing && hasTempo && hasBeat && sampleRate > 0.0; }
    // The beat position `samples` into the block, at the block's tempo.
    double beatAfter (std::int64_t samples) const noexcept { return beat + (double) samples * bpm / (60.0 * sampleRate); }
    // The same timeline seen from `samples` into the block (before it, when negative).
    BlockTimeline advancedBy (std::int64_t samples) const noexcept
    {
        auto t = *this;
        if (samples != 0 && canFollowGrid())
            t.beat = beatAfter (samples);
        return t;
    }
};

// Samples from the block's first sample to the first sample at or after the next grid point
// (0 when the block starts on one; may lie beyond the block). -1 for immediate timing or when the
// timeline has no grid (stopped, no tempo or no beat position). Grids run from the bar's start
// when the host gives it, else from beat 0.
std::int64_t samplesToNextGridPoint (const BlockTimeline& timeline, FractureTiming timing) noexcept;
} // namespace talvor
