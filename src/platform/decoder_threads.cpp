#include "platform/decoder_threads.h"

#include <unistd.h>

// The reader sizes its decoders by sysconf(_SC_NPROCESSORS_ONLN), read as it opens a file, and
// offers no setting of its own. The program's own sysconf stands before the C library's for
// every library it loads; it answers that one question with the scope's count on a thread
// inside a DecoderThreads scope, and hands everything else to the C library's.
extern "C" long __sysconf(int name) noexcept;

namespace {

thread_local int scope_processors = 0;

} // namespace

extern "C" long sysconf(int name) noexcept
{
    if (name == _SC_NPROCESSORS_ONLN && scope_processors > 0) return scope_processors;
    return __sysconf(name);
}

namespace veilmark::platform {

DecoderThreads::DecoderThreads(int threads) : before_(scope_processors)
{
    if (threads > 0) scope_processors = threads;
}

DecoderThreads::~DecoderThreads() { scope_processors = before_; }

} // namespace veilmark::platform
