#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talvor
{
// The one background thread of a process that does the archive's file work (saves, retries, looks
// at the file) for every instance, so that no edit waits on the disk on the thread that draws the
// window. Instances (Clients) ask to run at a time of their own; the writer runs one client at a
// time, the one due first, and asks it when it wants to run next.
//
// Threads: add, remove and schedule from any thread but the audio thread; runDue on the writer's
// own thread. The writer lives while any client holds it (shared()).
class ArchiveWriter
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        // The writer thread, with nothing of the writer locked: does what is due at nowMs and
        // returns when it next wants to run (a time of nowMs()), or 0 for not until scheduled.
        virtual std::int64_t runDue (std::int64_t nowMs) = 0;
    };

    // The process's writer, made when the first instance asks for it.
    static std::shared_ptr<ArchiveWriter> shared();

    ArchiveWriter();
    ~ArchiveWriter();

    void add (Client& client);
    // Forgets the client; when the writer is running it, waits until it has returned, so the
    // client may be destroyed afterwards.
    void remove (Client& client);
    // The client runs at dueMs, or earlier when it already asked for an earlier time.
    void schedule (Client& client, std::int64_t dueMs);
    // Waits (at most timeoutMs) until the writer is not running the client; false on time-out.
    bool waitUntilIdle (Client& client, int timeoutMs);

    static std::int64_t nowMs() noexcept;

    ArchiveWriter (const ArchiveWriter&) = delete;
    ArchiveWriter& operator= (const ArchiveWriter&) = delete;

private:
    struct Entry
    {
        Client* client = nullptr;
        std::int64_t dueMs = 0; // 0: nothing scheduled
    };

    void run();
    Entry* find (Client& client);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    Client* running = nullptr;
    bool stopping = false;
    std::thread thread;
};
} // namespace talvor
