// The face list's Join and Separate buttons, the row's menu and the row's cover type and picture.
#include "review/face_list_panel.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/track_joins.h"
#include "render/stickers.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/icons.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

// The faces Separate would split: the selected ones (else the row last clicked) that a join made.
std::vector<int> separable_ids(const AnalysisResult& analysis, const std::set<int>& selected, std::optional<int> anchor)
{
    // The row last clicked counts only when nothing is selected: with rows 3 and 5 selected and
    // the anchor on 7, face 7 is not looked at.
    std::set<int> ids = selected;
    if (ids.empty() && anchor) ids.insert(*anchor);
    std::vector<int> out;
    // Negative ids are hand-drawn boxes, which no join made, so they are left out before the
    // analysis is asked. The result is ascending because the set is ordered.
    for (int id : ids)
        if (id >= 0 && !track_joins::joined_into(analysis, id).empty()) out.push_back(id);
    return out;
}

// The signals carry vectors; the set's ascending order is kept.
std::vector<int> as_ids(const std::set<int>& ids) { return std::vector<int>(ids.begin(), ids.end()); }

// The row's preview of a face wearing its picture: the picture fitted inside the face crop (or a
// blank canvas while the crop has not come), centred, and a chevron marking the thumbnail as the
// control that changes it.
// `fit` gives the picture fitted inside a canvas size (null for none).
template <typename Fit>
QPixmap cover_thumbnail(const QPixmap& base, Fit&& fit)
{
    // The painting goes on a copy, so the row's plain crop stays unpainted.
    QPixmap canvas;
    if (!base.isNull()) {
        canvas = base.copy();
    } else {
        // A new pixmap starts with undefined content, so it is cleared before the painter opens on
        // it.
        canvas = QPixmap(THUMB_MAX_WIDTH, THUMB_HEIGHT);
        canvas.fill(Qt::transparent);
    }
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A null picture leaves the crop as it is, with only the chevron added. An 80 pixel wide
    // canvas and a 61 pixel wide picture give a left offset of 9, as the half pixel is dropped.
    if (const QPixmap fitted = fit(canvas.size()); !fitted.isNull()) {
        p.drawPixmap((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);
    }
    // The 12 pixel badge keeps one pixel free at the right and bottom edges: on a 60 by 48 canvas
    // it starts at 47, 35.
    const int x = canvas.width() - 12 - 1;
    const int y = canvas.height() - 12 - 1;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(QRectF(x, y, 12, 12), 3, 3);
    // The badge was filled without an outline, so the pen has to be set again before the two
    // strokes, which meet at x + 6, y + 8.
    p.setPen(QPen(QColor(255, 255, 255), 1.4));
    p.drawLine(QPointF(x + 3, y + 5), QPointF(x + 6, y + 8));
    p.drawLine(QPointF(x + 6, y + 8), QPointF(x + 9, y + 5));
    // The painter must let go of the pixmap before it is handed to the caller.
    p.end();
    return canvas;
}

} // namespace

// ---- Join and Separate ----------------------------------------------------------------------------

void FaceListPanel::sync_join_button()
{
    // Without a Join button the function ends here, and the Separate button is not updated either.
    if (!join_btn) return;
    const int n = int(selected_.size());
    // Three selected rows read "Join 3". With none or one the label ends in an ellipsis, since the
    // click then leads to a menu or a hint and not straight to a join.
    join_btn->setText(n >= 2 ? fill(_("Join {n}"), {{"n", n}}) : _("Join\u2026"));
    if (!separate_btn) return;
    // This is the same list that separate_selected() sends, so the button is not enabled when a
    // click would find nothing to split.
    separate_btn->setEnabled(!locked_ && !host_.follow_running() &&
                            !separable_ids(analysis_, selected_, sel_anchor_).empty());
}

void FaceListPanel::on_join_clicked()
{
    // Two or more selected rows are joined at once, without a menu.
    if (selected_.size() >= 2) {
        Q_EMIT joinRequested(as_ids(selected_));
        return;
    }
    // The menu is null when there is no single face to ask about, on a still picture and while a
    // follow runs; each of these ends in the hint below. The menu is not deleted here, because it
    // belongs to join_menu_owner_.
    if (QMenu* menu = build_join_button_menu()) {
        dialogs::exec_menu(*menu, join_btn->mapToGlobal(QPoint(0, join_btn->height())));
        return;
    }
    show_toast(host_.page, _("Pick the faces to join"),
               _("Ctrl+click the rows that are the same person, then press Join. Or click one row and press Join "
                 "to see which faces it could be."),
               ToastLevel::Warning);
}

