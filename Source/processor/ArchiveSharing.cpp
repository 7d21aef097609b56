// The processor's side of the shared archive file: what loading and merging do to the current
// remnant and the mix limits. The file, the lock, the merges and the retries live in
// archive/SharedArchive.

#include "TalvorAudioProcessor.h"

namespace talvor
{
void TalvorAudioProcessor::saveArchive()
{
    sharedArchive.save();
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
    if (currentRemnantIndex >= 0 && currentRemnantIndex < (int) newPositions.size())
    {
        const int moved = newPositions[(size_t) currentRemnantIndex];

        if (moved >= 0)
            currentRemnantIndex = moved;
        else
            forgetCurrentRemnantLocked(); // deleted elsewhere: as if deleted here
    }

    postStateChanged();
}

ArchiveView TalvorAudioProcessor::getArchiveView() const
{
    ArchiveView view;
    const ScopedStateLock sl (stateLock);
    view.remnants = archive.all();
    view.currentIndex = currentRemnantIndex;
    view.revision = archive.revision();
    return view;
}
} // namespace talvor
