// The review page's starting decisions and working state: the first two sections of its
// construction.
#include "review/review_player.h"

#include "review/review_page_state.h"
#include "review/review_session.h"

namespace veilmark::review {

InitialDecisions ReviewPlayer::init_settings_and_decisions(const std::optional<ReviewState>& initial_state)
{
    InitialDecisions d = initial_decisions(preferences_, *analysis, initial_state);
    session_ = new ReviewSession(*analysis, std::move(d.track_settings),
                                 CoverLook{d.init_strength, std::move(d.init_margins), std::move(d.init_cover)}, this);
    return d;
}

void ReviewPlayer::init_working_state(std::optional<std::map<int, QPixmap>> thumbnails_in,
                                      std::optional<TrackScan> scan)
{
    is_still_ = is_still_image(analysis->frame_count, analysis->fps);
    if (scan)
        session_->adopt_scan(std::move(*scan));
    else
        session_->scan_tracks();
    thumbnails_ready = thumbnails_cover(thumbnails_in, session_->scan().first_seen);
    thumbnails = thumbnails_in ? std::move(*thumbnails_in) : std::map<int, QPixmap>{};
}

std::optional<TrackScan> ReviewPlayer::whole_scan() const
{
    if (!session_->scan_is_whole()) return std::nullopt;
    return session_->scan();
}

} // namespace veilmark::review
