/*
 * Runs every registered client's file work on one background thread. shared() gives the process
 * one writer while anyone holds it, and add and schedule fill `entries` under the mutex. run()
 * picks the entry due first, clears its time, calls runDue with the lock released, and then stores
 * the next time the client asked for. The `running` pointer and the `changed` notifications let
 * remove and waitUntilIdle wait out a call in progress.
 */
#include "ArchiveWriter.h"

#include <algorithm>
#include <chrono>

namespace talvor
{
std::shared_ptr<ArchiveWriter> ArchiveWriter::shared()
{
    static std::mutex creation;
    // A weak_ptr, so the writer and its thread go away with their last holder, and a later call
    // makes a new one.
    static std::weak_ptr<ArchiveWriter> current;

    const std::lock_guard<std::mutex> lock (creation);
    auto writer = current.lock();

    if (writer == nullptr)
    {
        writer = std::make_shared<ArchiveWriter>();
        current = writer;
    }

    return writer;
}

ArchiveWriter::ArchiveWriter()
{
    thread = std::thread ([this] { run(); });
}

ArchiveWriter::~ArchiveWriter()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

std::int64_t ArchiveWriter::nowMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

ArchiveWriter::Entry* ArchiveWriter::find (Client& client)
{
    for (auto& e : entries)
        if (e.client == &client)
            return &e;
    return nullptr;
}

void ArchiveWriter::add (Client& client)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (find (client) == nullptr)
        entries.push_back ({ &client, 0 });
}

void ArchiveWriter::remove (Client& client)
{
    std::unique_lock<std::mutex> lock (mutex);
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.client == &client; }),
                   entries.end());
    // run() notifies after each runDue, and the entry was erased first, so the client cannot be
    // picked again once this returns.
    changed.wait (lock, [&] { return running != &client; });
}

void ArchiveWriter::schedule (Client& client, std::int64_t dueMs)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto* e = find (client);

        // An earlier request wins. Due at 500, asking for 800 returns here, while asking for 300
        // replaces it.
        if (e == nullptr || (e->dueMs != 0 && e->dueMs <= dueMs))
            return;

        // A due time of 0 would read as nothing scheduled, so it is raised to 1.
        e->dueMs = std::max<std::int64_t> (dueMs, 1);
    }
    changed.notify_all();
}

bool ArchiveWriter::waitUntilIdle (Client& client, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return running != &client; });
}

void ArchiveWriter::run()
{
    std::unique_lock<std::mutex> lock (mutex);

    while (! stopping)
    {
        Entry* next = nullptr;
        for (auto& e : entries)
            if (e.dueMs != 0 && (next == nullptr || e.dueMs < next->dueMs))
                next = &e;

        if (next == nullptr)
        {
            changed.wait (lock);
            continue;
        }

        const auto now = nowMs();

        if (next->dueMs > now)
        {
            changed.wait_for (lock, std::chrono::milliseconds (next->dueMs - now));
            continue;
        }

        auto* client = next->client;
        // Cleared before the unlock, so a schedule() made during runDue is stored and not ignored
        // as later.
        next->dueMs = 0;
        running = client;
        lock.unlock();

        const auto again = client->runDue (now);

        lock.lock();
        running = nullptr;

        // Scheduled again meanwhile (an edit during the save): the earlier time wins.
        if (again != 0)
            if (auto* e = find (*client); e != nullptr && (e->dueMs == 0 || again < e->dueMs))
                e->dueMs = again;

        changed.notify_all();
    }
}
} // namespace talvor