void FaceListPanel::separate_selected()
{
    // Worked out again at the click and not taken from the button's state, so a selection that has
    // changed since then sends nothing outdated.
    const std::vector<int> ids = separable_ids(analysis_, selected_, sel_anchor_);
    if (!ids.empty()) Q_EMIT separateRequested(ids);
}

std::optional<int> FaceListPanel::join_subject() const
{
    // A single selected row wins over the anchor: with row 4 selected and the anchor on 9 the
    // answer is 4. With no row or several selected, the anchor decides.
    const std::optional<int> tid = selected_.size() == 1 ? std::optional<int>(*selected_.begin()) : sel_anchor_;
    // Hand-drawn boxes and faces no longer in the list can't be the subject of a join.
    if (!tid || *tid < 0 || !listed(*tid)) return std::nullopt;
    return tid;
}

QMenu* FaceListPanel::build_join_button_menu()
{
    const std::optional<int> tid = join_subject();
    if (!tid) return nullptr;
    // The whole row menu is built just to borrow its "Join with" submenu, so the button and the
    // row offer the same candidates.
    QMenu* row_menu = build_row_menu(*tid);
    if (!row_menu) return nullptr;
    // The submenu lives as long as its owner; the previous owner is not needed any more.
    if (join_menu_owner_) join_menu_owner_->deleteLater();
    // The owner is kept until the next call replaces it, because the caller gets only the submenu,
    // which goes when its owner goes.
    join_menu_owner_ = row_menu;
    const QList<QAction*> entries = row_menu->actions();
    // "Join with" is the first entry only while fewer than two rows are selected, which
    // on_join_clicked() has checked before calling. With the subject in a larger selection the
    // first entry is a plain action and the result is null. Putting another entry ahead of it in
    // build_row_menu() would break the Join button.
    return entries.isEmpty() ? nullptr : entries.front()->menu();
}

void FaceListPanel::open_row_menu(int track_id, const QPoint& global_pos)
{
    QMenu* menu = build_row_menu(track_id);
    if (!menu) return;
    dialogs::exec_menu(*menu, global_pos);
    // A pick may have rebuilt the rows, the one that asked among them: the menu goes on the next turn.
    menu->deleteLater();
}

