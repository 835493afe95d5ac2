#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "detection/analysis_result.h"
#include "model/join_record.h"
#include "model/manual_track.h"
#include "model/track_types.h"

// Analyses made by hand for the review's tests: faces found on runs of frames, boxes drawn and
// joins made, in a 320x240 clip at 25 fps.
namespace veilmark::test {

// A detected face on frames first..last, each entry with the detector's score.
struct FaceSpan
{
    int id;
    int first;
    int last;
    double score = 0.9;
};

// Where a face of that id stands on every frame it is on.
using FaceBox = std::function<Box(int id)>;

// The analysis of `frame_count` frames holding `faces` (their boxes where `box` puts them, else
// all at (20, 20)-(60, 60)), the boxes `drawn` and the `joins`.
std::shared_ptr<AnalysisResult> analysis_with_faces(int frame_count, const std::vector<FaceSpan>& faces,
                                                    std::vector<ManualTrack> drawn = {},
                                                    std::vector<JoinRecord> joins = {}, const FaceBox& box = {});

} // namespace veilmark::test
