#pragma once

namespace veilmark::platform {

// Ends the process at once with `code`: the settings store is synced and the standard streams
// are flushed first, and then no static destructor runs, so a detached work thread that is
// still busy never meets torn-down statics.
[[noreturn]] void terminate_now(int code);

} // namespace veilmark::platform
