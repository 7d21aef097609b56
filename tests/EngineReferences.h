/*
 * Gives tests per-sample reference models of three effects to compare engine output against. Each
 * struct keeps all of its own state: delay or capture buffers, filter memories, envelopes, phases
 * and, for Scatter, a seeded juce::Random. Configure it with setParameters, plus setTempo where it
 * follows tempo, then call it once per sample or frame. Results depend on the same call order and
 * inputs, because every call updates shared filter and buffer state and Scatter's random draws
 * must come in the engine's order.
 */
#pragma once

// Scatter, Veil and Mirror written once more, literally from their formulas: no hoisting, every
// coefficient recomputed where the formula states it, plain modulo arithmetic, and double precision
// except where a float decides a discrete step (Scatter's spawn clock and grain positions).

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvor::test
{
// Smoothstep on the clamped input, 3c² - 2c³: 0.25 gives 0.15625, 0.5 gives 0.5.
inline double clamp01 (double v) { return std::clamp (v, 0.0, 1.0); }
inline double smoothstepRef (double v) { const double c = clamp01 (v); return (3 - 2 * c) * c * c; }

//==================================================================================================
struct ScatterReference
{
    // Position is a fractional read index into the capture and advances by increment each sample,
    // going backwards when the increment is negative; length and age are in samples, and the gains
    // are fixed at spawn.
    struct Grain { bool active = false; float position = 0, increment = 0; int length = 0, age = 0; double amplitude = 0, gainL = 0, gainR = 0; };

    double sampleRate, bpm = 120;
    int captureLength, writeIndex = 0, fadeLength;
    std::vector<double> capture[2];
    Grain grains[64];
    // Sizes and intervals are in samples; phase counts samples since the last spawn; the free
    // values are blended with their tempo-snapped versions by sync.
    float interval = 4410, phase = 0, size = 8820, freeSize = 8820, freeInterval = 4410;
    float spray = 0, formant = 0, rupture = 0, pitchRatio = 1, sync = 0;
    double smoothing = 0.88, wet = 0.5, dry = 0.5, smoothed[2] {}, held[2] {};
    int holdCountdown = 0, holdPeriod = 4096;
    juce::Random random;
    // Counts calls to u(), so tests can compare how many random numbers were consumed.
    int draws = 0;

    // Four seconds of capture and a 12 ms fade of at least 8 samples: at 48000 Hz that is 192000
    // and 576 samples.
    ScatterReference (double rate, juce::int64 seed)
        : sampleRate (rate), captureLength ((int) (rate * 4)), fadeLength (std::max (8, (int) (rate * 0.012))), random (seed)
    {
        capture[0].assign ((size_t) captureLength, 0.0);
        capture[1].assign ((size_t) captureLength, 0.0);
    }

    void setParameters (float grainSize, float density, float sprayPct, float pitch, float formantPct, float rupturePct, float mix)
    {
        // Grain size runs from 0.025 s at 0 to 0.65 s at 100, curved by the 1.55 power.
        freeSize = (float) ((std::pow (std::clamp (grainSize / 100.0f, 0.0f, 1.0f), 1.55f) * 0.625f + 0.025f) * sampleRate);
        // Density gives 4 to 64 spawns per second: at 48000 Hz, 0 gives an interval of 12000
        // samples and 100 gives 750.
        freeInterval = (float) (sampleRate / (std::pow (std::clamp (density / 100.0f, 0.0f, 1.0f), 1.2f) * 60 + 4));
        spray = sprayPct / 100;
        // Pitch 0..100 spans ±2 octaves and n is rounded half away from zero, so the ratio is a
        // power of two from 0.25 to 4: pitch 75 gives n = 1 and a ratio of 2, pitch 60 gives n =
        // 0.4 and a ratio of 1.
        const double n = (pitch - 50.0) / 50.0 * 24.0 / 12.0;
        pitchRatio = (float) std::pow (2.0, n < 0 ? -std::floor (-n + 0.5) : std::floor (n + 0.5));
        formant = formantPct / 100;
        // Formant raises the output smoothing from 0.8 to 0.93 and the tempo-sync blend from 0.18
        // to 0.42.
        smoothing = formant * 0.13 + 0.8;
        sync = formant * 0.24f + 0.18f;
        rupture = std::clamp (rupturePct / 100.0f, 0.0f, 1.0f);
        // The hold period runs from 180 ms at no rupture to 20 ms at full rupture, never below 64
        // samples.
        holdPeriod = std::max (64, (int) (sampleRate * ((1 - rupture) * 0.16 + 0.02)));
        // Wet reaches 0.95 at full mix, where dry falls to 1 - 0.95 * 0.88 = 0.164.
        wet = mix / 100.0 * 0.95;
        dry = 1 - wet * 0.88;
        // The free size and interval have just changed, so their snapped blends are worked out
        // again.
        snap();
    }

    void snap()
    {
        // One beat in samples: 24000 at 120 bpm and 48000 Hz.
        const double beat = 60 / bpm * sampleRate;
        const double rs = freeSize / beat;
        // Size snaps to the nearest of 1/8, 1/4, 1/2 or 1 beat; the strict comparisons keep the
        // shorter choice on a tie.
        double choice = 0.125;
        if (std::abs (rs - 0.25) < std::abs (rs - 0.125)) choice = 0.25;
        if (std::abs (rs - 0.5) < std::abs (rs - choice)) choice = 0.5;
        if (std::abs (rs - 1.0) < std::abs (rs - choice)) choice = 1.0;
        const double syncedSize = choice * beat;
        const double ri = freeInterval / beat;
        // Interval snaps to the nearest of 1/16 to 1/2 beat; only the first comparison uses <=, so
        // an exact tie there goes to 1/16.
        choice = std::abs (ri - 0.0625) <= std::abs (ri - 0.125) ? 0.0625 : 0.125;
        if (std::abs (ri - 0.25) < std::abs (ri - choice)) choice = 0.25;
        if (std::abs (ri - 0.5) < std::abs (ri - choice)) choice = 0.5;
        const double syncedInterval = choice * beat;
        // Example: a free size of 1200 samples is 0.05 beat, snaps to 3000, and with sync 0.18
        // blends to 3000 * 0.18 + 1200 * 0.82 = 1524.
        size = (float) syncedSize * sync + freeSize * (1 - sync);
        interval = (float) syncedInterval * sync + freeInterval * (1 - sync);
    }

    // Capped just below 1 so a draw can never reach the top of a range.
    float u() { ++draws; return std::min (random.nextFloat(), 0.9999999f); }

    // A grain is at least 2 * fadeLength + 1 samples, so both fades fit, and at most captureLength
    // - 2: at 48000 Hz the minimum is 1153.
    int limited (int L) const
    {
        const int minLength = 2 * fadeLength + 1;
        return L >= minLength ? std::min (L, captureLength - 2) : minLength;
    }

    // Takes the first free slot of the 64; when all are busy the spawn is skipped and no random
    // numbers are drawn. The u() calls must stay in this order (length, direction, amplitude,
    // optional rupture pair, spray, pan) for the random stream to match.
    void spawn()
    {
        Grain* g = nullptr;
        for (auto& slot : grains)
            if (! slot.active) { g = &slot; break; }
        if (g == nullptr)
            return;
        g->active = true;
        g->age = 0;
        g->length = limited ((int) ((u() * 0.66f + 0.72f) * size));
        g->increment = pitchRatio;
        // A grain plays reversed with probability 0.1 + 0.1 spray + 0.16 formant + 0.12 rupture.
        if (u() < spray * 0.1f + 0.1f + formant * 0.16f + rupture * 0.12f)
            g->increment = -g->increment;
        // A forward grain is shortened so its reading span fits in captureLength - fadeLength - 2
        // samples; increments below 1 count as 1 here.
        if (g->increment > 0)
            g->length = limited (std::min ((int) ((float) (captureLength - fadeLength - 2) / std::max (g->increment, 1.0f)), g->length));
        g->amplitude = u() * 0.48f + 0.38f;
        // The first draw happens only above 0.02 rupture, and the second only when the first
        // succeeds, so rupture changes how many draws a spawn takes.
        if (rupture > 0.02f && u() < rupture * 0.28f)
            g->amplitude *= u() * 1.45f + 0.35f;
        // A forward grain starts length * increment + fadeLength behind the write head, so it ends
        // about one fade behind the newest sample; a reversed grain starts one fade back. Spray
        // adds a random extra offset of up to 8% to 100% of the unused capture, and the result may
        // be negative until it is wrapped at reading time.
        const float sprayRange = std::max (0.0f, (spray * 0.92f + 0.08f) * (float) (captureLength - g->length - 1));
        const float back = g->increment < 0 ? (float) fadeLength : std::abs (g->increment) * (float) g->length + (float) fadeLength;
        g->position = (float) writeIndex - back - sprayRange * u();
        // Pan from -0.85 to 0.85 maps onto a quarter circle for constant-power gains, scaled by
        // 1.35: centre gives about 0.955 on each side.
        const double pan = u() * 1.7f - 0.85f;
        const double angle = (pan + 1) * M_PI / 4;
        g->gainL = std::cos (angle) * 1.35;
        g->gainR = std::sin (angle) * 1.35;
    }

    // A null right pointer means mono. The capture is written before the grains read, so a grain
    // may read the current sample.
    void processSample (float& left, float* right)
    {
        const bool stereo = right != nullptr;
        capture[0][(size_t) writeIndex] = left;
        if (stereo)
            capture[1][(size_t) writeIndex] = *right;
        // At most one spawn per sample; the remainder after subtracting interval is kept, so
        // fractional intervals average out over time.
        phase += 1;
        if (phase >= interval)
        {
            phase -= interval;
            spawn();
        }
        double sumL = 0, sumR = 0;
        int count = 0;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;
            // A Hann window over the grain, multiplied by linear ramps over the first and last
            // fadeLength samples.
            double w = (1 - std::cos (2 * M_PI * g.age / g.length)) * 0.5;
            if (g.age < fadeLength)
                w *= (double) g.age / fadeLength;
            else if (g.age > g.length - fadeLength)
                w *= (double) (g.length - g.age) / fadeLength;
            // The wrapped copy is a float like the position: its rounding is part of the sound.
            float wrapped = g.position;
            while (wrapped < 0) wrapped += (float) captureLength;
            while (wrapped >= (float) captureLength) wrapped -= (float) captureLength;
            const double p = wrapped < (float) captureLength ? wrapped : 0.0;
            // Linear interpolation between sample k and the next one, wrapping from the last
            // sample to the first; in mono the right side reuses the left.
            const int k = (int) p;
            const double f = p - k;
            const int k1 = (k + 1) % captureLength;
            const double sL = f * capture[0][(size_t) k1] + (1 - f) * capture[0][(size_t) k];
            const double sR = stereo ? f * capture[1][(size_t) k1] + (1 - f) * capture[1][(size_t) k] : sL;
            // Age and position advance after the read, and the grain frees its slot once age
            // reaches length, so the last window value used is at age length - 1.
            g.age += 1;
            g.position += g.increment;
            count += 1;
            sumL += sL * w * g.amplitude * g.gainL;
            sumR += sR * w * g.amplitude * g.gainR;
            if (g.age >= g.length)
                g.active = false;
        }
        // With two or more grains the sum is scaled by 1/sqrt(count): four grains give 0.5.
        const double norm = count >= 2 ? 1 / std::sqrt ((double) count) : 1;
        // A one-pole smoothed copy, weighted by formant, is mixed under the direct grains.
        smoothed[0] = smoothing * smoothed[0] + (1 - smoothing) * norm * sumL;
        smoothed[1] = smoothing * smoothed[1] + (1 - smoothing) * norm * sumR;
        double mixL = smoothed[0] * (formant * 0.42 + 0.22) + norm * sumL * 0.84;
        double mixR = smoothed[1] * (formant * 0.42 + 0.22) + norm * sumR * 0.84;
        // Every holdPeriod samples the mix is sampled into held; the output then leans toward that
        // held value by rupture * 0.38. The countdown starts at 0, so the very first sample is
        // captured.
        if (rupture > 0.01f)
        {
            holdCountdown -= 1;
            if (holdCountdown <= 0)
            {
                holdCountdown = holdPeriod;
                held[0] = mixL;
                held[1] = mixR;
            }
            // Ducking applies while the countdown is still in the first half of each period, just
            // after a capture.
            const double duck = holdCountdown < holdPeriod / 2 ? 1 : 1 - rupture * 0.32;
            const double h = rupture * 0.38;
            mixL = (h * held[0] + (1 - h) * mixL) * duck;
            mixR = (h * held[1] + (1 - h) * mixR) * duck;
        }
        // Only the wet path passes through tanh, scaled by 0.93; the dry input is added unclipped.
        left = (float) (dry * left + std::tanh (mixL * 1.08) * 0.93 * wet);
        if (stereo)
            *right = (float) (dry * *right + std::tanh (mixR * 1.08) * 0.93 * wet);
        // The write head moves last, so the next spawn is placed relative to the sample just
        // written.
        writeIndex = (writeIndex + 1) % captureLength;
    }
};

