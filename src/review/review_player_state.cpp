// The review page's starting decisions and working state: the first two sections of its
// construction.
#include "review/review_player.h"

#include "review/review_page_state.h"
#include "review/review_session.h"

namespace veilmark::review {

// Creates the session, so it runs before init_working_state(). The settings, margins and cover are
// moved into the session; read them from there and not from the returned value.
InitialDecisions ReviewPlayer::init_settings_and_decisions(const std::optional<ReviewState>& initial_state)
{
    InitialDecisions d = initial_decisions(preferences_, *analysis, initial_state);
    session_ = new ReviewSession(*analysis, std::move(d.track_settings),
                                 CoverLook{d.init_strength, std::move(d.init_margins), std::move(d.init_cover)}, this);
    return d;
}

void ReviewPlayer::init_working_state(std::optional<std::map<int, QPixmap>> thumbnails_in,
                                      std::optional<TrackFacts> facts)
{
    is_still_ = is_still_image(analysis->frame_count, analysis->fps);
    // Facts carried over from an earlier page spare a new scan of the tracks.
    if (facts)
        session_->adopt(std::move(*facts));
    else
        session_->scan_tracks();
    // Needs the scan filled in just above, and must come before the next line moves the thumbnails
    // away.
    thumbnails_ready = thumbnails_cover(thumbnails_in, session_->scan().first_seen);
    thumbnails = thumbnails_in ? std::move(*thumbnails_in) : std::map<int, QPixmap>{};
}

std::optional<TrackFacts> ReviewPlayer::track_facts() const { return session_->whole_facts(); }

} // namespace veilmark::review
