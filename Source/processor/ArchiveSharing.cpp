// The processor's side of the shared archive file: what loading and merging do to the current
// remnant and the mix limits. The file, the lock, the merges and the retries live in
// archive/SharedArchive.

#include "TalvorAudioProcessor.h"

namespace talvor
{
void TalvorAudioProcessor::saveArchive()
{
    sharedArchive.requestSave();
}

bool TalvorAudioProcessor::flushArchive (int timeoutMs)
{
    return sharedArchive.flush (timeoutMs);
}

SharedArchive::SaveFailure TalvorAudioProcessor::getArchiveSaveFailure() const
{
    return sharedArchive.saveFailure();
}

bool TalvorAudioProcessor::syncArchiveFromFile()
{
    return sharedArchive.sync();
}

bool TalvorAudioProcessor::mergeIncomingRemnants (const std::vector<Remnant>& incoming)
{
    return sharedArchive.mergeIncoming (incoming);
}

void TalvorAudioProcessor::loadArchive()
{
    if (! sharedArchive.load())
        return;

    {
        const ScopedStateLock sl (stateLock);
        resetMixLimitsLocked();
    }
    flushHostWrites();
}

void TalvorAudioProcessor::archiveListMovedLocked (const std::vector<int>& newPositions)
{
    const int current = cycle.remnantIndex();
    if (current >= 0 && current < (int) newPositions.size())
    {
        const int moved = newPositions[(size_t) current];

        if (moved >= 0)
            cycle.setRemnantIndexLocked (moved);
        else
            forgetCurrentRemnantLocked(); // deleted elsewhere: as if deleted here
    }

    postStateChanged();
}

ArchiveView TalvorAudioProcessor::getArchiveView() const
{
    return getArchiveViewIfChanged (~std::uint64_t {});
}

ArchiveView TalvorAudioProcessor::getArchiveViewIfChanged (std::uint64_t knownRevision) const
{
    ArchiveView view;
    const ScopedStateLock sl (stateLock);
    view.currentIndex = cycle.remnantIndex();
    view.revision = archive.revision();
    view.remnantsIncluded = view.revision != knownRevision;
    if (view.remnantsIncluded)
    {
        archiveCopies.fetch_add (1, std::memory_order_relaxed);
        view.remnants = archive.all();
    }
    return view;
}
} // namespace talvor