//==================================================================================================
struct VeilReference
{
    // The two integrator states of a state-variable filter; step returns the band-pass output and
    // updates the low-pass state.
    struct Svf { double low = 0, band = 0; };

    double sampleRate, bpm = 120, phase = 0, phaseIncrement = 0;
    double cutoffShape = 0, resonance = 0, texture = 0, motion = 0, wet = 0, dry = 1;
    double envelope[2] {}, slow[2] {}, shaped[2] {}, level[2] {};
    Svf f1[2], f2[2], f3[2];
    // The range of every filter coefficient used, so tests can check that the clamps in step are
    // reached or respected.
    double lowestGain = 1, highestGain = 0; // every g the filters used

    explicit VeilReference (double rate) : sampleRate (rate) {}

    // Motion picks a whole LFO rate step from 0 to 5, and the rate is (k + 0.5) cycles per beat:
    // motion 0.5 gives k = 3, which is 7 Hz at 120 bpm.
    int k() const { return (int) std::floor (motion * 5 + 0.5); }

    void setParameters (double cutoff, double res, double tex, double mot, double mix)
    {
        cutoffShape = clamp01 (cutoff / 100); resonance = clamp01 (res / 100);
        texture = clamp01 (tex / 100); motion = clamp01 (mot / 100);
        // Wet reaches 1 at a mix of about 81; dry never falls below 0.42.
        wet = clamp01 (mix / 100 * 1.24); dry = 1 - wet * 0.58;
        phaseIncrement = bpm / 60 * (k() + 0.5) / sampleRate;
    }

