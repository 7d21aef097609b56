/*
 * Each slot pairs a parameter pointer with its latest requested value, a gesture flag and two
 * counters. request() stores the value and then advances `requested`; flush() performs the write
 * and copies the count it saw into `written`. A write is pending exactly while the two counters
 * differ, so several requests between flushes collapse into one write of the value present when
 * flush() runs.
 */
#include "HostParameterWriter.h"

namespace talvor
{
void HostParameterWriter::setParameter (int index, juce::RangedAudioParameter* parameter) noexcept
{
    jassert (index >= 0 && index < maxParameters);
    slots[(size_t) index].parameter = parameter;
}

void HostParameterWriter::request (int index, float normalisedValue, bool withGesture) noexcept
{
    // Requests to an index with no parameter are dropped, so pendingValue() never reports a write
    // that flush() would skip.
    if (index < 0 || index >= maxParameters || slots[(size_t) index].parameter == nullptr)
        return;

    auto& slot = slots[(size_t) index];
    slot.value.store (normalisedValue, std::memory_order_relaxed);
    slot.gesture.store (withGesture, std::memory_order_relaxed);
    // The release increment comes last, so a reader whose acquire load sees the new count also
    // sees the value and gesture stored before it.
    slot.requested.fetch_add (1, std::memory_order_release);
}

bool HostParameterWriter::pendingValue (int index, float& normalisedValue) const noexcept
{
    if (index < 0 || index >= maxParameters)
        return false;

    const auto& slot = slots[(size_t) index];
    if (slot.requested.load (std::memory_order_acquire) == slot.written.load (std::memory_order_acquire))
        return false;

    normalisedValue = slot.value.load (std::memory_order_relaxed);
    return true;
}

void HostParameterWriter::flush()
{
    for (auto& slot : slots)
    {
        const auto requested = slot.requested.load (std::memory_order_acquire);
        if (slot.parameter == nullptr || requested == slot.written.load (std::memory_order_relaxed))
            continue;

        const float value = slot.value.load (std::memory_order_relaxed);
        if (slot.gesture.load (std::memory_order_relaxed))
        {
            slot.parameter->beginChangeGesture();
            slot.parameter->setValueNotifyingHost (value);
            slot.parameter->endChangeGesture();
        }
        else
        {
            slot.parameter->setValueNotifyingHost (value);
        }

        // A request that arrived during the write stays pending and is written next time.
        slot.written.store (requested, std::memory_order_release);
    }
}
} // namespace talvor
