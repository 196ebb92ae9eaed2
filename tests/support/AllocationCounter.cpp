/*
 * Passes heap requests through count() before the C allocator serves them, by replacing the global
 * allocation operators and, under ZUV_COUNT_MALLOC, wrapping the malloc family. The tally lives in
 * thread-local variables, so work on other threads doesn't disturb it. Constructing an
 * AllocationCounter switches counting on and destroying it restores the earlier state, so counters
 * nest if they are destroyed in reverse order on the thread that made them.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if ZUV_COUNT_MALLOC
// The linker routes every malloc, calloc, realloc and aligned_alloc of the test executable
// (JUCE's HeapBlock included, which never goes through operator new) to the wrappers below.
extern "C"
{
void* __real_malloc (std::size_t);
void* __real_calloc (std::size_t, std::size_t);
void* __real_realloc (void*, std::size_t);
void* __real_aligned_alloc (std::size_t, std::size_t);
}
#endif

namespace
{
thread_local bool countingActive = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t largestRequest = 0;

void count (std::size_t size) noexcept
{
    if (countingActive)
    {
        ++allocationCount;
        largestRequest = std::max (largestRequest, size);
    }
}

#if ZUV_COUNT_MALLOC
// Calls the real allocator directly: a plain malloc here would be routed to __wrap_malloc and
// count each operator new twice.
void* rawMalloc (std::size_t size) { return __real_malloc (size); }
void* rawAlignedAlloc (std::size_t align, std::size_t size) { return __real_aligned_alloc (align, size); }
#else
void* rawMalloc (std::size_t size) { return std::malloc (size); }
void* rawAlignedAlloc (std::size_t align, std::size_t size) { return std::aligned_alloc (align, size); }
#endif

void* allocate (std::size_t size)
{
    count (size);

    // malloc (0) may return null, which would be taken for failure below, while operator new must
    // return a non-null pointer. The size counted is still 0.
    if (size == 0)
        size = 1;

    if (auto* p = rawMalloc (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    count (size);

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc expects a multiple of the alignment, so 40 bytes aligned to 32 become (40 +
    // 31) / 32 * 32 = 64. The count keeps the 40 requested.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = rawAlignedAlloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

#if ZUV_COUNT_MALLOC
extern "C"
{
void* __wrap_malloc (std::size_t size)
{
    count (size);
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t n, std::size_t size)
{
    // A product that would overflow is recorded as SIZE_MAX instead of a small wrapped value; n >
    // 0 guards the division.
    count (n > 0 && size > SIZE_MAX / n ? SIZE_MAX : n * size);
    return __real_calloc (n, size);
}

void* __wrap_realloc (void* p, std::size_t size)
{
    // Counts as one request for the whole new size, even when the block shrinks or stays in place.
    count (size);
    return __real_realloc (p, size);
}

void* __wrap_aligned_alloc (std::size_t align, std::size_t size)
{
    count (size);
    return __real_aligned_alloc (align, size);
}
}
#endif

AllocationCounter::AllocationCounter()
    : startCount (allocationCount), outerLargest (largestRequest), wasActive (countingActive)
{
    countingActive = true;
    // The enclosing counter's maximum is already saved in outerLargest, so this one can start from
    // zero.
    largestRequest = 0;
}

AllocationCounter::~AllocationCounter()
{
    countingActive = wasActive;
    // Hands the larger value back to the enclosing counter: 64 outside and 256 inside leave 256.
    largestRequest = std::max (outerLargest, largestRequest);
}

std::size_t AllocationCounter::getLargestRequest() const noexcept
{
    return largestRequest;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    // The total is never reset, so requests made under nested counters are included.
    return allocationCount - startCount;
}

// ThreadSanitizer's runtime defines the allocation operators itself and they may not be replaced
// there: its build counts the malloc family alone. Allocation checks belong to the other builds.
// GCC says so with a macro of its own and has no __has_feature, whose use the preprocessor would
// reject even behind a false defined().
#if defined (__SANITIZE_THREAD__)
 #define ZUV_THREAD_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define ZUV_THREAD_SANITIZER 1
 #endif
#endif

#if ! defined (ZUV_THREAD_SANITIZER)
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // A failed attempt has already been counted when null is returned.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// free accepts memory from both malloc and aligned_alloc, so the sized and aligned forms need no
// separate handling.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif
