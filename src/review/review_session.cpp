// The review's model: the track scan and the faces density.
#include "review/review_session.h"

namespace veilmark::review {

ReviewSession::ReviewSession(const AnalysisResult& analysis, const std::map<int, TrackSettings>& decisions,
                             QObject* parent)
    : QObject(parent), analysis_(analysis), decisions_(decisions)
{
}

void ReviewSession::scan_tracks()
{
    scan_ = review::scan_tracks(analysis_);
    density_.clear();
}

void ReviewSession::set_first_seen(int track_id, const std::pair<int, Box>& place)
{
    scan_.first_seen[track_id] = place;
}

void ReviewSession::forget_first_seen(int track_id) { scan_.first_seen.erase(track_id); }

const std::vector<int>& ReviewSession::refresh_density()
{
    density_ = faces_density(analysis_.frames, decisions_);
    return density_;
}

CoverKey ReviewSession::effective_cover(int track_id, const CoverKey& video_default) const
{
    const auto decision = decisions_.find(track_id);
    if (decision != decisions_.end() && decision->second.cover && !decision->second.cover->isEmpty())
        return *decision->second.cover;
    return video_default;
}

} // namespace veilmark::review
