#pragma once

#include <malloc.h>
#include <thread>

namespace veilmark::platform {

// Has the threads of the process share two heaps. By default the allocator gives threads that
// allocate at the same time heaps of their own, up to eight for each processor; the analysis,
// decoding and inference threads then leave hundreds of MB freed but resident across them,
// which release_free_memory() cannot give back: the free end of each further heap stays as
// long as it is below a limit that the allocator raises with the largest block freed (up to
// 64 MB a heap). One heap gives nearly all of it back but cost the analysis 5 to 15 percent
// more processor time here; two cost nothing measurable. Call it at the very start of the
// process, before a second thread allocates: heaps already made stay.
inline void share_few_heaps()
{
    mallopt(M_ARENA_MAX, 2);
}

// Hands the memory the process has freed back to the system, so that large buffers of work
// that is over stop counting as resident. The allocator here keeps freed memory below its
// mapping threshold for reuse unless asked.
inline void release_free_memory()
{
    malloc_trim(0);
}

// The same on a thread of its own, for the GUI thread: handing back a large heap takes tens of
// milliseconds, which the window would spend not answering. Meanwhile the allocator's heaps are
// locked one at a time, which the caller's small allocations mostly pass by (each thread keeps
// a cache of small blocks of its own).
inline void release_free_memory_in_background()
{
    std::thread([] { release_free_memory(); }).detach();
}

} // namespace veilmark::platform
