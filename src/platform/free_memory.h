#pragma once

#include <malloc.h>

namespace veilmark::platform {

// Hands the memory the process has freed back to the system, so that large buffers of work
// that is over stop counting as resident. The allocator here keeps freed memory below its
// mapping threshold for reuse unless asked.
inline void release_free_memory()
{
    malloc_trim(0);
}

} // namespace veilmark::platform
