#pragma once

#include <optional>

namespace veilmark {

// The kept stretch of a video in seconds: from `start` to `end`, or to the end of the
// video when `end` is none. A whole video is an absent TrimSpan (std::optional), not one
// from 0 to none: a trim from 0 still counts as trimmed.
struct TrimSpan
{
    double start = 0.0;
    std::optional<double> end;
    bool operator==(const TrimSpan&) const = default;
};

} // namespace veilmark
