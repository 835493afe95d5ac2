// The review page's joining and separating of faces, and the face row's menu.
#include <QPoint>
#include <QPushButton>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/track_joins.h"
#include "review/review_player.h"

namespace veilmark::review {

namespace {

// The faces Separate would split: the selected ones (else the row last clicked) that a join made.
std::vector<int> separable_ids(const AnalysisResult& analysis, const std::set<int>& selected, std::optional<int> anchor)
{
    std::set<int> ids = selected;
    if (ids.empty() && anchor) ids.insert(*anchor);
    std::vector<int> out;
    for (int id : ids)
        if (id >= 0 && !track_joins::joined_into(analysis, id).empty()) out.push_back(id);
    return out;
}

} // namespace

void ReviewPlayer::sync_join_button()
{
    if (!join_btn) return;
    const int n = int(selected_.size());
    join_btn->setText(n >= 2 ? fill(_("Join {n}"), {{"n", n}}) : _("Join\u2026"));
    if (!separate_btn) return;
    separate_btn->setEnabled(!tracking_ && !separable_ids(*analysis, selected_, sel_anchor_).empty());
}

void ReviewPlayer::open_row_menu(int track_id, const QPoint& global_pos)
{
    (void)track_id;
    (void)global_pos;
}

} // namespace veilmark::review