    // A non-positive tempo keeps the previous bpm. The phase is set from the host's beat position,
    // with negative beats read as 0, so the LFO lines up with the beat.
    void setTempo (double newBpm, double beat)
    {
        if (newBpm > 0) bpm = newBpm;
        phaseIncrement = bpm / 60 * (k() + 0.5) / sampleRate;
        phase = std::fmod ((k() + 0.5) * std::max (beat, 0.0), 1.0);
    }

    double step (Svf& s, double x, double cutoff, double quality)
    {
        // The coefficient is 2 sin(pi fc / fs), clamped to 0.0015..0.62, and the damping 1/Q is
        // clamped to 0.18..1.75.
        const double g = std::clamp (2 * std::sin (M_PI * cutoff / sampleRate), 0.0015, 0.62);
        lowestGain = std::min (lowestGain, g);
        highestGain = std::max (highestGain, g);
        const double d = std::clamp (1 / quality, 0.18, 1.75);
        // Band is updated first and low then uses the new band; swapping the two lines would
        // change the response.
        s.band = (x - s.low - d * s.band) * g + s.band;
        s.low = s.band * g + s.low;
        return s.band;
    }

    void processFrame (float* frame, int channels)
    {
        phase += phaseIncrement;
        // Subtracting floor keeps the phase in 0..1 even when an increment is 1 or more.
        if (phase >= 1) phase -= std::floor (phase);
        const double lfoA = 0.5 + 0.5 * std::sin (2 * M_PI * phase);
        // lfoB runs at half the rate of lfoA, offset by texture; lfoC below shifts by ±0.11 cycle
        // per channel, so left and right move apart.
        const double lfoB = 0.5 + 0.5 * std::sin (M_PI * phase + texture * 2.1);
        for (int c = 0; c < channels; ++c)
        {
            const double x = frame[c];
            // An envelope follower with a 0.994 pole; A saturates at 1 once the envelope reaches
            // about 0.045.
            envelope[c] = std::abs (x) * 0.0059999824 + envelope[c] * 0.994;
            const double A = clamp01 (envelope[c] * 22);
            const double o = c == 0 ? -0.11 : 0.11;
            const double lfoC = 0.5 + 0.5 * std::sin (2 * M_PI * phase + o * 2 * M_PI);
            // A combined amount of all four parameters, scaled by wet, that slightly pushes every
            // shaping term below.
            const double L = smoothstepRef ((resonance * 0.31 + cutoffShape * 0.27 + texture * 0.24 + motion * 0.18) * clamp01 (wet));
            const double cs = smoothstepRef (cutoffShape * 1.18 + L * 0.22);
            const double Q = resonance * 7.6 + 1.06 + L * 1.25;
            const double tx = smoothstepRef (texture * 1.02 + L * 0.16);
            const double mo = smoothstepRef (motion * 1.02 + L * 0.2);
            // Three cutoffs in Hz: c1 follows the envelope and the LFOs, c2 is a multiple of c1,
            // and c3 is a bright reference; each is clamped to its own range.
            const double c1 = std::clamp (((lfoC * 3.7 + 0.78) * mo + 0.58 + tx * lfoB * 1.52) * ((cs * 4300 + 520) * A + cs * cs * 11800 + 95), 45.0, 15000.0);
            const double c2 = std::clamp ((Q * 0.16 + 1.85 + tx * 1.1) * c1, 70.0, 17000.0);
            const double c3 = std::clamp (mo * lfoA * 4200 + cs * 9200 + 2600, 120.0, 18000.0);
            const double b1 = step (f1[c], x, c1, Q);
            const double b2 = step (f2[c], x, c2, (tx * 0.34 + 0.62) * Q);
            // The third filter's band output is discarded; only its low-pass state is used, as l3.
            step (f3[c], x, c3, Q * 0.06 + 0.76);
            const double l3 = f3[c].low;
            const double W = (resonance * 0.92 + 1.72 + L * 0.34) * b1 + (tx * 0.96 + 0.76) * b2;
            slow[c] = slow[c] * 0.994 + (mo * 0.01 + 0.006) * W;
            const double p1 = (((resonance * 0.16 + 0.18) * (x - l3) + (cs * 0.14 + 0.68) * l3 + (Q * 0.05 + 0.42 + L * 0.16) * W) * tx
                               + (x - (tx * 0.82 + 0.94 + L * 0.2) * b1 - (mo * 0.34 + 0.36) * b2) * (1 - tx)) * (cs * 0.3 + 0.52);
            const double p2 = ((0.88 - mo * 0.34) * l3 + (mo * 0.68 + 0.48) * W + (mo * 0.24 + 0.18) * (x - l3)) * (resonance * 0.24 + 0.46 + L * 0.12);
            const double p3 = (slow[c] - (tx * 0.3 + 0.28) * slow[1 - c]) * (mo * 0.42 + 0.25);
            const double p4 = (W - x * 0.08) * L * (wet * 0.18 + 0.18);
            const double arg = (p1 + p2 + p3 + p4) * (Q * 0.09 + 1);
            const double kk = mo * 0.06 + 0.87;
            // A one-pole smoother on the saturated sum, with its pole between 0.87 and 0.93
            // depending on motion.
            shaped[c] = std::tanh (arg) * (0.9 - Q * 0.018) * (1 - kk) + kk * shaped[c];
            level[c] = std::abs (shaped[c]) * 0.0034999847 + level[c] * 0.9965;
            // Above a level of 0.26 the gain falls as sqrt(0.26 / level): a level of 1.04 gives
            // 0.5.
            const double comp = level[c] > 0.26 ? std::sqrt (0.26 / (level[c] + 0.000001)) : 1;
            // A final soft clip scaled by 0.97; each channel reads its own slow state and the
            // other channel's.
            frame[c] = (float) (std::tanh (((0.88 - Q * 0.015) * comp * shaped[c] * wet + x * dry) * 0.96) * 0.97);
        }
    }
};

