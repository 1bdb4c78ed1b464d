#pragma once

// Called once at start-up, before any worker starts: large blocks an import or a session load
// frees stay in the heap for the next one, instead of going back to the system and being
// faulted in page by page again. The cost is that memory freed after a large load stays
// resident, up to the retention bound, until the process reuses it.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quintrel {

// Bytes of freed memory at the top of a heap that are kept before any goes back.
inline constexpr int kRetainedFreeHeapBytes = 128 * 1024 * 1024;
// Heaps the worker threads share. Each keeps its own freed memory, so one per thread of a large
// pool (the allocator's default) kept many times what a long import holds at once resident
// after its parts ended; four cost its parallel parts no measurable time.
inline constexpr int kWorkerHeaps = 4;

// Sets the allocator's thresholds; does nothing where the C library has no such settings.
inline void retainFreedHeapForReuse()
{
#if defined(__GLIBC__)
    // Blocks up to the largest threshold the allocator accepts come from the heap, not from a
    // mapping of their own that is unmapped on free; the heap's free top is kept up to the bound.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, kRetainedFreeHeapBytes);
    mallopt(M_ARENA_MAX, kWorkerHeaps);
#endif
}

} // namespace quintrel
