#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace zuvMoss
{
// Keeps converter runs and converter installations from overlapping, in this process and across
// processes. Only ever tried, never waited for, so a second request fails at once.
class OperationLock
{
public:
    OperationLock() = default;

    // A process-wide mutex first: the file lock below counts up when the same process enters it
    // again, so on its own it would let two conversions in one host run side by side.
    bool tryEnter();
    void exit();

    // Tries the lock on construction and releases it on destruction when it was taken.
    class ScopedTry
    {
    public:
        explicit ScopedTry (OperationLock& lockToTry) : lock (lockToTry), locked (lockToTry.tryEnter()) {}
        ~ScopedTry() { if (locked) lock.exit(); }

        bool isLocked() const noexcept { return locked; }

    private:
        OperationLock& lock;
        const bool locked;
        JUCE_DECLARE_NON_COPYABLE (ScopedTry)
    };

private:
    std::mutex processMutex;
    juce::InterProcessLock fileLock { "ZUV-ConvertWithMoss" };
    JUCE_DECLARE_NON_COPYABLE (OperationLock)
};

// The one lock shared by every plug-in instance of this process.
OperationLock& operationLock();
} // namespace zuvMoss
