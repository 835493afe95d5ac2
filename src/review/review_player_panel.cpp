// The review page's side panel (the Faces tab, and where the Blur settings and Audio tabs go)
// and its frame: the splitter, the confirm button, the timers, the preview worker and the
// start-up actions.
#include "review/review_player.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/audio_panel.h"
#include "review/audio_stretches.h"
#include "review/clock_player.h"
#include "review/face_thumb_loader.h"
#include "review/look_panel.h"
#include "review/preview_renderer.h"
#include "review/track_timeline.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"

namespace veilmark::review {

void ReviewPlayer::build_faces_tab()
{
    panel_holder_ = new QWidget;
    panel_ = new QVBoxLayout(panel_holder_);
    panel_->setContentsMargins(8, 0, 0, 0);
    panel_->setSpacing(8);
    const std::vector<std::pair<int, int>> order = ordered_ids();

    faces_label = new QLabel;
    faces_label->setContentsMargins(0, 0, 0, 6);
    panel_->addWidget(faces_label);

    panel_tabs = new QTabWidget;
    panel_tabs->setObjectName(QStringLiteral("reviewTabs"));
    panel_tabs->tabBar()->setDrawBase(false);
    panel_tabs->setDocumentMode(true);

    auto* faces_page = new QWidget;
    auto* faces_page_layout = new QVBoxLayout(faces_page);
    faces_page_layout->setContentsMargins(0, 8, 0, 0);
    faces_page_layout->setSpacing(8);

    auto* bulk = new QHBoxLayout;
    bulk->setSpacing(6);
    blur_all_btn = with_icon(new QPushButton(_("Blur all")), QStringLiteral("blur-all"));
    blur_all_btn->setToolTip(tip(_("Blur every face.")));
    blur_none_btn = with_icon(new QPushButton(_("Blur none")), QStringLiteral("blur-none"));
    blur_none_btn->setToolTip(tip(_("Blur no face, then switch on just the ones you need.")));
    shape_all_btn = with_icon(new QPushButton(_("Cover")), QStringLiteral("cover"));
    shape_all_btn->setToolTip(tip(_("Cover every face the same way, then change the exceptions.")));
    connect(blur_all_btn, &QPushButton::clicked, this, [this] { set_all_enabled(true); });
    connect(blur_none_btn, &QPushButton::clicked, this, [this] { set_all_enabled(false); });
    if (QMenu* menu = build_shape_all_menu()) shape_all_btn->setMenu(menu);
    for (QPushButton* b : {blur_all_btn, blur_none_btn, shape_all_btn}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bulk->addWidget(b);
    }
    bulk->addStretch(1);
    faces_page_layout->addLayout(bulk);

    auto* filter_row = new QHBoxLayout;
    filter_row->setSpacing(6);
    filter_row->addWidget(new QLabel(_("Show")));
    list_filter = new QComboBox;
    list_filter->setToolTip(tip(_("Which faces the list shows. It only changes what you see - nothing is switched on "
                                  "or off, and the export is the same whichever you pick.")));
    connect(list_filter, &QComboBox::currentIndexChanged, this, [this] { apply_row_filter(); });
    filter_row->addWidget(list_filter);
    filter_row->addStretch(1);
    join_btn = new QPushButton(_("Join\u2026"));
    join_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    join_btn->setToolTip(tip(_("The same person split into several rows? Ctrl+click them and press Join. Or click "
                               "one row and press Join to see which faces it could be.")));
    connect(join_btn, &QPushButton::clicked, this, &ReviewPlayer::on_join_clicked);
    if (is_still_) join_btn->hide();
    join_btn->setFixedHeight(list_filter->sizeHint().height());
    filter_row->addWidget(join_btn);
    separate_btn = new QPushButton(_("Separate"));
    separate_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    separate_btn->setToolTip(tip(_("Split the selected joined face back into the pieces it was joined from.")));
    connect(separate_btn, &QPushButton::clicked, this, &ReviewPlayer::separate_selected);
    separate_btn->setEnabled(false);
    if (is_still_) separate_btn->hide();
    separate_btn->setFixedHeight(list_filter->sizeHint().height());
    filter_row->addWidget(separate_btn);
    faces_page_layout->addLayout(filter_row);
    sync_filter_items(false);

    auto* rows_holder = new QWidget;
    rows_layout_ = new QVBoxLayout(rows_holder);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(6);
    rows_layout_->addStretch(1);
    pending_rows_ = order;
    total_faces_ = int(order.size());
    row_timer_ = new QTimer(this);
    connect(row_timer_, &QTimer::timeout, this, &ReviewPlayer::build_row_batch);
    rows_scroll = new QScrollArea;
    rows_scroll->setWidget(rows_holder);
    rows_scroll->setWidgetResizable(true);
    rows_scroll->setFrameShape(QFrame::NoFrame);
    rows_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_scroll->setMinimumHeight(120);
    faces_page_layout->addWidget(rows_scroll, 1);
    panel_tabs->addTab(faces_page, _("Faces"));
}

void ReviewPlayer::build_blur_tab(int init_strength)
{
    LookPanel::Host host;
    host.redraw = [this] { redraw(); };
    host.set_margin = [this](const QString& shape, double margin) {
        const auto kept = std::find_if(margin_values_.begin(), margin_values_.end(),
                                       [&](const std::pair<QString, double>& m) { return m.first == shape; });
        if (kept != margin_values_.end())
            kept->second = margin;
        else
            margin_values_.emplace_back(shape, margin);
    };
    host.cover = [this] { return cover_; };
    host.set_cover = [this](const CoverKey& key) {
        cover_ = key;
        refresh_all_row_covers();
        redraw();
    };
    host.choose_cover_file = [this] { return choose_cover_file(); };
    look_ = new LookPanel(settings_, init_strength, margin_values_, std::move(host), this);
    cover_ = look_->select_cover(cover_);
    blur_slider = look_->blur_slider;
    blur_strength_label = look_->blur_strength_label;
    margin_sliders = look_->margin_sliders;
    cover_combo = look_->cover_combo;
    panel_tabs->addTab(look_, _("Blur settings"));
}

void ReviewPlayer::build_audio_tab(std::vector<AudioStretch> mute, std::vector<AudioStretch> voice)
{
    AudioPanel::Host host;
    host.page = this;
    host.frame = [this] { return frame_idx_; };
    host.seek = [this](int idx) { seek(idx); };
    host.timecode = [this](int idx) { return timecode(idx); };
    host.pause = [this] {
        if (playing_) toggle_play();
    };
    host.clock = [this] { return clock_player_; };
    host.ranges_changed = [this](const AudioStretches& stretches) {
        if (range_hint) range_hint->setText(review::range_hint(int(stretches.mute().size() + stretches.voice().size())));
        if (timeline) {
            timeline->set_mute_ranges(stretches.mute());
            timeline->set_voice_ranges(stretches.voice());
        }
    };
    audio_ = new AudioPanel(settings_, input_path, analysis, std::move(mute), std::move(voice), std::move(host), this);
    audio_page = audio_;
    source_audio_label = audio_->source_audio_label;
    play_audio_check = audio_->play_audio_check;
    voice_warning = audio_->voice_warning;
    listen_btn = audio_->listen_btn;
    range_list_title = audio_->range_list_title;
    whole_track_btn = audio_->whole_track_btn;
    range_empty = audio_->range_empty;
    range_list = audio_->range_list;
    connect(play_audio_check, &QCheckBox::toggled, this, &ReviewPlayer::on_play_audio_toggled);
    if (is_still_)
        audio_->hide(); // built, never shown
    else
        panel_tabs->addTab(audio_, _("Audio"));
}

void ReviewPlayer::build_page_frame(const QString& confirm_label, const RendererMaker& make_renderer)
{
    if (is_still_) {
        for (QWidget* w : {transport_box, static_cast<QWidget*>(timeline), static_cast<QWidget*>(mute_btn),
                           static_cast<QWidget*>(voice_range_btn), static_cast<QWidget*>(range_hint),
                           static_cast<QWidget*>(track_btn)})
            w->hide();
    }
    panel_->addWidget(panel_tabs, 1);
    continue_btn = make_primary(with_icon(new QPushButton(confirm_label), QStringLiteral("confirm")));
    connect(continue_btn, &QPushButton::clicked, this, &ReviewPlayer::on_continue);
    panel_->addWidget(continue_btn);
    panel_holder_->setMinimumWidth(390);
    left_holder_->setMinimumWidth(260);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(left_holder_);
    splitter->addWidget(panel_holder_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({550, 390});
    outer_->addWidget(splitter);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ReviewPlayer::advance);
    const QString source = analysis->video_path(input_path);
    renderer_ = make_renderer ? make_renderer(source, *analysis) : std::make_unique<PreviewRenderer>(source, *analysis);
    connect(renderer_.get(), &PreviewRenderer::ready, this, &ReviewPlayer::on_preview_ready, Qt::QueuedConnection);
    resmooth();
    show_frame(0);
    refresh_timeline();

    play_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(play_shortcut_, &QShortcut::activated, this, &ReviewPlayer::toggle_play);
    cancel_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel_shortcut_, &QShortcut::activated, this, &ReviewPlayer::cancel_draw_mode);
    delete_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(delete_shortcut_, &QShortcut::activated, this, &ReviewPlayer::delete_selected_boxes);
    undo_shortcut_ = new QShortcut(QKeySequence::Undo, this);
    connect(undo_shortcut_, &QShortcut::activated, this, &ReviewPlayer::undo_delete);

    build_row_batch();
    if (!pending_rows_.empty()) row_timer_->start(0);

    if (!thumbnails_ready) {
        std::vector<int> ids;
        for (const auto& [id, seen] : first_seen_) ids.push_back(id);
        thumb_loader_->start(missing_pictures(ids, thumbnails, first_seen_, picture_at_));
    }
}

} // namespace veilmark::review
