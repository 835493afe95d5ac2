// The review page's face list: rows, selection and each face's on/off decision.
#include "review/review_player.h"

namespace veilmark::review {

void ReviewPlayer::toggle_track(int track_id) { (void)track_id; }

void ReviewPlayer::reveal_row(int track_id) { (void)track_id; }

void ReviewPlayer::select_only(int track_id) { (void)track_id; }

void ReviewPlayer::set_selection(const std::set<int>& ids) { (void)ids; }

} // namespace veilmark::review