//==================================================================================================
// The reversed layer follows the engine's own design: at position p of a segment it reads the
// sample readOffset - segmentLength + 1 + 2p behind the newest one, silence before the first.
struct MirrorReference
{
    // A circular delay line whose index is the oldest slot; reading and then writing that slot
    // delays by the buffer size.
    struct Line { std::vector<double> buffer; int index = 0; };

    double sampleRate, bpm = 120;
    double space = 0, decay = 0, shimmer = 0, reverse = 0, wet = 0, dry = 1;
    double attack = 0, release = 0;
    int fadeLength, segmentLength = 0, readOffset = 0, segmentPos = 0;
    std::vector<double> capture[2];
    // The capture slot is written modulo its size, and written - 1 is always the newest sample.
    long written = 0; // samples captured since the start
    Line combs[2][6], allpasses[2][4];
    double pre1[2] {}, pre2[2] {}, tone[2] {}, damped[2] {}, slowLow[2] {}, highLow[2] {}, reverseSmooth[2] {};
    double envelope[2] {}, sidechainEnvelope[2] {}, duckGain[2] { 1, 1 };
    double lfoPhase = 0;

    // Fades of 70 ms, at least 16 samples.
    explicit MirrorReference (double rate) : sampleRate (rate), fadeLength (std::max (16, (int) (rate * 0.07)))
    {
        // Slightly different lengths per channel decorrelate the two tanks; each buffer is one
        // longer than listed, so each delay is the listed length + 1 samples.
        const int combLengths[2][6] { { 1559, 1867, 2131, 2477, 2909, 3359 }, { 1571, 1879, 2143, 2503, 2939, 3389 } };
        const int allpassLengths[2][4] { { 229, 421, 647, 929 }, { 233, 431, 653, 941 } };
        for (int r = 0; r < 2; ++r)
        {
            for (int j = 0; j < 6; ++j) combs[r][j].buffer.assign ((size_t) combLengths[r][j] + 1, 0.0);
            for (int j = 0; j < 4; ++j) allpasses[r][j].buffer.assign ((size_t) allpassLengths[r][j] + 1, 0.0);
            // Eight seconds of capture, which covers the oldest reversed read: readOffset +
            // segmentLength - 1 is at most 3.65 + 3.2 seconds.
            capture[r].assign ((size_t) (rate * 8), 0.0);
        }
        // Sets the attack and release coefficients before any parameters are set.
        setTempo (120);
    }

