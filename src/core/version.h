#pragma once

namespace veilmark {

// The version text of the application, set once by the build.
inline constexpr const char* APP_VERSION = VEILMARK_VERSION;

} // namespace veilmark
