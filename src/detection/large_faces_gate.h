#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "detection/analysis_common.h"

// Which frames of a video the large-faces passes look at. A face too large for the normal pass
// does not come from nowhere: it is there at the first frame of its shot, it enters the
// picture, it grows out of one the normal pass sees near the top of its band, or it is one the
// frames just before held already. So the passes look at a frame when:
// - it begins a shot (the first frame of the stretch, or one after a hard cut);
// - every LARGE_FACES_EVERY frames in any case, so that a face that enters whole without the
//   normal pass seeing any of it is found a few frames after it enters, and the look back
//   follows it from there to where it entered;
// - the normal pass finds a face at least LARGE_FACES_NEAR wide on it;
// - one of the frames just before (the tracker's grace, LARGE_FACES_HOLD at least) held such a
//   face, or one the large-faces passes found.
// The last rule needs the faces of the frames before, which other lanes may still be detecting:
// a lane that needs it waits for them once its normal pass is done, so the decision is the same
// in one lane or three.
namespace veilmark::analyzer {

// A face this wide on the working frame is near the top of the normal pass's band (about 500
// pixels): to outgrow the band before the next frame it would have to double, which a cut or
// a change of the whole picture shows.
inline constexpr int LARGE_FACES_NEAR = 300;
// Frames between two looks that nothing else asked for.
inline constexpr int LARGE_FACES_EVERY = 5;
// Frames after one that held a face near the band's edge that are looked at all the same.
inline constexpr int LARGE_FACES_HOLD = 5;

// Whether `rows` (at the working size) hold a face at least LARGE_FACES_NEAR wide.
bool near_band_edge(const std::optional<FaceRows>& rows);

// Whether frame `index` of a loop (from 0) is looked at whatever its faces: it begins a shot,
// or is one of the frames looked at in any case.
bool looks_anyway(long index, bool shot_begins);

// The faces the frames of one loop held, told by the lanes in any order and asked for in
// frame order: frame k asks whether any of the `hold` frames before it held a face near the
// band's edge, which waits until every frame before it has told.
class LargeFacesGate
{
public:
    explicit LargeFacesGate(int hold);

    // Frame `index` held a face near the band's edge, or not.
    void tell(long index, bool near);
    // Whether one of the frames before `index`, as far back as the hold reaches, held a face
    // near the band's edge; waits until every frame before it has told. Once closed: false for
    // any frame not told.
    bool held_before(long index);
    // Frames that will never tell (a loop cut short): every wait ends.
    void close();

private:
    const long hold_;
    std::mutex mutex_;
    std::condition_variable told_;
    // Frames told in order beyond those a frame still to ask may reach back to.
    static constexpr long KEEP = 64;
    // Frames [0, through_) have all told; near_: the last of them that held a face near the
    // edge, oldest first.
    long through_ = 0;
    std::deque<long> near_;
    // The frames from through_ on that told early: whether each held such a face.
    std::deque<std::optional<bool>> ahead_;
    bool closed_ = false;
};

} // namespace veilmark::analyzer
