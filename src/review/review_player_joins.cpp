// The review page's joining and separating of faces: the face list asks, the session edits the
// analysis and the decisions, and the page shows the result.
#include "core/i18n.h"
#include "review/review_player.h"
#include "review/review_session.h"
#include "ui/toast.h"

namespace veilmark::review {

void ReviewPlayer::join_pieces(std::vector<int> ids)
{
    QString refusal;
    const std::optional<int> keep = session_->join(std::move(ids), &refusal);
    if (!keep) {
        show_toast(this, _("These can't be joined"), refusal.toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    after_join_change(*keep);
}

void ReviewPlayer::join_faces(int keep, int other)
{
    QString refusal;
    if (!session_->join_pair(keep, other, &refusal)) {
        show_toast(this, _("These two can't be joined"), refusal.toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    after_join_change(keep);
}

void ReviewPlayer::separate_faces(const std::vector<int>& ids)
{
    if (ids.empty()) return;
    const std::vector<int> restored = session_->separate(ids);
    // One face with nothing joined into it: nothing moved. Several are shown again either way.
    if (ids.size() == 1 && restored.empty()) return;
    after_join_change(ids.size() == 1 ? std::optional(ids.front()) : std::nullopt);
    load_missing_thumbnails(restored);
}

void ReviewPlayer::after_join_change(std::optional<int> focus)
{
    faces_->clear_detected_rows();
    refresh_density();
    faces_->rebuild_detected_rows();
    refresh_boxes();
    session_->smooth_picture_boxes();
    playback_->redraw();
    if (focus) faces_->focus_row(*focus);
}

} // namespace veilmark::review
