#include "ArchiveMerge.h"

#include "ArchiveFile.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

namespace talvor
{
namespace
{
struct Keys
{
    std::vector<juce::String> identity;
    std::vector<juce::String> content; // the identity without the name: unchanged by a rename
};

// The identity a remnant has once written and read back. Reading clamps the values and recomputes
// the levels, and a block played from elsewhere may hold levels its parameters do not give; without
// this, such a remnant would no longer know itself in the file.
juce::String storedIdentityKey (const Remnant& remnant)
{
    Remnant stored;
    stored.settings = remnant.settings;
    stored.date = remnant.date;
    stored.time = remnant.time;
    stored.name = remnant.name;
    clampValues (stored.settings);
    computeLevels (stored.settings);
    return identityKey (stored);
}

Keys keysOf (const std::vector<Remnant>& remnants)
{
    Keys keys;
    keys.identity.reserve (remnants.size());
    keys.content.reserve (remnants.size());

    for (const auto& r : remnants)
    {
        auto identity = storedIdentityKey (r); // ends in the name
        keys.content.push_back (identity.dropLastCharacters (r.name.length()));
        keys.identity.push_back (std::move (identity));
    }

    return keys;
}

std::vector<int> allIndices (size_t count)
{
    std::vector<int> indices (count);
    for (size_t i = 0; i < count; ++i)
        indices[i] = (int) i;
    return indices;
}

// Pairs the listed entries of side a with the listed entries of side b that have equal keys, the
// n-th occurrence of a key on one side with the n-th on the other, and removes the paired entries
// from both lists.
std::vector<std::pair<int, int>> pairByKey (const std::vector<juce::String>& aKeys, std::vector<int>& aLeft,
                                            const std::vector<juce::String>& bKeys, std::vector<int>& bLeft)
{
    std::map<juce::String, std::deque<int>> waiting;
    for (const int b : bLeft)
        waiting[bKeys[(size_t) b]].push_back (b);

    std::vector<std::pair<int, int>> pairs;
    std::vector<int> aRest;
    std::vector<bool> bTaken (bKeys.size(), false);

    for (const int a : aLeft)
    {
        const auto found = waiting.find (aKeys[(size_t) a]);

        if (found == waiting.end() || found->second.empty())
        {
            aRest.push_back (a);
            continue;
        }

        pairs.emplace_back (a, found->second.front());
        bTaken[(size_t) found->second.front()] = true;
        found->second.pop_front();
    }

    aLeft = std::move (aRest);
    bLeft.erase (std::remove_if (bLeft.begin(), bLeft.end(), [&bTaken] (int b) { return bTaken[(size_t) b]; }),
                 bLeft.end());
    return pairs;
}

// The base remnant each remnant of one side is, or -1 for a remnant new on that side: the same
// identity first, then the same identity but for the name (renamed) among those left.
std::vector<int> pairWithBase (const Keys& side, const Keys& base)
{
    std::vector<int> baseOf (side.identity.size(), -1);
    auto sideLeft = allIndices (side.identity.size());
    auto baseLeft = allIndices (base.identity.size());

    for (const auto& [s, b] : pairByKey (side.identity, sideLeft, base.identity, baseLeft))
        baseOf[(size_t) s] = b;
    for (const auto& [s, b] : pairByKey (side.content, sideLeft, base.content, baseLeft))
        baseOf[(size_t) s] = b;

    return baseOf;
}

// The local value when it changed since the base, otherwise the file's.
template <typename T>
const T& pick (const T& base, const T& local, const T& file)
{
    return local != base ? local : file;
}

Remnant mergeFields (const Remnant& base, const Remnant& local, const Remnant& file)
{
    Remnant r = local;
    r.name = pick (base.name, local.name, file.name);
    r.collection = pick (base.collection, local.collection, file.collection);
    r.origin = pick (base.origin, local.origin, file.origin);
    r.morphSourceKey = pick (base.morphSourceKey, local.morphSourceKey, file.morphSourceKey);
    r.morphSourceName = pick (base.morphSourceName, local.morphSourceName, file.morphSourceName);
    r.hiddenByMerge = pick (base.hiddenByMerge, local.hiddenByMerge, file.hiddenByMerge);
    r.mergedSourceKeys = pick (base.mergedSourceKeys, local.mergedSourceKeys, file.mergedSourceKeys);
    r.favourite = pick (base.favourite, local.favourite, file.favourite);
    r.muted = pick (base.muted, local.muted, file.muted);
    r.engineOrder = pick (base.engineOrder, local.engineOrder, file.engineOrder);

    // Scars are never undone: an older copy written last must not heal one.
    r.fate = strongerFate (local.fate, file.fate);
    r.maxMix = std::min (local.maxMix, file.maxMix);
    return r;
}
} // namespace

bool sameEditableFields (const Remnant& a, const Remnant& b)
{
    return a.name == b.name && a.collection == b.collection && a.origin == b.origin && a.fate == b.fate
           && a.morphSourceKey == b.morphSourceKey && a.morphSourceName == b.morphSourceName
           && a.hiddenByMerge == b.hiddenByMerge && a.mergedSourceKeys == b.mergedSourceKeys
           && a.maxMix == b.maxMix && a.favourite == b.favourite && a.muted == b.muted
           && a.engineOrder == b.engineOrder;
}

bool foldRemnant (Remnant& stored, const Remnant& incoming)
{
    const Remnant before = stored;

    stored.maxMix = std::min (stored.maxMix, incoming.maxMix);
    stored.fate = strongerFate (stored.fate, incoming.fate);

    if (stored.origin.isEmpty())
        stored.origin = incoming.origin;

    stored.hiddenByMerge = stored.hiddenByMerge || incoming.hiddenByMerge;

    if (stored.mergedSourceKeys.isEmpty())
        stored.mergedSourceKeys = incoming.mergedSourceKeys;

    return ! sameEditableFields (before, stored);
}

ArchiveMergeResult mergeArchiveChanges (const std::vector<Remnant>& base, const std::vector<Remnant>& local,
                                        const std::vector<Remnant>& file)
{
    const auto baseKeys = keysOf (base);
    const auto localKeys = keysOf (local);
    const auto fileKeys = keysOf (file);

    const auto baseOfLocal = pairWithBase (localKeys, baseKeys);
    const auto baseOfFile = pairWithBase (fileKeys, baseKeys);

    std::vector<int> fileOfBase (base.size(), -1);
    for (size_t f = 0; f < file.size(); ++f)
        if (baseOfFile[f] >= 0)
            fileOfBase[(size_t) baseOfFile[f]] = (int) f;

    // New here and new in the file under the same identity: one remnant added on both sides.
    std::vector<int> fileOfNewLocal (local.size(), -1);
    std::vector<bool> fileTaken (file.size(), false);
    {
        std::vector<int> newLocal, newInFile;
        for (size_t l = 0; l < local.size(); ++l)
            if (baseOfLocal[l] < 0)
                newLocal.push_back ((int) l);
        for (size_t f = 0; f < file.size(); ++f)
            if (baseOfFile[f] < 0)
                newInFile.push_back ((int) f);

        for (const auto& [l, f] : pairByKey (localKeys.identity, newLocal, fileKeys.identity, newInFile))
        {
            fileOfNewLocal[(size_t) l] = f;
            fileTaken[(size_t) f] = true;
        }
    }

    ArchiveMergeResult result;
    result.localPositions.assign (local.size(), -1);
    result.remnants.reserve (std::max (local.size(), file.size()));

    for (size_t l = 0; l < local.size(); ++l)
    {
        Remnant merged;

        if (const int b = baseOfLocal[l]; b >= 0)
        {
            const int f = fileOfBase[(size_t) b];

            if (f < 0)
            {
                result.changed = true; // deleted elsewhere
                continue;
            }

            merged = mergeFields (base[(size_t) b], local[l], file[(size_t) f]);
        }
        else
        {
            merged = local[l];

            if (const int f = fileOfNewLocal[l]; f >= 0)
                foldRemnant (merged, file[(size_t) f]);
        }

        result.changed = result.changed || ! sameEditableFields (merged, local[l]);
        result.localPositions[l] = (int) result.remnants.size();
        result.remnants.push_back (std::move (merged));
    }

    auto bytes = serialisedArchiveSizeBound (result.remnants);

    for (size_t f = 0; f < file.size(); ++f)
    {
        if (baseOfFile[f] < 0 && ! fileTaken[f])
        {
            const auto size = serialisedRemnantSizeBound (file[f]);

            if (result.remnants.size() >= (size_t) maxRemnants || bytes + size > maxSerialisedArchiveBytes)
            {
                result.leftOutOfFile.push_back ((int) f);
                ++result.leftOut;
                continue;
            }

            bytes += size;
            result.remnants.push_back (file[f]);
            result.changed = true;
        }
    }

    return result;
}

ArchiveMergeResult foldIncomingRemnants (const std::vector<Remnant>& local, const std::vector<Remnant>& incoming)
{
    ArchiveMergeResult result;
    result.remnants = local;
    result.localPositions = allIndices (local.size());

    std::map<juce::String, int> firstWithKey;
    for (size_t i = 0; i < local.size(); ++i)
        firstWithKey.emplace (storedIdentityKey (local[i]), (int) i); // keeps the first of repeated keys

    auto bytes = serialisedArchiveSizeBound (result.remnants);

    for (const auto& remnant : incoming)
    {
        auto key = storedIdentityKey (remnant);

        if (const auto found = firstWithKey.find (key); found != firstWithKey.end())
        {
            result.changed = foldRemnant (result.remnants[(size_t) found->second], remnant) || result.changed;
        }
        else
        {
            const auto size = serialisedRemnantSizeBound (remnant);

            if (result.remnants.size() >= (size_t) maxRemnants || bytes + size > maxSerialisedArchiveBytes)
            {
                ++result.leftOut;
                continue;
            }

            bytes += size;
            firstWithKey.emplace (std::move (key), (int) result.remnants.size());
            result.remnants.push_back (remnant);
            result.changed = true;
        }
    }

    return result;
}
} // namespace talvor
