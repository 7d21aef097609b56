// Changes of what plays never remove content and never step: the pipeline's de-click and delta
// ramp, through the processor (the triggers a user has) and through BlockPipeline alone.

#include "ArchiveFixture.h"
#include "processor/BlockPipeline.h"

#include <gtest/gtest.h>

namespace talvor::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double sineHz = 1000.0;
constexpr float sineAmplitude = 0.5f;

// Settings whose engines all have mix 0: the chain's output equals its input, so any change of
// level or any step in the output is the transition's own.
EngineSettings silentEngines (float drive)
{
    EngineSettings s;
    s.erosionDrive = drive;
    s.erosionTone = 100.0f - drive;
    s.scatterGrainSize = drive;
    s.veilResonance = drive;
    s.mirrorDecay = drive;
    s.valid = true;
    return s;
}

struct SineRender
{
    std::vector<float> in, out;
    int sample = 0;

    void block (TalvorAudioProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        fillSine (buffer, sineHz, rate, sineAmplitude, sample);
        in.insert (in.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        sample += blockSize;
    }
};

float rmsOf (const std::vector<float>& v, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) v[i] * v[i];
    return (float) std::sqrt (sum / (double) count);
}

float decibels (float ratio) { return 20.0f * std::log10 (std::max (ratio, 1.0e-9f)); }

// The largest step of the sine itself, hand-worked: 2·A·sin(π·f/rate).
const float sineStep = 2.0f * sineAmplitude * (float) std::sin (juce::MathConstants<double>::pi * sineHz / rate);

// What the output does: stays at the input's level throughout, or ramps (never above the input)
// to silence or to the input's level, where it stays once the transition is over.
enum class Expect { input, rampToSilence, rampToInput };

struct TransitionCase
{
    const char* name;
    std::function<void (ArchiveFixture&)> setUp; // then blocks run until everything has settled
    std::function<void (ArchiveFixture&)> trigger;
    Expect afterwards;
};

class Transitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P (Transitions, NeitherLoseLevelNorStep)
{
    const auto& c = GetParam();
    ArchiveFixture f ({ [] { auto r = makeRemnant ("zero", 0.0f); r.settings = silentEngines (77.0f); return r; }() });
    auto& p = *f.processor;
    SineRender render;

    c.setUp (f);
    for (int b = 0; b < 60; ++b) // the engines' fades and the mix settle
        render.block (p);
    const size_t start = render.out.size() - 1; // the last sample before the trigger

    c.trigger (f);
    for (int b = 0; b < 12; ++b) // the transition (2160 samples) and well past its end
        render.block (p);

    const int transition = p.getTransitionLength();
    ASSERT_EQ (transition, 2160);

    float worstStep = 0.0f;
    for (size_t i = start + 1; i < render.out.size(); ++i)
        worstStep = std::max (worstStep, std::abs (render.out[i] - render.out[i - 1]));
    EXPECT_LE (worstStep, sineStep + 0.01f) << c.name << ": a step beyond the sine's own " << sineStep;

    for (size_t w = start + 1; w + 64 <= render.out.size(); w += 64)
    {
        const float gain = decibels (rmsOf (render.out, w, 64) / rmsOf (render.in, w, 64));
        const bool settled = w > start + (size_t) transition;
        if (c.afterwards != Expect::rampToSilence || ! settled)
        {
            EXPECT_LE (gain, 1.0f) << c.name << ": window at " << (w - start);
        }
        if (c.afterwards == Expect::input || (c.afterwards == Expect::rampToInput && settled))
        {
            EXPECT_GE (gain, -1.0f) << c.name << ": window at " << (w - start);
        }
        if (c.afterwards == Expect::rampToSilence && settled)
        {
            EXPECT_LT (gain, -60.0f) << c.name << ": delta of an unchanged signal is silence";
        }
    }
}

const auto idle = [] (ArchiveFixture&) {};
const auto playing = [] (ArchiveFixture& f) { f.processor->instance().playSettings (silentEngines (20.0f)); };

