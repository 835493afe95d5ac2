// The review page's covers: the intensity, the margins, the cover pictures and the cover types.
#include "review/review_player.h"

#include <QIcon>
#include <QLabel>
#include <QSlider>

#include <algorithm>

#include "detection/box_smoothing.h"

namespace veilmark::review {

// ---- Intensity and margins ----------------------------------------------------------------------

void ReviewPlayer::on_strength_changed(int value)
{
    blur_strength_label->setText(QString::number(value));
    settings_.setValue(QStringLiteral("review/blur_strength"), value);
    redraw();
}

void ReviewPlayer::on_margin_changed(const QString& shape, int value)
{
    const double margin = value / 100.0;
    const auto kept = std::find_if(margin_values_.begin(), margin_values_.end(),
                                   [&](const std::pair<QString, double>& m) { return m.first == shape; });
    if (kept != margin_values_.end())
        kept->second = margin;
    else
        margin_values_.emplace_back(shape, margin);
    if (const auto label = margin_labels_.find(shape); label != margin_labels_.end())
        label->second->setText(QString::number(margin, 'f', 2));
    write_margin(settings_, shape, margin);
    redraw();
}

// Only the faces that wear a picture, and only when that or their boxes change: never per frame.
// The preview worker composes from its own copy of the entries, so these writes race with nothing.
void ReviewPlayer::resmooth()
{
    std::vector<int> ids;
    for (const auto& [id, s] : track_settings)
        if (s.enabled && s.shape == QLatin1String("sticker")) ids.push_back(id);
    if (ids.empty()) return;
    tracking::smooth_boxes(analysis->frames, ids);
}

void ReviewPlayer::on_cover_changed(int index) { (void)index; }

QIcon ReviewPlayer::cover_icon(const CoverKey& key)
{
    (void)key;
    return QIcon();
}

void ReviewPlayer::select_cover(const CoverKey& key) { (void)key; }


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
