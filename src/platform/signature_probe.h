#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// Asks the system whether a downloaded program carries a valid code signature.
namespace veilmark::platform {

// The question could not be asked: the checking program is missing, failed to start or ran
// out of time. what() describes the failure.
class SignatureProbeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs the system's checking program on the file at `path` with `script` as its command and
// returns everything it printed on its standard output (undecoded). The path reaches the
// program through the environment variable `path_variable` of the child only, never through
// the command text. The checking program is started by its absolute path. Waits at most
// `timeout_s` seconds. Throws SignatureProbeError when there is no answer.
//
// This platform has no code-signature service: every call throws, and nothing is run.
std::string run_signature_probe(const QString& path, const QString& script, const char* path_variable,
                                double timeout_s);

// Starts `path` as a process of its own, with no arguments, detached from this one, without
// waiting for it. Throws std::runtime_error when it cannot be started.
void start_detached(const QString& path);

} // namespace veilmark::platform
