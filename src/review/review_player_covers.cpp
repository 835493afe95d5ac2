// The review page's covers: each face row's cover type and picture, the bulk Cover menu, and the
// smoothing of the boxes that wear a picture.
#include "review/review_player.h"

#include <QAction>
#include <QPainter>
#include <QPen>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "detection/box_smoothing.h"
#include "render/stickers.h"
#include "review/cover_pictures.h"
#include "review/track_row.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

// The row's preview of a face wearing its picture: the picture fitted inside the face crop (or a
// blank canvas while the crop has not come), centred, and a chevron marking the thumbnail as the
// control that changes it.
// `fit` gives the picture fitted inside a canvas size (null for none).
template <typename Fit>
QPixmap cover_thumbnail(const QPixmap& base, Fit&& fit)
{
    QPixmap canvas;
    if (!base.isNull()) {
        canvas = base.copy();
    } else {
        canvas = QPixmap(THUMB_MAX_WIDTH, THUMB_HEIGHT);
        canvas.fill(Qt::transparent);
    }
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const QPixmap fitted = fit(canvas.size()); !fitted.isNull()) {
        p.drawPixmap((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);
    }
    const int x = canvas.width() - 12 - 1;
    const int y = canvas.height() - 12 - 1;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(QRectF(x, y, 12, 12), 3, 3);
    p.setPen(QPen(QColor(255, 255, 255), 1.4));
    p.drawLine(QPointF(x + 3, y + 5), QPointF(x + 6, y + 8));
    p.drawLine(QPointF(x + 6, y + 8), QPointF(x + 9, y + 5));
    p.end();
    return canvas;
}

} // namespace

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

// ---- Cover pictures -------------------------------------------------------------------------------

CoverKey ReviewPlayer::effective_cover(int track_id) const
{
    const auto decision = track_settings.find(track_id);
    if (decision != track_settings.end() && decision->second.cover && !decision->second.cover->isEmpty())
        return *decision->second.cover;
    return cover_;
}

void ReviewPlayer::refresh_row_cover(int track_id, TrackRow* row)
{
    if (!row) {
        const auto found = rows_.find(track_id);
        if (found == rows_.end()) return;
        row = found->second;
    }
    const auto decision = track_settings.find(track_id);
    if (decision == track_settings.end() || decision->second.shape != QLatin1String("sticker")) {
        row->set_cover_preview(QPixmap());
        return;
    }
    const CoverKey key = effective_cover(track_id);
    const auto fit = [this, &key](const QSize& size) { return covers_.fitted(key, size); };
    row->set_cover_preview(cover_thumbnail(row->base_thumbnail(), fit), _(stickers::label_for(key)));
}

std::optional<CoverKey> ReviewPlayer::choose_cover_file()
{
    const QString path = dialogs::open_file(this, _("Choose a cover image"), QString(),
                                            _("Images (*.png *.webp *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty()) return std::nullopt;
    if (stickers::load(path).empty()) {
        show_toast(this, _("Could not read that image"), _("The file could not be opened as an image."),
                   ToastLevel::Warning);
        return std::nullopt;
    }
    if (!stickers::has_alpha(path))
        show_toast(this, _("That image has no transparency"),
                   _("It will be drawn as a rectangle. A PNG with a transparent background follows the shape of "
                     "what it covers."));
    return path;
}

QMenu* ReviewPlayer::build_cover_menu(int track_id)
{
    const auto decision = track_settings.find(track_id);
    if (decision == track_settings.end()) return nullptr;
    const std::optional<CoverKey> own =
        decision->second.cover && !decision->second.cover->isEmpty() ? decision->second.cover : std::nullopt;
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    for (const stickers::BuiltinCover& c : stickers::BUILTIN_COVERS) {
        QAction* entry = menu->addAction(CoverPictures::icon(c.key), _(c.label));
        entry->setCheckable(true);
        entry->setChecked(c.key == own.value_or(cover_));
        const CoverKey key = c.key;
        connect(entry, &QAction::triggered, this, [this, track_id, key] { set_track_cover(track_id, key); });
    }
    menu->addSeparator();
    connect(menu->addAction(_("Custom image\u2026")), &QAction::triggered, this,
            [this, track_id] { set_track_cover_file(track_id); });
    if (own) {
        // A file name may hold "&", which a menu would read as a shortcut mark.
        QString image = _(stickers::label_for(cover_));
        image.replace(QLatin1Char('&'), QStringLiteral("&&"));
        connect(menu->addAction(CoverPictures::icon(cover_), fill(_("Use the video default ({image})"), {{"image", image}})),
                &QAction::triggered, this, [this, track_id] { set_track_cover(track_id, std::nullopt); });
    }
    return menu;
}

void ReviewPlayer::open_cover_menu(int track_id)
{
    QMenu* menu = build_cover_menu(track_id);
    if (!menu) return;
    const auto row = rows_.find(track_id);
    if (row != rows_.end()) dialogs::exec_menu(*menu, row->second->cover_menu_pos());
    menu->deleteLater();
}

void ReviewPlayer::set_track_cover(int track_id, const std::optional<CoverKey>& key)
{
    if (!track_settings.count(track_id)) return;
    for (int id : targets(track_id)) {
        const auto decision = track_settings.find(id);
        if (decision == track_settings.end()) continue;
        decision->second.cover = key;
        refresh_row_cover(id, nullptr);
    }
    redraw();
}

void ReviewPlayer::set_track_cover_file(int track_id)
{
    if (const std::optional<CoverKey> key = choose_cover_file()) set_track_cover(track_id, key);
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
