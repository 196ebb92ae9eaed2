#pragma once

#include "core/BackgroundJobs.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <utility>

// One background step of an import. `work` runs on a thread of the processor's background jobs,
// which the processor cancels and joins before it goes; its result is handed to `complete` on the
// message thread. `windowAlive` belongs to the window that started the step and is only looked at
// on the message thread, where the window is destroyed, so a result that arrives after the window
// has closed is dropped without touching it. A step the processor cancels before it starts does no
// work and reports nothing. Results must be copyable (the message queue copies its callbacks).
// Returns false when the processor no longer takes jobs.
template <typename Work, typename Complete>
bool launchLoaderJob (BackgroundJobs& jobs, std::weak_ptr<const bool> windowAlive, Work work, Complete complete)
{
    return jobs.launch ([windowAlive = std::move (windowAlive), work = std::move (work),
                         complete = std::move (complete)] (const std::atomic<bool>& cancelled) mutable
    {
        if (cancelled.load())
            return;

        auto result = work();

        juce::MessageManager::callAsync ([windowAlive, complete, result = std::move (result)]() mutable
        {
            if (! windowAlive.expired())
                complete (std::move (result));
        });
    });
}
