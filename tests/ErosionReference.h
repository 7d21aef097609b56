/*
 * A double-precision, step-by-step restatement of the Erosion per-sample formulas. setParameters
 * turns percentages into gains and one-pole coefficients. processSample then sends one sample of
 * one channel through envelope following, tilt, layered tanh saturation, a low-pass blend,
 * transient pass-through and slow level makeup. Every filter and level is kept per channel and
 * persists between calls, so sampleRate must be set before setParameters, and a channel's samples
 * must arrive in order.
 */
#pragma once

// The Erosion engine written once more, literally from its formulas (no hoisting, double where the
// formulas are stated as exact constants), for comparison with the engine.

#include <algorithm>
#include <cmath>

namespace talvor::test
{
// State arrays hold one slot per channel, so the channel index passed to processSample must be 0
// or 1; makeup starts at unity gain.
struct ErosionReference
{
    double sampleRate = 44100.0;
    double drive = 0, driveGain = 1, wet = 0, dry = 1, tilt = 0, tiltCoeff = 0, outputCoeff = 0;
    double tiltLow[2] {}, outputLow[2] {}, slow[2] {}, envelope[2] {}, inputLevel[2] {}, outputLevel[2] {};
    double makeup[2] { 1, 1 };

    // Takes percentages. Drive is clamped to 0..1, but mix and tilt are not: tone 0 gives tilt -1
    // and tone 100 gives +1. Drive 100% gives driveGain 1 + 22 = 23.
    void setParameters (double drivePct, double tonePct, double mixPct)
    {
        drive = std::clamp (drivePct / 100, 0.0, 1.0);
        driveGain = 1 + 22 * std::pow (drive, 1.25);
        wet = mixPct / 100;
        dry = 1 - wet;
        tilt = (tonePct - 50) / 50;
        const double tone01 = std::clamp (tonePct / 100, 0.0, 1.0);
        tiltCoeff = std::exp (-2 * M_PI * 2000 / sampleRate);
        outputCoeff = std::exp (-2 * M_PI * (tone01 * 10000 + 4800) / sampleRate);
    }

    double processSample (double x, int c)
    {
        const double ax = std::abs (x);
        // Attack coefficient 0.006 against release 0.0009, so the envelope rises about six times
        // faster than it falls.
        envelope[c] += (ax - envelope[c]) * (ax > envelope[c] ? 0.006 : 0.0009);
        // Transient share: how far the level exceeds 1.35 times the envelope, relative to the
        // level, scaled by drive and capped at 0.68. It is zero while ax stays at or below 1.35
        // times the envelope.
        const double t = std::clamp (std::max (ax - 1.35 * envelope[c], 0.0) / (ax + 0.001) * (drive * 0.38 + 0.3), 0.0, 0.68);
        tiltLow[c] = tiltCoeff * tiltLow[c] + (1 - tiltCoeff) * x;
        // Both branches reduce to x + (x - tiltLow) * tilt; negative tilt subtracts the high part
        // and leaves more of the low-passed signal.
        const double y = tilt >= 0 ? x + (x - tiltLow[c]) * tilt : x - (tiltLow[c] - x) * tilt;
        slow[c] = slow[c] * 0.9965 + y * 0.0035;
        const double u = (slow[c] * drive * drive * 0.46 + y) * driveGain;
        const double h = drive * 0.56 + 0.3;
        const double s = (u / (std::abs (u) * (drive * 0.48 + 0.62) + 1) * h + std::tanh (u) * (1 - h)) * (1 - drive * 0.36)
                         + drive * 0.36 * (std::tanh (drive * 0.42 + u) - std::tanh (drive * 0.42))
                         + std::pow (drive, 2.2) * std::tanh (1.85 * u) * 0.28;
        const double sat = std::tanh (s / std::sqrt (driveGain * 0.36 + 0.7) * 1.08) * 0.93;
        outputLow[c] = outputCoeff * outputLow[c] + (1 - outputCoeff) * sat;
        const double b = (1 - t * 0.82) * (std::max (-tilt, 0.0) * 0.34 + 0.28);
        double d = outputLow[c] * b + sat * (1 - b);
        inputLevel[c] = inputLevel[c] * 0.9992 + ax * 0.0008;
        d = d + (x - d) * t;
        outputLevel[c] = outputLevel[c] * 0.9992 + std::abs (d) * 0.0008;
        // Makeup target: input level over output level, held to 0.35..1.85, or unity while the
        // input level is below 0.00001. Makeup then eases toward it at 0.0012 of the gap per
        // sample.
        const double g = inputLevel[c] < 0.00001 ? 1.0 : std::clamp (inputLevel[c] / (outputLevel[c] + 0.00001), 0.35, 1.85);
        makeup[c] += (g - makeup[c]) * 0.0012;
        return makeup[c] * d * wet + x * dry;
    }
};
} // namespace talvor::test