    void setTempo (double newBpm)
    {
        if (newBpm > 0) bpm = newBpm;
        // The attack falls to 5% in 10 ms, and the release falls to 5% in one beat, with bpm
        // clamped to 20..300 (0.5 s at 120).
        attack = std::exp (std::log (0.05) / std::max (sampleRate * 0.01, 1.0));
        release = std::exp (std::log (0.05) / std::max (60 / std::clamp (bpm, 20.0, 300.0) * sampleRate, 1.0));
    }

    void setParameters (double sp, double de, double sh, double re, double mix)
    {
        space = clamp01 (sp / 100); decay = clamp01 (de / 100); shimmer = clamp01 (sh / 100); reverse = clamp01 (re / 100);
        // The segment runs from 1.1 to 3.2 s, at least four fades; the read offset always exceeds
        // the segment by at least one fade. At 48000 Hz with space 0: 52800 and 69600 samples.
        segmentLength = std::max (4 * fadeLength, (int) ((space * 2.1 + 1.1) * sampleRate));
        readOffset = std::max (segmentLength + fadeLength, (int) ((space * 2.2 + 1.45) * sampleRate));
        wet = mix / 100 * 0.8;
        dry = 1 - wet * 0.13;
    }

    // Both blends are kept in 0..1 and recomputed on every use from the current parameters.
    double colour() const { return clamp01 (shimmer * 0.62 + reverse * 0.38); }
    double coupling() const { return clamp01 (space * 0.42 + 0.24 + reverse * 0.22 + shimmer * 0.12); }

