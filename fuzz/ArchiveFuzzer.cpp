// libFuzzer target for everything that reads archive bytes from disk: the stream form, the remnant
// trees inside it, the legacy XML and the remnant files users import. Beyond not crashing, whatever
// is accepted must be usable and must survive being saved and read again.

#include "archive/ArchiveFile.h"
#include "archive/RemnantTransfer.h"
#include "common/EngineOrder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void checkRemnant (const talvor::Remnant& remnant)
{
    require (remnant.settings.valid);

    for (int i = 0; i < talvor::EngineSettings::numValues; ++i)
        require (remnant.settings.values()[i] >= 0.0f && remnant.settings.values()[i] <= 100.0f);

    require (remnant.maxMix >= 0.0f && remnant.maxMix <= 100.0f);
    require (remnant.mergedSourceKeys.size() <= talvor::maxMergeSources);
    require (talvor::normaliseEngineOrder (remnant.engineOrder) == remnant.engineOrder);
}

// A save of what was read must read back as the same remnants: sealed ones still sealed, invalid
// ones still invalid. What fits the archive's limits serialises within them.
void checkSaveAndReload (const std::vector<talvor::Remnant>& remnants)
{
    const auto bytes = talvor::serialiseArchive (remnants);
    const auto again = talvor::parseArchiveBytes (bytes.getData(), bytes.getSize());

    require (again.has_value() && again->remnants.size() == remnants.size());
    require (talvor::serialisedArchiveSizeBound (remnants) >= bytes.getSize());

    if (talvor::fitsArchiveLimits (remnants))
        require (bytes.getSize() <= talvor::maxSerialisedArchiveBytes);

    for (size_t i = 0; i < remnants.size(); ++i)
    {
        require (again->remnants[i].invalid == remnants[i].invalid);
        require (talvor::identityKey (again->remnants[i]) == talvor::identityKey (remnants[i]));
    }
}

void checkLoaded (const std::optional<talvor::LoadedArchive>& loaded)
{
    if (! loaded.has_value())
        return;

    for (const auto& remnant : loaded->remnants)
        checkRemnant (remnant);

    checkSaveAndReload (loaded->remnants);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = talvor::parseValueTreeBytes (data, size);
    const auto archive = talvor::parseArchiveBytes (data, size);

    // Whatever the root's type, each child goes through the remnant reader.
    for (const auto& child : tree)
        checkRemnant (talvor::readRemnantTree (child));

    require (archive.has_value() == (tree.isValid() && tree.hasType ("Archive")));
    checkLoaded (archive);

    // The same bytes as a legacy XML file: decoded as text, checked for what JUCE's XML parser
    // cannot take, parsed, turned into a tree with ValueTree::fromXml and read. Calling the parser
    // directly instead would only rediscover its hang on a processing instruction inside an element.
    checkLoaded (talvor::parseLegacyArchiveBytes (data, size));

    // The same bytes as a file the user imports: what reads is usable and survives a save.
    const auto imported = talvor::readRemnantFile (data, size);
    if (imported.status == talvor::RemnantFileContents::Status::ok)
    {
        require (imported.unreadable >= 0 && imported.expected >= (int) imported.remnants.size());
        for (const auto& remnant : imported.remnants)
            checkRemnant (remnant);
        checkSaveAndReload (imported.remnants);
    }
    else
    {
        require (imported.remnants.empty());
    }

    return 0;
}
