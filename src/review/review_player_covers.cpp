// The review page's covers: the intensity, the margins, the cover pictures and the cover types.
#include "review/review_player.h"

#include <QIcon>

namespace veilmark::review {

void ReviewPlayer::on_strength_changed(int value) { (void)value; }

void ReviewPlayer::on_margin_changed(const QString& shape, int value)
{
    (void)shape;
    (void)value;
}

void ReviewPlayer::on_cover_changed(int index) { (void)index; }

QIcon ReviewPlayer::cover_icon(const CoverKey& key)
{
    (void)key;
    return QIcon();
}

void ReviewPlayer::select_cover(const CoverKey& key) { (void)key; }

void ReviewPlayer::resmooth() {}

void ReviewPlayer::on_row_shape_changed(int track_id, const QString& shape)
{
    (void)track_id;
    (void)shape;
}

void ReviewPlayer::open_cover_menu(int track_id) { (void)track_id; }

void ReviewPlayer::refresh_row_cover(int track_id, TrackRow* row)
{
    (void)track_id;
    (void)row;
}

} // namespace veilmark::review