    // Per channel: pre-filters and a soft-saturated drive, six parallel feedback combs averaged,
    // four series allpasses, then damping, tone splits and folding.
    double tank (double x, int r)
    {
        const double preTone = colour() * 0.035;
        const double a = preTone * 0.06 + 0.42;
        pre1[r] = a * pre1[r] + (1 - a) * x;
        const double b = 0.989 - shimmer * 0.038;
        pre2[r] = b * pre2[r] + (1 - b) * x;
        const double c = colour() * 0.12 + 1;
        const double d = std::tanh (((preTone * 0.1 + 0.16) * pre1[r] + x * 0.72 + (shimmer * 0.62 + 0.26) * (x - pre2[r])) * c) / std::sqrt (c) * 0.115;
        // Cross-feeds the other channel's damped output. The left tank runs first, so it hears the
        // right channel's value from the previous frame, while the right hears the left's current
        // one.
        const double feed = damped[1 - r] * coupling() * 0.022 + d;
        double s = 0;
        // Comb feedback runs from 0.8 to 0.972 with decay; each reads its oldest sample before
        // overwriting it.
        for (auto& comb : combs[r])
        {
            const double v = comb.buffer[(size_t) comb.index];
            comb.buffer[(size_t) comb.index] = feed + v * (decay * 0.172 + 0.8);
            comb.index = (comb.index + 1) % (int) comb.buffer.size();
            s += v;
        }
        double in = s / 6;
        // Each allpass stores half its delayed value plus the input, and passes delayed minus
        // input on to the next.
        for (auto& ap : allpasses[r])
        {
            const double v = ap.buffer[(size_t) ap.index];
            ap.buffer[(size_t) ap.index] = v * 0.5 + in;
            ap.index = (ap.index + 1) % (int) ap.buffer.size();
            in = v - in;
        }
        const double o = in;
        const double q = decay * 0.065 + 0.9;
        damped[r] = q * damped[r] + (1 - q) * o;
        const double S = std::clamp (preTone * 0.04 + 0.26 - shimmer * 0.11, 0.16, 0.42);
        tone[r] = S * tone[r] + (1 - S) * o;
        const double hp = (shimmer * 1.05 + 0.42) * (o - tone[r]);
        const double y = 0.9981 - shimmer * 0.008;
        slowLow[r] = y * slowLow[r] + (1 - y) * tone[r];
        const double z = 0.987 - shimmer * 0.03;
        highLow[r] = z * highLow[r] + (1 - z) * hp;
        const double P = damped[r] * (decay * 0.34 + 0.48) + tone[r] * 0.72 + (decay * 0.9 + 0.84 + shimmer * 0.52) * slowLow[r]
                       + (shimmer * 0.62 + 1.04) * hp + (shimmer * 0.92 + 0.7 + decay * 0.12) * highLow[r];
        const double W = P + std::sin ((damped[r] + slowLow[r]) * 3) * colour() * colour() * 0.025
                       + std::tanh (2.5 * P) * (colour() * 0.52 + 0.62 + decay * 0.12) * shimmer;
        const double fold = colour() * 0.022 + 0.016;
        double v = (std::tanh ((1 + fold) * W) * fold + (1 - fold) * W) * 0.46;
        // Light quantisation is blended in only when colour is above 0.5, since step must exceed
        // 0.001.
        const double step = colour() * colour() * 0.004;
        if (step > 0.001)
        {
            const double n = 120 - step * 86;
            v = std::round (n * v) / n * step + (1 - step) * v;
        }
        return v;
    }

