#pragma once

#include <ostream>

#include "model/track_types.h"

// Readable boxes in the failure messages of the tracking tests.
namespace veilmark {
static inline void PrintTo(const Box& b, std::ostream* os)
{
    *os << "(" << b.x1 << ", " << b.y1 << ", " << b.x2 << ", " << b.y2 << ")";
}
} // namespace veilmark