INSTANTIATE_TEST_SUITE_P (
    Triggers, Transitions,
    ::testing::Values (
        TransitionCase { "result from idle", idle, [] (ArchiveFixture& f) { f.processor->instance().playSettings (silentEngines (50.0f)); }, Expect::input },
        TransitionCase { "new settings while sounding", playing, [] (ArchiveFixture& f) { f.processor->instance().playSettings (silentEngines (90.0f)); }, Expect::input },
        TransitionCase { "order change", playing, [] (ArchiveFixture& f) { const int o[] = { 3, 2, 1, 0 }; f.processor->instance().setEngineOrder (o, 4); }, Expect::input },
        TransitionCase { "recall while sounding", playing, [] (ArchiveFixture& f) { f.processor->instance().loadRemnant (0); }, Expect::input },
        TransitionCase { "recall from idle", idle, [] (ArchiveFixture& f) { f.processor->instance().loadRemnant (0); }, Expect::input },
        TransitionCase { "delta on", playing, [] (ArchiveFixture& f) { f.processor->instance().setDeltaMode (true); }, Expect::rampToSilence },
        TransitionCase { "delta off", [] (ArchiveFixture& f) { f.processor->instance().setDeltaMode (true); f.processor->instance().playSettings (silentEngines (20.0f)); },
                         [] (ArchiveFixture& f) { f.processor->instance().setDeltaMode (false); }, Expect::rampToInput }),
    [] (const auto& info)
    {
        auto name = juce::String (info.param.name).replaceCharacter (' ', '_');
        return name.toStdString();
    });

// The fault that was heard: a seeded fracture of a 1 kHz sine lost most of its level for the
// 45 ms after it (RMS 0.015 of 0.354).
TEST (Transitions, FractureFromIdleKeepsTheSignalAudible)
{
    CycleFixture f (7);
    auto& p = *f.processor;
    SineRender render;
    for (int b = 0; b < 10; ++b)
        render.block (p);
    const size_t start = render.out.size();
    p.instance().triggerFracture();
    for (int b = 0; b < 5; ++b)
        render.block (p);

    const auto window = (size_t) (rate * 0.045);
    const float heard = rmsOf (render.out, start, window);
    RecordProperty ("rmsAfterFracture", juce::String (heard, 4).toStdString());
    EXPECT_GT (heard, 0.5f * rmsOf (render.in, start, window));
}

// BlockPipeline alone: a new order in the middle of a sound carries the previous output's
// offset from the dry signal and lets it decay, so the first new sample continues the old ones.
TEST (BlockPipelineStage, NewSettingsContinueFromThePreviousOutput)
{
    EngineRack engines;
    engines.prepare (rate);
    EngineSettings s;
    s.erosionDrive = 100.0f;
    s.erosionMix = 100.0f;
    s.valid = true;
    engines.applySettings (s);
    engines.setActive (true);

    BlockPipeline pipeline;
    pipeline.prepare (rate, blockSize, 100.0f);
    BlockView view;
    view.active = true;

    int sample = 0;
    auto run = [&] (juce::AudioBuffer<float>& buffer)
    {
        fillSine (buffer, 200.0, rate, 0.5f, sample);
        sample += buffer.getNumSamples();
        pipeline.process (buffer, nullptr, view, engines);
    };

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int b = 0; b < 40; ++b)
        run (buffer);
    const float last = buffer.getSample (0, blockSize - 1);
    const float lastDry = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * (sample - 1) / rate);

    // Erosion at full drive against no Erosion at all: very different sounds.
    s.erosionMix = 0.0f;
    engines.applySettings (s);
    pipeline.startTransition();
    run (buffer);

    const float firstDry = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * (sample - blockSize) / rate);
    // The new chain equals the dry signal; the first output keeps the old offset from it.
    EXPECT_NEAR (buffer.getSample (0, 0), firstDry + (last - lastDry), 1.0e-4f);
    EXPECT_TRUE (pipeline.isTransitioning());

    for (int b = 0; b < 6; ++b)
        run (buffer);
    EXPECT_FALSE (pipeline.isTransitioning());
    for (int b = 0; b < 20; ++b) // the loudness matches settle on the new chain too
        run (buffer);
    juce::AudioBuffer<float> dry (2, blockSize);
    fillSine (dry, 200.0, rate, 0.5f, sample - blockSize);
    EXPECT_LT (maxAbsDifference (buffer, dry, 0), 1.0e-4f) << "the offset has decayed away";
}

TEST (BlockPipelineStage, OutsideTheSoundingStateTheBlockIsUntouched)
{
    EngineRack engines;
    engines.prepare (rate);
    BlockPipeline pipeline;
    pipeline.prepare (rate, blockSize, 100.0f);
    pipeline.startTransition();

    BlockView view; // not active
    view.deltaMode = true;
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer, 3);
    const juce::AudioBuffer<float> before (buffer);
    pipeline.process (buffer, nullptr, view, engines);
    EXPECT_TRUE (bitIdentical (buffer, before));
    EXPECT_FALSE (pipeline.isTransitioning());
}
} // namespace
} // namespace talvor::test
