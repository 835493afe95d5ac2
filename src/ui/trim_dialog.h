#pragma once

#include <QString>

#include "detection/trim_span.h"

namespace veilmark {

// A time as a clock with tenths: "0:45.2", "1:02:03.0"; a negative time counts as 0.
QString fmt_clock(double seconds);
// The short text of a kept stretch: "0:10.0–end", "0:00.0–1:15.5".
QString describe_trim(const TrimSpan& trim);

} // namespace veilmark
