/*
 * Every job gets a thread and a shared finished flag. launch and getNumRunning join and drop the
 * workers whose flag is set, while cancelAndJoin closes the list for good and waits for the rest.
 */
#include "core/BackgroundJobs.h"

BackgroundJobs::~BackgroundJobs()
{
    cancelAndJoin();
}

bool BackgroundJobs::launch (Job job)
{
    std::lock_guard<std::mutex> guard (mutex);

    if (closed || job == nullptr)
        return false;

    reapFinishedLocked();

    auto finished = std::make_shared<std::atomic<bool>> (false);
    workers.push_back ({ std::thread ([this, finished, job = std::move (job)]
                                      {
                                          job (cancelled);
                                          finished->store (true);
                                      }),
                         finished });
    return true;
}

void BackgroundJobs::cancelAndJoin()
{
    std::list<Worker> toJoin;

    {
        std::lock_guard<std::mutex> guard (mutex);
        closed = true;
        cancelled.store (true);
        // Swapped out so the joins run unlocked: a job calling launch or getNumRunning meanwhile
        // would otherwise wait for this mutex while being waited for.
        toJoin.swap (workers);
    }

    for (auto& worker : toJoin)
        if (worker.thread.joinable())
            worker.thread.join();
}

int BackgroundJobs::getNumRunning()
{
    std::lock_guard<std::mutex> guard (mutex);
    reapFinishedLocked();
    return (int) workers.size();
}

void BackgroundJobs::reapFinishedLocked()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->finished->load())
        {
            // Raising the flag is the thread's last statement, so this join hardly waits. Erasing
            // a thread still joinable would terminate the program.
            it->thread.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