    double reversed (int k)
    {
        const long age = readOffset - segmentLength + 1 + 2L * segmentPos;
        const long newest = written - 1;
        const long sourceIndex = newest - age;
        double value = sourceIndex >= 0 ? capture[k][(size_t) (sourceIndex % (long) capture[k].size())] : 0.0;
        // Fades take at most half a segment, so the fade-in and fade-out never overlap.
        const int f = std::min (fadeLength, segmentLength / 2);
        if (f > 1)
        {
            auto ss = [] (double e) { return e * e * (3 - 2 * e); };
            if (segmentPos < f) value *= ss ((double) segmentPos / f);
            else if (segmentPos > segmentLength - f) value *= ss ((double) (segmentLength - segmentPos) / f);
        }
        // A one-pole smoother with a 0.955 pole follows the faded read, so its value lags behind
        // it.
        reverseSmooth[k] = reverseSmooth[k] * 0.955 + value * 0.045;
        return reverseSmooth[k];
    }

    // Ducks the wet signal from a sidechain: the envelope rises with attack and falls with a 0.995
    // pole, and the gain moves toward a target that drops once the envelope passes 0.012.
    double duck (double s, int k)
    {
        double e = sidechainEnvelope[k];
        // Separate coefficients for rising and falling, so a transient is caught quickly and
        // released slowly.
        const double coefficient = std::abs (s) > e ? attack : 0.995;
        e = e * coefficient + (1 - coefficient) * std::abs (s);
        sidechainEnvelope[k] = e;
        const double target = 1 - clamp01 ((e - 0.012) * 8.5) * (wet * 0.42 + 0.7 + decay * 0.18);
        // A falling gain moves at the attack rate and a recovering one at the beat-long release;
        // the result is never below 0.18.
        const double c2 = duckGain[k] > target ? attack : release;
        duckGain[k] = duckGain[k] * c2 + (1 - c2) * target;
        return std::clamp (duckGain[k], 0.18, 1.0);
    }

