/*
 * Builds the sliders for blur strength and per-shape margins and the list of default pictures, and
 * carries changes made on them to the rest of the review. The constructor reads strength and
 * margins from the session once; after that values flow outwards, each handler writing first to
 * the preferences and then to the session. The picture list starts on its first entry, since the
 * constructor does not read the session's cover; select_cover() is what brings the list to a given
 * key.
 */
#include "review/look_panel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "core/i18n.h"
#include "core/pymath.h"
#include "render/stickers.h"
#include "review/cover_pictures.h"
#include "review/review_session.h"
#include "ui/common.h"
#include "ui/wheel_guard.h"

namespace veilmark::review {

namespace {

// Gives the labels one fixed width: the widest size hint, measured on `sample` when given.
void equalize_label_widths(const std::vector<QLabel*>& labels, const QString& sample = QString())
{
    if (labels.empty()) return;
    std::vector<QString> was;
    if (!sample.isNull())
        for (QLabel* l : labels) {
            // The sample stands in for the real text only while the width is measured, so the
            // width does not depend on the values shown at the moment. The old texts are kept by
            // index and put back below.
            was.push_back(l->text());
            l->setText(sample);
        }
    int width = 0;
    for (QLabel* l : labels) width = std::max(width, l->sizeHint().width());
    if (!sample.isNull())
        for (std::size_t i = 0; i < labels.size(); ++i) labels[i]->setText(was[i]);
    // A fixed width keeps the sliders of all rows aligned and stops a row from shifting when its
    // value text changes.
    for (QLabel* l : labels) l->setFixedWidth(width);
}

// Two decimals, an exact half going to the even neighbour (as the slider's position does).
QString two_decimals(double v) { return QString::number(pymath::round_half_even(v * 100) / 100, 'f', 2); }

} // namespace

LookPanel::LookPanel(ReviewPreferences& preferences, ReviewSession& session, Host host, QWidget* parent)
    : QWidget(parent), preferences_(preferences), session_(session), host_(std::move(host))
{
    const int strength = session_.blur_strength();
    const ShapeMargins margins = session_.margins();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    const QString strength_tip = tip(_("How strong the blur is."));
    auto* strength_row = new QHBoxLayout;
    auto* strength_title = new QLabel(_("Intensity"));
    strength_title->setToolTip(strength_tip);
    blur_strength_label = new QLabel(QString::number(strength));
    strength_row->addWidget(strength_title);
    strength_row->addStretch(1);
    strength_row->addWidget(blur_strength_label);
    layout->addLayout(strength_row);

    blur_slider = new QSlider(Qt::Horizontal);
    // The range has to be set before the value: a new slider runs from 0 to 99 and would cut a
    // strength of 150 down to 99.
    blur_slider->setRange(3, 201);
    blur_slider->setMinimumHeight(24);
    blur_slider->setValue(strength);
    blur_slider->setToolTip(strength_tip);
    WheelGuard::guard(blur_slider);
    // Connected after setValue(), so that showing the session's strength does not write it back as
    // a change.
    connect(blur_slider, &QSlider::valueChanged, this, &LookPanel::on_strength_changed);
    layout->addWidget(blur_slider);

    const QString margin_tip = tip(_("Extra blur around each face, set separately for each cover type. Raise it if "
                                     "hair or ears still show."));
    auto* margin_title = new QLabel(_("Box margin"));
    margin_title->setToolTip(margin_tip);
    layout->addWidget(margin_title);

    // Looks a shape up in the session's margins; a shape without an entry gets 0.2, which puts its
    // slider at 20.
    const auto margin_of = [&](const QString& shape) {
        for (const auto& [s, v] : margins)
            if (s == shape) return v;
        return 0.2;
    };
    std::vector<QLabel*> name_labels;
    std::vector<QLabel*> value_labels;
    for (const ShapeChoice& choice : BLUR_SHAPES()) {
        const QString shape = choice.key;
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(choice.label);
        name->setToolTip(margin_tip);
        name_labels.push_back(name);
        row->addWidget(name);
        auto* slider = new QSlider(Qt::Horizontal);
        // The slider works in whole percent of the margin: 35 stands for 0.35.
        slider->setRange(0, 100);
        slider->setMinimumHeight(24);
        slider->setMinimumWidth(60);
        slider->setPageStep(5);
        // Rounded, not truncated: 0.29 * 100 is slightly below 29 in floating point, and a bare
        // int() would give 28.
        slider->setValue(int(pymath::round_int(margin_of(shape) * 100)));
        slider->setToolTip(margin_tip);
        WheelGuard::guard(slider);
        row->addWidget(slider, 1);
        auto* value = new QLabel(two_decimals(margin_of(shape)));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value_labels.push_back(value);
        row->addWidget(value);
        // The shape is captured by value because the handler outlives this loop. The connection
        // comes after setValue(), so the starting margin is not reported as a change.
        connect(slider, &QSlider::valueChanged, this, [this, shape](int v) { on_margin_changed(shape, v); });
        margin_sliders[shape] = slider;
        margin_labels_[shape] = value;
        margin_names_[shape] = name;
        layout->addLayout(row);
    }
    equalize_label_widths(name_labels);
    equalize_label_widths(value_labels, QStringLiteral("0.00"));

    auto* cover_row = new QHBoxLayout;
    auto* cover_title = new QLabel(_("Default image"));
    const QString cover_tip = tip(_("The picture on faces set to Emoji. To change just one, click its thumbnail."));
    cover_title->setToolTip(cover_tip);
    cover_row->addWidget(cover_title);
    cover_row->addStretch(1);
    cover_combo = new QComboBox;
    cover_combo->setToolTip(cover_tip);
    cover_combo->setIconSize(QSize(20, 20));
    cover_combo->setMaximumWidth(150);
    WheelGuard::guard(cover_combo);
    // The list is filled before its signal is connected: the first item added to an empty combo
    // box becomes the current one, and that would otherwise be stored as a choice. Each entry
    // carries its key as item data, which select_cover() searches.
    for (const stickers::BuiltinCover& c : stickers::BUILTIN_COVERS)
        cover_combo->addItem(CoverPictures::icon(c.key), _(c.label), c.key);
    cover_combo->addItem(_("Custom image\u2026"), CUSTOM_COVER);
    // select_cover() moves the list without this answering.
    connect(cover_combo, &QComboBox::currentIndexChanged, this, &LookPanel::on_cover_changed);
    cover_row->addWidget(cover_combo);
    layout->addLayout(cover_row);
    layout->addStretch(1);
}

// ---- Intensity and margins ----------------------------------------------------------------------

void LookPanel::on_strength_changed(int value)
{
    blur_strength_label->setText(QString::number(value));
    preferences_.set_blur_strength(value);
    session_.set_blur_strength(value);
}

void LookPanel::on_margin_changed(const QString& shape, int value)
{
    // The inverse of the constructor's scaling: 35 becomes 0.35. Whole percents fit two decimals
    // exactly, so the label needs no extra rounding.
    const double margin = value / 100.0;
    if (const auto label = margin_labels_.find(shape); label != margin_labels_.end())
        label->second->setText(QString::number(margin, 'f', 2));
    preferences_.set_margin(shape, margin);
    session_.set_margin(shape, margin);
}

// ---- The default picture ------------------------------------------------------------------------

CoverKey LookPanel::select_cover(const CoverKey& key)
{
    CoverKey shown = key;
    int idx = cover_combo->findData(key);
    // A key that is not in the list, not empty and without the "emoji:" prefix is taken for a
    // picture file's path. Its entry shows the bare file name but holds the full path, so the same
    // file is found by findData() next time and not added twice.
    if (idx < 0 && !key.isEmpty() && !key.startsWith(QLatin1String("emoji:"))) {
        idx = cover_combo->count() - 1;
        cover_combo->insertItem(idx, CoverPictures::icon(key), QFileInfo(key).fileName(), key);
    }
    // Reached by an empty key or an emoji key the list does not have. The caller learns from the
    // returned key that another picture is shown.
    if (idx < 0) {
        idx = 0;
        shown = cover_combo->itemData(0).toString();
    }
    // Keeps setCurrentIndex() from being taken for a user's choice. The previous blocking state is
    // restored, not simply switched off, in case the caller had blocked signals itself.
    const bool blocked = cover_combo->blockSignals(true);
    cover_combo->setCurrentIndex(idx);
    cover_combo->blockSignals(blocked);
    return shown;
}

void LookPanel::on_cover_changed(int index)
{
    (void)index;
    CoverKey key = cover_combo->currentData().toString();
    if (key == CUSTOM_COVER) {
        const std::optional<CoverKey> chosen = host_.choose_cover_file();
        if (!chosen) {
            // Nothing was chosen: the list goes back to the session's cover, and neither the
            // preferences nor the session are written.
            select_cover(session_.cover());
            return;
        }
        key = *chosen;
        select_cover(key);
    }
    preferences_.set_cover(key);
    session_.set_cover(key);
}

} // namespace veilmark::review
