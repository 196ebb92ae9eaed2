#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads that work for the processor (imports started by the editor and the like). The owner
// cancels and joins them before it goes away, so no job ever touches a destroyed processor.
// A job must not wait for the message thread: the owner may be joining it from there.
class BackgroundJobs
{
public:
    using Job = std::function<void (const std::atomic<bool>& cancelled)>;

    BackgroundJobs() = default;
    ~BackgroundJobs();

    // Starts the job on a thread of its own; false once cancelAndJoin has run.
    bool launch (Job job);

    // Asks every job to stop, then waits for all of them. Later launches are refused.
    void cancelAndJoin();

    int getNumRunning();

    // Any thread: whether cancelAndJoin has begun. Work that runs on behalf of a job without being
    // handed the flag (a converter run, say) asks here.
    bool isCancelling() const noexcept { return cancelled.load(); }

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void reapFinishedLocked();

    std::mutex mutex;
    std::list<Worker> workers;
    std::atomic<bool> cancelled { false };
    bool closed = false;

    BackgroundJobs (const BackgroundJobs&) = delete;
    BackgroundJobs& operator= (const BackgroundJobs&) = delete;
};