QMenu* FaceListPanel::build_row_menu(int track_id)
{
    // Callers must expect null. Otherwise the menu is a child of the panel, and the caller has to
    // schedule its deletion, or menus pile up until the panel goes.
    if (host_.is_still || host_.follow_running()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    if (track_id < 0) {
        // The boxes are settled as the menu is built and copied into the action, so a pick removes
        // the very boxes its text counted.
        const std::vector<int> targets = boxes_for_menu(track_id);
        const QString name = shown_name(track_id);
        QString text;
        if (!name.isEmpty() && targets.size() == 1)
            text = fill(_("Remove {name} completely"), {{"name", name}});
        else if (targets.size() == 1)
            text = _("Remove this box completely");
        else
            text = fill(_("Remove the {n_targets} selected completely"), {{"n_targets", int(targets.size())}});
        QAction* remove = menu->addAction(icon(QStringLiteral("discard")), text);
        remove->setToolTip(tip(_("Removes it from every frame, where the row's 'Remove from here' only stops it at "
                                 "the frame on screen. Ctrl+Z puts it back.")));
        connect(remove, &QAction::triggered, this, [this, targets] { Q_EMIT deleteRequested(targets); });
        return menu;
    }

    // The clicked row must itself be in the selection: with rows 2 and 5 selected, the menu of row
    // 7 has no such entry.
    if (selected_.count(track_id) && selected_.size() >= 2) {
        QAction* all = menu->addAction(fill(_("Join the {n_selected} selected"), {{"n_selected", int(selected_.size())}}));
        all->setToolTip(tip(_("Pieces of the same face: join them into one, with the gaps between them covered.")));
        connect(all, &QAction::triggered, this, [this] { Q_EMIT joinRequested(as_ids(selected_)); });
        menu->addSeparator();
    }

    QMenu* join_with = menu->addMenu(_("Join with\u2026"));
    join_with->setToolTipsVisible(true);
    const std::vector<JoinCandidate> found = track_joins::candidates(analysis_, track_id);
    // At 30 frames per second, a nearby unnamed face that starts 45 frames later reads "Face 3   ·
    // 1.5 s later, close by".
    for (const JoinCandidate& c : found) {
        QString text = face_name(c.other) + QStringLiteral("   \u00b7  ") + gap_text(c.gap, c.side);
        if (c.close_by) text += _(", close by");
        QAction* pick = join_with->addAction(text);
        pick->setToolTip(tip(_("The same face, lost for a moment and found again as a new row: join them into one, "
                               "with the gap between them covered.")));
        // Copied out of the candidate, because the list is gone by the time the action is
        // triggered.
        const int other = c.other;
        connect(pick, &QAction::triggered, this, [this, track_id, other] { Q_EMIT joinPairRequested(track_id, other); });
    }
    // A greyed entry tells why there is nothing to pick, where the submenu would otherwise be
    // empty.
    if (found.empty()) join_with->addAction(_("No face to join: every other one is on screen at the same time"))->setEnabled(false);

    QAction* split = menu->addAction(_("Separate"));
    split->setToolTip(tip(_("Split this face back into the pieces it was joined from.")));
    // Unlike the Separate button, this entry acts on its own row alone and ignores the selection.
    split->setEnabled(!track_joins::joined_into(analysis_, track_id).empty());
    connect(split, &QAction::triggered, this, [this, track_id] { Q_EMIT separateRequested({track_id}); });
    return menu;
}

std::vector<int> FaceListPanel::boxes_for_menu(int track_id) const
{
    // With -4, -2 and 3 selected, a click on -2 gives -4 and -2. With -2, 3 and 5 selected only
    // one box is left, so just the clicked row is returned.
    if (selected_.count(track_id) && selected_.size() >= 2) {
        std::vector<int> chosen; // ascending: selected_ is ordered
        for (int id : selected_)
            if (id < 0 && analysis_.manual_tracks.contains(id)) chosen.push_back(id);
        if (chosen.size() >= 2) return chosen;
    }
    return {track_id};
}

QString FaceListPanel::face_name(int track_id) const
{
    if (const QString name = shown_name(track_id); !name.isEmpty()) return name;
    // Zero stands for "not in the list". Track 17 shown as the second face is "Face 2"; when it is
    // not listed, its track id gives "Face #17".
    int number = 0;
    for (const auto& [n, id] : ordered_ids())
        if (id == track_id) {
            number = n;
            break;
        }
    return number != 0 ? fill(_("Face {number}"), {{"number", number}}) : fill(_("Face #{tid}"), {{"tid", track_id}});
}

QString FaceListPanel::gap_text(int frames, const QString& side) const
{
    // Gaps under a second are counted in frames: at 25 frames per second, 24 stays "24 frames", 25
    // becomes "1.0 s" and 40 becomes "1.6 s". A rate of zero also gives frames, which avoids the
    // division.
    const double fps = analysis_.fps;
    const QString amount = fps != 0.0 && frames >= fps
                               ? QString::number(frames / fps, 'f', 1) + QStringLiteral(" s")
                               : fill(ngettext("{n} frame", "{n} frames", frames), {{"n", frames}});
    // Every side other than "after" is worded as a face that ended before this one.
    return side == QLatin1String("after") ? fill(_("{amount} later"), {{"amount", amount}})
                                          : fill(_("ended {amount} before"), {{"amount", amount}});
}

// ---- A row's cover type and picture ------------------------------------------------------------

void FaceListPanel::on_row_shape_changed(int track_id, const QString& shape)
{
    // The old shape is read before set_shape(), which may change these decisions. Choosing the
    // picture shape again on a face that already has it therefore opens no menu.
    const auto own = decisions_.find(track_id);
    const bool was_picture = own != decisions_.end() && own->second.shape == QLatin1String("sticker");
    session_.set_shape(targets(track_id), shape);
    // The picture menu opens for the emitting row alone, once the drop-down's own signal is done.
    if (shape == QLatin1String("sticker") && !was_picture)
        QTimer::singleShot(0, this, [this, track_id] { open_cover_menu(track_id); });
}

void FaceListPanel::refresh_row_cover(int track_id, TrackRow* row)
{
    // Callers may leave the row out; it is then looked up, and a face without a row is passed
    // over.
    if (!row) {
        const auto found = rows_.find(track_id);
        if (found == rows_.end()) return;
        row = found->second;
    }
    // A face with another shape gets a null preview, which replaces any picture set earlier.
    const auto decision = decisions_.find(track_id);
    if (decision == decisions_.end() || decision->second.shape != QLatin1String("sticker")) {
        row->set_cover_preview(QPixmap());
        return;
    }
    const CoverKey key = session_.effective_cover(track_id);
    // The key is held by reference, so this may only be called before the function returns, as
    // cover_thumbnail() does.
    const auto fit = [this, &key](const QSize& size) { return host_.fitted_cover(key, size); };
    row->set_cover_preview(cover_thumbnail(row->base_thumbnail(), fit), _(stickers::label_for(key)));
}

QMenu* FaceListPanel::build_cover_menu(int track_id)
{
    const auto decision = decisions_.find(track_id);
    if (decision == decisions_.end()) return nullptr;
    // A missing and an empty picture both count as none of its own: the check mark then goes to
    // the video's picture, and the entry for returning to it is left out.
    const std::optional<CoverKey> own =
        decision->second.cover && !decision->second.cover->isEmpty() ? decision->second.cover : std::nullopt;
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    for (const stickers::BuiltinCover& c : stickers::BUILTIN_COVERS) {
        QAction* entry = menu->addAction(host_.cover_icon(c.key), _(c.label));
        entry->setCheckable(true);
        // If the face's own picture is not a built-in one, no entry is checked.
        entry->setChecked(c.key == own.value_or(session_.cover()));
        const CoverKey key = c.key;
        connect(entry, &QAction::triggered, this, [this, track_id, key] { set_track_cover(track_id, key); });
    }
    menu->addSeparator();
    connect(menu->addAction(_("Custom image\u2026")), &QAction::triggered, this,
            [this, track_id] { set_track_cover_file(track_id); });
    if (own) {
        // A file name may hold "&", which a menu would read as a shortcut mark.
        QString image = _(stickers::label_for(session_.cover()));
        image.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // An empty key takes the face's own picture away, so that it follows the video's again.
        connect(menu->addAction(host_.cover_icon(session_.cover()), fill(_("Use the video default ({image})"), {{"image", image}})),
                &QAction::triggered, this, [this, track_id] { set_track_cover(track_id, std::nullopt); });
    }
    return menu;
}

void FaceListPanel::open_cover_menu(int track_id)
{
    QMenu* menu = build_cover_menu(track_id);
    if (!menu) return;
    // The call can come from a timer, so the row may be gone by now; the menu is then deleted
    // without being shown.
    if (TrackRow* row = row_of(track_id)) dialogs::exec_menu(*menu, row->cover_menu_pos());
    menu->deleteLater();
}

void FaceListPanel::set_track_cover(int track_id, const std::optional<CoverKey>& key)
{
    // Checked at the pick, since a menu or file dialog may have been open in between. The change
    // goes to everything targets() gives, not just to this face.
    if (!decisions_.count(track_id)) return;
    session_.set_track_cover(targets(track_id), key);
}

void FaceListPanel::set_track_cover_file(int track_id)
{
    // No file chosen must end here: passed on, an empty key would remove the face's present
    // picture.
    if (const std::optional<CoverKey> key = host_.choose_cover_file()) set_track_cover(track_id, key);
}

void FaceListPanel::refresh_all_row_covers()
{
    // The loop walks rows_ itself, so refreshing a cover must not add or remove rows.
    for (const auto& [id, row] : rows_) refresh_row_cover(id, row);
}

QMenu* FaceListPanel::build_shape_all_menu()
{
    // The button is the menu's parent and deletes it with itself.
    auto* menu = new QMenu(shape_all_btn);
    menu->setToolTipsVisible(true);
    for (const ShapeChoice& choice : BLUR_SHAPES()) {
        // The action runs long after this loop, so it keeps its own copy of the key.
        const QString key = choice.key;
        connect(menu->addAction(choice.label), &QAction::triggered, this, [this, key] { apply_shape_to_all(key); });
    }
    menu->addSeparator();
    connect(menu->addAction(_("Same image on every face")), &QAction::triggered, this,
            [this] { clear_all_track_covers(); });
    return menu;
}

void FaceListPanel::apply_shape_to_all(const QString& shape)
{
    // The session takes the shape first, because the refresh at the end draws from the decisions.
    session_.set_shape(decided_ids(), shape);
    Q_EMIT shapeChosenForAll(shape);
    refresh_all_row_covers();
}

void FaceListPanel::clear_all_track_covers()
{
    // Only the pictures are reset, not the shapes: faces with the picture shape are redrawn with
    // the video's picture.
    session_.set_track_cover(decided_ids(), std::nullopt);
    refresh_all_row_covers();
}

} // namespace veilmark::review
