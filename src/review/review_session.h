#pragma once

#include <QObject>

#include <map>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "review/review_playback.h"
#include "review/review_settings.h"

namespace veilmark::review {

struct FaceListProbe;     // tests only
struct BoxesProbe;        // tests only
struct ReviewPlayerProbe; // tests only

// The review's model, begun: one scan of the analysis' tracks (where each is first and last
// seen, where its row picture is cut, its detector scores) and how many covered faces each frame
// holds. It reads the analysis and the decisions in place, never a widget; the decisions, the
// look and the sound stretches join it later.
class ReviewSession : public QObject
{
    Q_OBJECT
public:
    ReviewSession(const AnalysisResult& analysis, const std::map<int, TrackSettings>& decisions,
                  QObject* parent = nullptr);

    // Scans the tracks again (at the start, and after frames moved between ids); the density is
    // then empty until it is refreshed.
    void scan_tracks();
    const TrackScan& scan() const { return scan_; }
    // A hand-drawn box drawn or put back is first seen here; a dropped track is seen nowhere.
    void set_first_seen(int track_id, const std::pair<int, Box>& place);
    void forget_first_seen(int track_id);

    // Counts again, per frame, the detected faces that will be covered.
    const std::vector<int>& refresh_density();
    const std::vector<int>& density() const { return density_; }

    // The picture a face wears while its type is Emoji: its own, else the video's default.
    CoverKey effective_cover(int track_id, const CoverKey& video_default) const;

private:
    friend struct FaceListProbe;
    friend struct BoxesProbe;
    friend struct ReviewPlayerProbe;

    const AnalysisResult& analysis_;
    const std::map<int, TrackSettings>& decisions_;
    TrackScan scan_;
    std::vector<int> density_;
};

} // namespace veilmark::review
