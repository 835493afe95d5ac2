#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>
#include <QStyle>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

#include "review/review_player.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "ui/theme.h"

// Reaches the review page's face-list state from tests.
namespace veilmark::review {

struct FaceListProbe
{
    // The page's Faces tab, which holds the rows and the selection.
    static FaceListPanel& list(const ReviewPlayer& p) { return *p.faces_; }
    static const std::map<int, TrackRow*>& rows(const ReviewPlayer& p) { return list(p).rows_; }
    static TrackRow* row(const FaceListPanel& l, int id)
    {
        const auto it = l.rows_.find(id);
        return it == l.rows_.end() ? nullptr : it->second;
    }
    static TrackRow* row(const ReviewPlayer& p, int id) { return row(list(p), id); }
    static std::size_t pending(const ReviewPlayer& p) { return list(p).pending_rows_.size(); }
    static int total_faces(const ReviewPlayer& p) { return list(p).total_faces_; }
    static const std::set<int>& selected(const ReviewPlayer& p) { return list(p).selected_; }
    static std::optional<int> anchor(const ReviewPlayer& p) { return list(p).sel_anchor_; }
    static QTimer* row_timer(const ReviewPlayer& p) { return list(p).row_timer_; }
    static QString filter_mode(const ReviewPlayer& p) { return list(p).filter_mode(); }
    static std::vector<int> targets(const ReviewPlayer& p, int id) { return list(p).targets(id); }
    static void build_row_batch(ReviewPlayer& p) { list(p).build_row_batch(); }
    static void apply_row_filter(ReviewPlayer& p) { list(p).apply_row_filter(); }
    static void set_selection(ReviewPlayer& p, const std::set<int>& ids) { list(p).set_selection(ids); }
    static std::map<int, std::pair<int, Box>>& first_seen(ReviewPlayer& p) { return p.session_->scan_.first_seen; }
    static void set_total_faces(ReviewPlayer& p, int n) { list(p).total_faces_ = n; }
    static const std::vector<std::pair<int, int>>& pending_rows(const ReviewPlayer& p) { return list(p).pending_rows_; }
    static void drop_pending_row(ReviewPlayer& p, int id) { list(p).drop_pending_row(id); }
    static const std::vector<int>& density(const ReviewPlayer& p) { return p.session_->density_; }
    static CoverKey cover(const ReviewPlayer& p) { return p.session_->cover(); }
    static QIcon cover_icon(ReviewPlayer&, const CoverKey& key) { return CoverPictures::icon(key); }
    static QMenu* build_cover_menu(ReviewPlayer& p, int id) { return list(p).build_cover_menu(id); }
    static QMenu* shape_all_menu(ReviewPlayer& p) { return list(p).shape_all_btn->menu(); }
    static QMenu* build_row_menu(FaceListPanel& l, int id) { return l.build_row_menu(id); }
    static QMenu* build_row_menu(ReviewPlayer& p, int id) { return build_row_menu(list(p), id); }
    static std::vector<int> boxes_for_menu(const ReviewPlayer& p, int id) { return list(p).boxes_for_menu(id); }
    static QString face_name(const ReviewPlayer& p, int id) { return list(p).face_name(id); }
    static QString gap_text(const ReviewPlayer& p, int frames, const QString& side) { return list(p).gap_text(frames, side); }
    // The rows in the list from the top, as the layout holds them.
    static std::vector<TrackRow*> listed(const ReviewPlayer& p)
    {
        std::vector<TrackRow*> out;
        for (int i = 0; i < list(p).rows_layout_->count(); ++i)
            if (auto* r = qobject_cast<TrackRow*>(list(p).rows_layout_->itemAt(i)->widget())) out.push_back(r);
        return out;
    }
    // Lets the row timer build batches until at most `left` rows are pending (0: until it stops),
    // handling events between them as the running page does. Returns the batches built.
    static int build_until(FaceListPanel& l, std::size_t left = 0)
    {
        int batches = 0;
        while (l.row_timer_->isActive() && l.pending_rows_.size() > left) {
            const std::size_t before = l.pending_rows_.size();
            QCoreApplication::processEvents();
            if (l.pending_rows_.size() != before) ++batches;
        }
        return batches;
    }
    static int build_until(ReviewPlayer& p, std::size_t left = 0) { return build_until(list(p), left); }
    static int build_all(FaceListPanel& l) { return build_until(l, 0); }
    static int build_all(ReviewPlayer& p) { return build_until(p, 0); }
};

namespace test {

// The program's look for one test, put back afterwards for the other tests of the program.
struct ScopedTheme
{
    ScopedTheme() : style(QApplication::style()->name()), palette(QApplication::palette()), sheet(qApp->styleSheet())
    {
        apply_theme(*qApp);
    }
    ~ScopedTheme()
    {
        veilmark::detail::set_dark(std::nullopt);
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        QApplication::setStyle(style);
    }
    QString style;
    QPalette palette;
    QString sheet;
};

} // namespace test

} // namespace veilmark::review
