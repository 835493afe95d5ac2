// The review page's covers: the intensity, the margins, the cover pictures and the cover types.
#include "review/review_player.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QSlider>

#include <algorithm>

#include "core/i18n.h"
#include "detection/box_smoothing.h"
#include "review/track_row.h"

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
    const auto own = track_settings.find(track_id);
    const bool was_picture = own != track_settings.end() && own->second.shape == QLatin1String("sticker");
    for (int id : targets(track_id)) {
        const auto decision = track_settings.find(id);
        if (decision == track_settings.end()) continue;
        decision->second.shape = shape;
        const auto row = rows_.find(id);
        TrackRow* shown = row != rows_.end() ? row->second : nullptr;
        if (shown && id != track_id) shown->set_shape(shape);
        if (shown) refresh_row_cover(id, shown);
    }
    resmooth();
    redraw();
    // The picture menu opens for the emitting row alone, once the drop-down's own signal is done.
    if (shape == QLatin1String("sticker") && !was_picture)
        QTimer::singleShot(0, this, [this, track_id] { open_cover_menu(track_id); });
}

void ReviewPlayer::open_cover_menu(int track_id) { (void)track_id; }

void ReviewPlayer::refresh_row_cover(int track_id, TrackRow* row)
{
    (void)track_id;
    (void)row;
}

void ReviewPlayer::refresh_all_row_covers()
{
    for (const auto& [id, row] : rows_) refresh_row_cover(id, row);
}

// ---- Cover types ----------------------------------------------------------------------------------

QMenu* ReviewPlayer::build_shape_all_menu()
{
    auto* menu = new QMenu(shape_all_btn);
    menu->setToolTipsVisible(true);
    for (const ShapeChoice& choice : BLUR_SHAPES()) {
        const QString key = choice.key;
        connect(menu->addAction(choice.label), &QAction::triggered, this, [this, key] { apply_shape_to_all(key); });
    }
    menu->addSeparator();
    connect(menu->addAction(_("Same image on every face")), &QAction::triggered, this,
            [this] { clear_all_track_covers(); });
    return menu;
}

void ReviewPlayer::apply_shape_to_all(const QString& shape)
{
    for (auto& [id, s] : track_settings) s.shape = shape;
    for (const auto& [id, row] : rows_) row->set_shape(shape);
    settings_.setValue(QStringLiteral("review/default_shape"), shape);
    resmooth();
    refresh_all_row_covers();
    redraw();
}

void ReviewPlayer::clear_all_track_covers()
{
    for (auto& [id, s] : track_settings) s.cover.reset();
    refresh_all_row_covers();
    redraw();
}

} // namespace veilmark::review
