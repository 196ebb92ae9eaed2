#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zuvMoss
{
// How a child process run ended.
struct ChildRun
{
    enum class End
    {
        exited,     // ended by itself; exitCode holds its code
        notStarted, // the program could not be started
        cancelled,  // stopped because the caller asked
        timedOut    // stopped because it ran past its limit
    };

    End end = End::notStarted;
    int exitCode = -1;
    juce::MemoryBlock output; // standard output and standard error together, as bytes
};

// Runs `arguments` (the first is the program) with standard output and standard error captured
// together and no standard input, until the program has ended and closed its output. Every 50 ms
// it asks `cancelled` and looks at the time: past `timeoutMs`, or when cancelled, the program and
// everything it started are killed. With `keepLastBytes` above 0 only that many of the last
// output bytes are kept.
ChildRun runChildProcess (const juce::StringArray& arguments, int timeoutMs,
                          const std::function<bool()>& cancelled, size_t keepLastBytes = 0);

// The collected bytes as text, decoded once: UTF-8, with a character cut at the front of a kept
// tail dropped and any other byte that starts no strict UTF-8 sequence (and any zero byte) shown
// as '?'.
juce::String decodeOutput (const juce::MemoryBlock& output);
} // namespace zuvMoss
