#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace talvor
{
// Queues writes of host parameter values so that they happen on the message thread.
// Writing a parameter notifies the host through listener locks, so the audio thread must not do
// it; message-thread operations queue too, so that the write happens after the instance's state
// lock is released. While a write is queued, pendingValue() is the value a block reads in
// place of the parameter's own, so a block never mistakes a queued write for a host change.
//
// request() and pendingValue(): any thread. flush(): message thread only.
class HostParameterWriter
{
public:
    static constexpr int maxParameters = 16;

    void setParameter (int index, juce::RangedAudioParameter* parameter) noexcept;

    // value is the parameter's normalised value 0..1.
    void request (int index, float normalisedValue, bool withGesture) noexcept;

    // True and the queued normalised value when a write to index is waiting.
    bool pendingValue (int index, float& normalisedValue) const noexcept;

    // Performs every queued write: begin gesture, set value notifying the host, end gesture
    // (or only the set for automatic corrections).
    void flush();

private:
    struct Slot
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float> value { 0.0f };
        std::atomic<bool> gesture { false };
        std::atomic<std::uint32_t> requested { 0 };
        std::atomic<std::uint32_t> written { 0 };
    };

    std::array<Slot, maxParameters> slots;
};
} // namespace talvor
