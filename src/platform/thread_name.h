#pragma once

#include <pthread.h>
#include <string>

namespace veilmark::platform {

// Names the calling thread for debuggers and process lists. This platform keeps at most 15
// characters of the name.
inline void set_current_thread_name(const char* name)
{
    const std::string cut = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace veilmark::platform
