#pragma once

#include <optional>

#include "model/track_types.h"

// A track's entry on a frame for the scan tests: a 10-pixel box at (x, x), the detector's score
// when given; only detected faces (positive ids) carry scores at all.
namespace veilmark::review::test {

inline TrackEntry seen(int id, int x, std::optional<double> score = std::nullopt)
{
    TrackEntry t;
    t.id = id;
    t.box = Box{x, x, x + 10, x + 10};
    t.score = score;
    t.has_score = id > 0;
    return t;
}

} // namespace veilmark::review::test
