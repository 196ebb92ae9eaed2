#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is active, so tests can show
// that real-time code allocates nothing: operator new everywhere, and on Linux also malloc,
// calloc, realloc and aligned_alloc called from the project's and JUCE's code.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t getCount() const noexcept;

    // The largest single request in bytes made on this thread while this counter was active.
    std::size_t getLargestRequest() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t startCount;
    std::size_t outerLargest;
    bool wasActive;
};
