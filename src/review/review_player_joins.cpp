// The review page's joining and separating of faces, and the face row's menu.
#include <QPoint>

#include "review/review_player.h"

namespace veilmark::review {

void ReviewPlayer::sync_join_button() {}

void ReviewPlayer::open_row_menu(int track_id, const QPoint& global_pos)
{
    (void)track_id;
    (void)global_pos;
}

} // namespace veilmark::review
