#include "RemnantArchive.h"

#include "common/EngineOrder.h"

#include <algorithm>

namespace talvor
{
void RemnantArchive::replaceAll (std::vector<Remnant> newRemnants)
{
    remnants = std::move (newRemnants);
    ++changes;
}

std::vector<Remnant> RemnantArchive::exchange (std::vector<Remnant> newRemnants)
{
    std::swap (remnants, newRemnants);
    ++changes;
    return newRemnants;
}

int RemnantArchive::append (Remnant remnant)
{
    remnants.push_back (std::move (remnant));
    ++changes;
    return size() - 1;
}

void RemnantArchive::remove (int index)
{
    if (! isValidIndex (index))
        return;
    remnants.erase (remnants.begin() + index);
    ++changes;
}

bool RemnantArchive::setFavourite (int index, bool favourite)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].favourite = favourite;
    ++changes;
    return true;
}

bool RemnantArchive::rename (int index, const juce::String& name)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].name = name;
    ++changes;
    return true;
}

bool RemnantArchive::setCollection (int index, const juce::String& text)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].collection = normaliseCollection (text);
    ++changes;
    return true;
}

bool RemnantArchive::setEngineOrder (int index, const EngineOrder& order)
{
    if (! isValidIndex (index))
        return false;
    remnants[(size_t) index].engineOrder = normaliseEngineOrder (order);
    ++changes;
    return true;
}

bool RemnantArchive::scar (int index)
{
    if (! isValidIndex (index))
        return false;
    auto& r = remnants[(size_t) index];
    r.maxMix = juce::jlimit (0.0f, 100.0f, r.maxMix - 10.0f);
    r.fate = r.maxMix <= 0.0f ? fates::extinct : fates::scarred;
    ++changes;
    return true;
}

std::vector<int> RemnantArchive::usableMergeSources (const std::vector<int>& indices) const
{
    std::vector<int> usable;
    for (const int i : indices)
    {
        if (! isValidIndex (i) || std::find (usable.begin(), usable.end(), i) != usable.end())
            continue;
        const auto& r = remnants[(size_t) i];
        if (! r.hiddenByMerge && ! r.invalid)
            usable.push_back (i);
    }
    return usable;
}

int RemnantArchive::merge (const std::vector<int>& indices, const juce::Time& now)
{
    const auto sources = usableMergeSources (indices);
    const int n = (int) sources.size();
    if (n < 2 || n > 4)
        return -1;

    Remnant m;
    m.origin = origins::merged;
    m.collection = "DEFAULT";
    m.maxMix = 100.0f;
    stampDateAndTime (m, now);

    // The 19 parameters from erosion drive to mirror reverse, and mirror mix, are averaged;
    // mirror motion and character stay 0.
    constexpr int firstParameter = 4, lastAveraged = 22, mirrorMixIndex = 25;
    int muteCounts[numEngines] {};
    float* mv = m.settings.values();

    for (size_t k = 0; k < sources.size(); ++k)
    {
        auto& s = remnants[(size_t) sources[k]];
        s.hiddenByMerge = true;
        m.mergedSourceKeys.add (identityKey (s));
        m.maxMix = std::min (m.maxMix, s.maxMix);
        m.fate = strongerFate (m.fate, s.fate);

        const float* sv = s.settings.values();
        for (int v = firstParameter; v <= lastAveraged; ++v)
            mv[v] += sv[v] / (float) n;
        mv[mirrorMixIndex] += sv[mirrorMixIndex] / (float) n;

        for (int e = 0; e < numEngines; ++e)
            if (s.muted[(size_t) e])
                ++muteCounts[e];

        if (k == 0)
            m.engineOrder = s.engineOrder;
    }

    for (int e = 0; e < numEngines; ++e)
        m.muted[(size_t) e] = muteCounts[e] > n / 2;

    clampValues (m.settings);
    computeLevels (m.settings);
    m.settings.valid = true;
    return append (std::move (m)); // counts the hiding of the sources too
}

bool RemnantArchive::revealMergeSources (int index)
{
    if (! isValidIndex (index))
        return false;
    const auto& merged = remnants[(size_t) index];
    if (merged.origin != origins::merged || merged.mergedSourceKeys.isEmpty())
        return false;

    const auto keys = merged.mergedSourceKeys;
    for (auto& r : remnants)
        if (keys.contains (identityKey (r)))
            r.hiddenByMerge = false;
    ++changes;
    return true;
}

Remnant RemnantArchive::makePreserved (const EngineSettings& settings, const std::array<bool, numEngines>& muted,
                                       const EngineOrder& order, bool morph, const Remnant* morphSource,
                                       const juce::Time& now)
{
    Remnant r;
    r.settings = settings;

    if (morph)
    {
        r.origin = origins::morphed;
        if (morphSource != nullptr)
        {
            r.maxMix = morphSource->maxMix;
            r.morphSourceKey = stableKey (*morphSource);
            r.morphSourceName = morphSource->name;
            if (morphSource->fate == fates::scarred || morphSource->fate == fates::extinct)
                r.fate = morphSource->fate;
        }
    }

    r.muted = muted;
    r.engineOrder = order;
    stampDateAndTime (r, now);
    return r;
}
} // namespace talvor
