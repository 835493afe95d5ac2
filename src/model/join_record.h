#pragma once

#include <array>

// The record of one join made by the user, kept on the analysis result so that a
// separation can undo it exactly, also after the project was saved and reopened.
namespace veilmark {

// Frame ranges are [first, end): one past the last frame.
struct JoinRecord
{
    // The id that stays.
    int keep = 0;
    // The id whose entries were given keep's id; it left the track ids with the join.
    int other = 0;
    // The frames of the piece "other" as it was when joined.
    std::array<int, 2> other_span{0, 0};
    // The frames that received bridge entries; empty (or inverted) when nothing was bridged.
    std::array<int, 2> bridge{0, 0};
    bool operator==(const JoinRecord&) const = default;
};

} // namespace veilmark
