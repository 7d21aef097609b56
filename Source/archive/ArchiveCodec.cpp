#include "ArchiveCodec.h"

#include "LegacyXmlCheck.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace talvor
{
namespace
{
constexpr size_t maxLegacyArchiveBytes = 64u * 1024u * 1024u;

const juce::Identifier archiveType ("Archive");
const juce::Identifier globalMixCeilingId ("globalMixCeiling");
const juce::Identifier maxMixId ("maxMix");
} // namespace

juce::ValueTree createArchiveTree (const std::vector<Remnant>& remnants)
{
    juce::ValueTree root (archiveType);

    for (const auto& remnant : remnants)
        root.appendChild (createRemnantTree (remnant), nullptr);

    return root;
}

juce::MemoryBlock serialiseArchive (const std::vector<Remnant>& remnants)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream out (bytes, false);
        createArchiveTree (remnants).writeToStream (out);
    }

    return bytes;
}

std::optional<LoadedArchive> remnantsFromArchiveTree (const juce::ValueTree& root)
{
    if (! root.isValid() || ! root.hasType (archiveType))
        return std::nullopt;

    LoadedArchive loaded;
    loaded.hadGlobalMixCeiling = root.hasProperty (globalMixCeilingId);

    // Before each remnant had its own ceiling, scars lowered one ceiling for the whole archive.
    const auto ceiling = clampPercent (propertyNumber (root.getProperty (globalMixCeilingId, 100.0)));
    const int count = std::min (root.getNumChildren(), maxRemnants);
    loaded.remnants.reserve ((size_t) count);
    loaded.cut = count < root.getNumChildren();

    if (loaded.cut)
        juce::Logger::writeToLog ("Talvor: the archive holds " + juce::String (root.getNumChildren())
                                  + " remnants; only the first " + juce::String (count) + " are read");

    for (int i = 0; i < count; ++i)
    {
        const auto child = root.getChild (i);
        auto remnant = readRemnantTree (child);

        if (loaded.hadGlobalMixCeiling && ! child.hasProperty (maxMixId)
            && (remnant.fate == fates::scarred || remnant.fate == fates::extinct))
            remnant.maxMix = ceiling;

        loaded.remnants.push_back (std::move (remnant));
    }

    return loaded;
}

std::optional<LoadedArchive> parseArchiveBytes (const void* data, size_t size)
{
    bool cut = false;
    auto loaded = remnantsFromArchiveTree (parseValueTreeBytes (data, size, maxRemnants, &cut));

    if (loaded && cut)
    {
        juce::Logger::writeToLog ("Talvor: the archive holds more than " + juce::String (maxRemnants)
                                  + " remnants; only the first are read");
        loaded->cut = true;
    }

    return loaded;
}

std::optional<LoadedArchive> parseLegacyArchiveBytes (const void* data, size_t size)
{
    // Earlier versions wrote a few kilobytes of XML a remnant; the file is only ever read.
    if (data == nullptr || size == 0 || size > maxLegacyArchiveBytes)
        return std::nullopt;

    // Decodes a byte-order mark if there is one, as reading the file as text would. JUCE keeps
    // some malformed UTF-8 as it is, so the text is checked again after decoding.
    const auto text = juce::String::createStringFromData (data, (int) size);
    const std::string_view raw (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (! hasUtf8Structure (reinterpret_cast<const std::uint8_t*> (raw.data()), raw.size())
        || ! isPlainXml (raw))
        return std::nullopt;

    const auto xml = juce::XmlDocument::parse (text);

    if (xml == nullptr)
        return std::nullopt;

    return remnantsFromArchiveTree (juce::ValueTree::fromXml (*xml));
}

namespace
{
int compressedIntSize (size_t value) noexcept
{
    int bytes = 1;

    for (; value > 0; value >>= 8)
        ++bytes;

    return bytes;
}

// A string property adds its UTF-8 bytes and the growth of its length count over an empty one's.
size_t stringGrowth (size_t utf8Bytes) noexcept
{
    return utf8Bytes + (size_t) compressedIntSize (utf8Bytes + 2) - (size_t) compressedIntSize (2);
}

} // namespace

size_t serialisedRemnantSizeBound (const Remnant& r)
{
    // Everything but the texts is of fixed size; measured once on a remnant with empty texts.
    static const size_t fixedPart = []
    {
        Remnant empty;
        empty.collection = {};
        juce::MemoryOutputStream out;
        auto tree = createRemnantTree (empty);
        tree.setProperty ("collection", juce::String(), nullptr);
        tree.setProperty ("keeperSeal", juce::String(), nullptr);
        tree.writeToStream (out);
        return out.getDataSize();
    }();

    const auto collection = r.collection.isEmpty() ? size_t (7) : r.collection.getNumBytesAsUTF8();
    size_t keys = r.mergedSourceKeys.isEmpty() ? 0 : (size_t) (r.mergedSourceKeys.size() - 1);

    for (const auto& key : r.mergedSourceKeys)
        keys += key.getNumBytesAsUTF8();

    return fixedPart + stringGrowth (r.name.getNumBytesAsUTF8()) + stringGrowth (r.date.getNumBytesAsUTF8())
           + stringGrowth (r.time.getNumBytesAsUTF8()) + stringGrowth (collection)
           + stringGrowth (r.origin.getNumBytesAsUTF8()) + stringGrowth (r.fate.getNumBytesAsUTF8())
           + stringGrowth (r.morphSourceKey.getNumBytesAsUTF8()) + stringGrowth (r.morphSourceName.getNumBytesAsUTF8())
           + stringGrowth (keys)
           + stringGrowth (std::max ((size_t) 16, r.sealAsRead.getNumBytesAsUTF8()));
}

size_t serialisedArchiveSizeBound (const std::vector<Remnant>& remnants)
{
    // "Archive", its zero, no properties, the child count.
    size_t total = 9 + (size_t) compressedIntSize (remnants.size());

    for (const auto& r : remnants)
        total += serialisedRemnantSizeBound (r);

    return total;
}

bool fitsArchiveLimits (const std::vector<Remnant>& remnants)
{
    return remnants.size() <= (size_t) maxRemnants && serialisedArchiveSizeBound (remnants) <= maxSerialisedArchiveBytes;
}
} // namespace talvor