    // sidechain: null, or the frame's sidechain samples (left, right).
    void processFrame (float* frame, bool stereo, const float* sidechain)
    {
        const double xL = frame[0];
        const double xR = stereo ? frame[1] : xL;
        // The input is captured and written is counted before the reversed read, so the newest
        // sample is this frame's. The segment position also advances first, so the first frame
        // reads at position 1.
        const size_t at = (size_t) (written % (long) capture[0].size());
        capture[0][at] = xL;
        if (stereo) capture[1][at] = xR;
        ++written;
        segmentPos += 1;
        if (segmentPos >= segmentLength) segmentPos = 0;
        const double rL = tank (xL, 0);
        // In mono the right tank is never run and the left result is used for both sides.
        const double rR = stereo ? tank (xR, 1) : rL;
        const double kE = 0.99972 - colour() * 0.00008, inc = decay * 0.00018 + 0.00022;
        envelope[0] = std::min (1.0, std::abs (xL) * inc + kE * envelope[0]);
        envelope[1] = std::min (1.0, std::abs (xR) * inc + kE * envelope[1]);
        const double depth = decay * 0.45 + 0.46 + shimmer * 0.2 + reverse * 0.1;
        // The reverb's gain grows from 0.54 with the square root of a slow input envelope, capped
        // at 1.
        const double gL = (std::sqrt (clamp01 (5 * envelope[0])) * depth + 0.54) * rL;
        const double gR = (std::sqrt (clamp01 (5 * envelope[1])) * depth + 0.54) * rR;
        // Mid/side widening: the side is scaled by at least 1.34.
        const double width = coupling() * 0.45 + space * 0.9 + 1.34;
        const double mid = (gL + gR) * 0.5, side = (gL - gR) * width * 0.5;
        const double reverseGain = reverse * 0.58 + 0.2;
        const double L = reversed (0) * reverseGain + mid + side;
        // In mono the smoothed value that reversed(0) just produced is reused, so the left
        // smoother is not advanced a second time.
        const double R = (stereo ? reversed (1) : reverseSmooth[0]) * reverseGain + mid - side;
        lfoPhase += (coupling() * 0.022 + 0.013) / sampleRate;
        if (lfoPhase >= 1) lfoPhase -= 1;
        const double s = std::sin (2 * M_PI * lfoPhase) * 0.2;
        const double K = (space * 0.035 + 0.028 + shimmer * 0.024) * (L + R);
        const double h = coupling() * 0.038 + 0.038;
        // Each side takes the other channel's damped tank state plus a share of L + R that is
        // moved by the slow LFO.
        double wL = (0.64 + s) * K + h * damped[1] + L;
        double wR = (0.64 - s) * K + h * damped[0] + R;
        // Sidechain samples are read as left then right.
        if (sidechain != nullptr)
        {
            wL *= duck (sidechain[0], 0);
            wR *= duck (sidechain[1], 1);
        }
        else
        {
            // With no sidechain the duck gains drift back toward 1 by 0.1% per frame, while the
            // sidechain envelopes stay where they were.
            duckGain[0] += 0.001 * (1 - duckGain[0]);
            duckGain[1] += 0.001 * (1 - duckGain[1]);
        }
        // The mix is scaled by 0.78 * 0.86 into tanh and then by 0.96; in mono only the first
        // sample is written.
        frame[0] = (float) (std::tanh ((wL * wet + xL * dry) * 0.78 * 0.86) * 0.96);
        if (stereo)
            frame[1] = (float) (std::tanh ((xR * dry + wR * wet) * 0.78 * 0.86) * 0.96);
    }
};
} // namespace talvor::test
