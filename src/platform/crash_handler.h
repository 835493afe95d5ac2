#pragma once

#include <string>

// Fatal-error handling of native code: a dump of the crashing thread's stack
// into an already open file, written from a signal handler on its own stack.
namespace veilmark::platform {

// Installs the dump for fatal signals (segmentation fault, bus error, illegal
// instruction, floating-point error, abort) writing into the open file
// descriptor `fd`, which stays open for the rest of the run. After the dump
// the handlers installed before take the signal (by default: the process ends
// with it). False when it cannot be enabled.
bool enable_crash_dump(int fd);
// Stops writing dumps (before the descriptor is closed) and puts the earlier
// signal handlers back.
void disable_crash_dump();

// The type name of the exception being handled, or empty when none is known.
std::string current_exception_type();

// The calling thread's stack, one frame a line, without the innermost `skip` frames.
std::string stack_trace(int skip = 0);

} // namespace veilmark::platform
