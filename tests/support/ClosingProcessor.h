#pragma once

// Closing a processor while one of its background jobs waits on a slow outside program.

#include "core/PluginProcessor.h"

#include <functional>
#include <memory>

// Starts `work` as a background job of the processor, waits (up to 10 s) until the file `started`
// exists, which the slow program writes when it begins, then destroys the processor. Returns how
// many milliseconds the destruction took, or -1 when the program never began.
inline double millisecondsToCloseWhileRunning (std::unique_ptr<ZUVBrovSamplerAudioProcessor> processor,
                                              std::function<void (ZUVBrovSamplerAudioProcessor&)> work,
                                              const juce::File& started)
{
    auto* running = processor.get();

    if (! running->getBackgroundJobs().launch ([running, work = std::move (work)] (const std::atomic<bool>&) { work (*running); }))
        return -1.0;

    for (int i = 0; i < 1000 && ! started.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    if (! started.existsAsFile())
        return -1.0;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
