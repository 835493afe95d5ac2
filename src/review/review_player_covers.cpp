// The review page's covers: the intensity, the margins, the cover pictures and the cover types.
#include "review/review_player.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QPainter>
#include <QPen>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QSlider>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "detection/box_smoothing.h"
#include "render/stickers.h"
#include "review/track_row.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

// A BGRA picture as an RGBA image owning its pixels.
QImage rgba_image(const cv::Mat& bgra)
{
    cv::Mat rgba;
    cv::cvtColor(bgra, rgba, cv::COLOR_BGRA2RGBA);
    return QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888).copy();
}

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

QIcon ReviewPlayer::cover_icon(const CoverKey& key)
{
    const cv::Mat picture = stickers::load(key);
    if (picture.empty()) return QIcon();
    const double scale = std::min(20.0 / picture.cols, 20.0 / picture.rows);
    const int w = std::max(1, int(pymath::round_half_even(picture.cols * scale)));
    const int h = std::max(1, int(pymath::round_half_even(picture.rows * scale)));
    cv::Mat swatch;
    cv::resize(picture, swatch, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return QIcon(QPixmap::fromImage(rgba_image(swatch)));
}

QPixmap ReviewPlayer::emoji_pixmap(const CoverKey& key)
{
    if (const auto kept = cover_pixmaps_.find(key); kept != cover_pixmaps_.end()) return kept->second;
    const cv::Mat picture = stickers::load(key);
    if (picture.empty()) return QPixmap();
    return cover_pixmaps_[key] = QPixmap::fromImage(rgba_image(picture));
}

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
    const auto fit = [this, &key](const QSize& size) {
        const auto at = std::make_pair(key, std::make_pair(size.width(), size.height()));
        if (const auto kept = fitted_covers_.find(at); kept != fitted_covers_.end()) return kept->second;
        const QPixmap picture = emoji_pixmap(key);
        if (picture.isNull()) return QPixmap();
        return fitted_covers_[at] = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    };
    row->set_cover_preview(cover_thumbnail(row->base_thumbnail(), fit), _(stickers::label_for(key)));
}

void ReviewPlayer::select_cover(const CoverKey& key)
{
    int idx = cover_combo->findData(key);
    if (idx < 0 && !key.isEmpty() && !key.startsWith(QLatin1String("emoji:"))) {
        idx = cover_combo->count() - 1;
        cover_combo->insertItem(idx, cover_icon(key), QFileInfo(key).fileName(), key);
    }
    if (idx < 0) {
        idx = 0;
        cover_ = cover_combo->itemData(0).toString();
    }
    const bool blocked = cover_combo->blockSignals(true);
    cover_combo->setCurrentIndex(idx);
    cover_combo->blockSignals(blocked);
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

void ReviewPlayer::on_cover_changed(int index)
{
    (void)index;
    CoverKey key = cover_combo->currentData().toString();
    if (key == CUSTOM_COVER) {
        const std::optional<CoverKey> chosen = choose_cover_file();
        if (!chosen) {
            select_cover(cover_);
            return;
        }
        key = *chosen;
        select_cover(key);
    }
    cover_ = key;
    settings_.setValue(QStringLiteral("review/cover"), key);
    refresh_all_row_covers();
    redraw();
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
        QAction* entry = menu->addAction(cover_icon(c.key), _(c.label));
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
        connect(menu->addAction(cover_icon(cover_), fill(_("Use the video default ({image})"), {{"image", image}})),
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
