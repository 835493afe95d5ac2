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
    // The rows built so far.
    static const std::map<int, TrackRow*>& rows(const ReviewPlayer& p) { return list(p).rows_; }
    // The face's row, built where it stands in the list if it is not yet; none for a face the
    // list does not hold.
    static TrackRow* row(const FaceListPanel& l, int id) { return const_cast<FaceListPanel&>(l).row_of(id); }
    static TrackRow* row(const ReviewPlayer& p, int id) { return row(list(p), id); }
    // The faces listed whose rows are not built.
    static std::size_t unbuilt(const ReviewPlayer& p)
    {
        std::size_t n = 0;
        for (const auto& e : list(p).entries_) n += list(p).rows_.count(e.id) ? 0 : 1;
        return n;
    }
    static int total_faces(const ReviewPlayer& p) { return int(list(p).entries_.size()); }
    static const std::set<int>& selected(const ReviewPlayer& p) { return list(p).selected_; }
    static std::optional<int> anchor(const ReviewPlayer& p) { return list(p).sel_anchor_; }
    static QString filter_mode(const ReviewPlayer& p) { return list(p).filter_mode(); }
    static std::vector<int> targets(const ReviewPlayer& p, int id) { return list(p).targets(id); }
    static void apply_row_filter(ReviewPlayer& p) { list(p).apply_row_filter(); }
    static void set_selection(ReviewPlayer& p, const std::set<int>& ids) { list(p).set_selection(ids); }
    static std::map<int, std::pair<int, Box>>& first_seen(ReviewPlayer& p) { return p.session_->scan_.first_seen; }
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
    // Every row of the list from the top, each built where it stands if it was not.
    static std::vector<TrackRow*> listed(const FaceListPanel& l)
    {
        std::vector<int> ids;
        for (const auto& e : l.entries_) ids.push_back(e.id);
        std::vector<TrackRow*> out;
        for (int id : ids)
            if (TrackRow* r = row(l, id)) out.push_back(r);
        return out;
    }
    static std::vector<TrackRow*> listed(const ReviewPlayer& p) { return listed(list(p)); }
    // Builds every row of the list, as a view scrolled over all of them would.
    static void build_all(FaceListPanel& l) { listed(l); }
    static void build_all(ReviewPlayer& p) { build_all(list(p)); }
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
