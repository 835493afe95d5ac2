#pragma once

#include "model/track_types.h"
#include "support/test_videos.h"

// How well the boxes of an analysis cover the faces of a clip whose faces are known.
namespace veilmark::test {

struct FaceCoverage
{
    int face_frames = 0;   // (frame, face) pairs of the clip
    int covered = 0;       // ...with half the face or more under one box
    int longest_bare = 0;  // the longest run of frames one face stays bare
    int longest_bare_after_cut = 0; // ...of those that begin on a shot's first frame
    int added = 0;         // entries a track has in front of its first detection
    int added_off_face = 0;   // ...that lie on no face (see on_face in face_coverage.cpp)
    int added_across_cut = 0;
    int detected_off_face = 0; // detected boxes on no face: how far the rule above can be trusted // ...in another shot than the detection they stand in front of
    double fraction() const { return face_frames ? static_cast<double>(covered) / face_frames : 0.0; }
};

FaceCoverage face_coverage(const FrameTracks& frames, const FaceTruth& truth);

} // namespace veilmark::test
