#pragma once

#include <fcntl.h>

namespace veilmark::platform {

// Asks the pipe whose end is `fd` to hold `bytes`; where pipes cannot be resized, or the system
// refuses the size, the pipe keeps the size it has. A writer handing a child large blocks
// through a small pipe wakes the child for every piece of it.
inline void enlarge_pipe(int fd, int bytes)
{
#ifdef F_SETPIPE_SZ
    (void)::fcntl(fd, F_SETPIPE_SZ, bytes);
#else
    (void)fd;
    (void)bytes;
#endif
}

} // namespace veilmark::platform
