// The review page's side panel (the Faces, Blur settings and Audio tabs) and its frame: the
// splitter, the confirm button, the timers, the preview worker and the start-up actions.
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
#include <thread>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "platform/thread_name.h"
#include "render/stickers.h"
#include "review/clock_player.h"
#include "review/face_thumb_loader.h"
#include "review/preview_renderer.h"
#include "review/track_timeline.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

namespace {

// Gives the labels one fixed width: the widest size hint, measured on `sample` when given.
void equalize_label_widths(const std::vector<QLabel*>& labels, const QString& sample = QString())
{
    if (labels.empty()) return;
    std::vector<QString> was;
    if (!sample.isNull())
        for (QLabel* l : labels) {
            was.push_back(l->text());
            l->setText(sample);
        }
    int width = 0;
    for (QLabel* l : labels) width = std::max(width, l->sizeHint().width());
    if (!sample.isNull())
        for (std::size_t i = 0; i < labels.size(); ++i) labels[i]->setText(was[i]);
    for (QLabel* l : labels) l->setFixedWidth(width);
}

// Two decimals, an exact half going to the even neighbour (as the slider's position does).
QString two_decimals(double v) { return QString::number(pymath::round_half_even(v * 100) / 100, 'f', 2); }

} // namespace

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
    auto* blur_page = new QWidget;
    auto* settings = new QVBoxLayout(blur_page);
    settings->setContentsMargins(0, 8, 0, 0);
    settings->setSpacing(6);

    const QString strength_tip = tip(_("How strong the blur is."));
    auto* strength_row = new QHBoxLayout;
    auto* strength_title = new QLabel(_("Intensity"));
    strength_title->setToolTip(strength_tip);
    blur_strength_label = new QLabel(QString::number(init_strength));
    strength_row->addWidget(strength_title);
    strength_row->addStretch(1);
    strength_row->addWidget(blur_strength_label);
    settings->addLayout(strength_row);

    blur_slider = new QSlider(Qt::Horizontal);
    blur_slider->setRange(3, 201);
    blur_slider->setMinimumHeight(24);
    blur_slider->setValue(init_strength);
    blur_slider->setToolTip(strength_tip);
    connect(blur_slider, &QSlider::valueChanged, this, &ReviewPlayer::on_strength_changed);
    settings->addWidget(blur_slider);

    const QString margin_tip = tip(_("Extra blur around each face, set separately for each cover type. Raise it if "
                                     "hair or ears still show."));
    auto* margin_title = new QLabel(_("Box margin"));
    margin_title->setToolTip(margin_tip);
    settings->addWidget(margin_title);

    const ShapeMargins init_margins = margin_values_;
    const auto margin_of = [&](const QString& shape) {
        for (const auto& [s, v] : init_margins)
            if (s == shape) return v;
        return 0.2;
    };
    margin_sliders.clear();
    margin_labels_.clear();
    margin_names_.clear();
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
        slider->setRange(0, 100);
        slider->setMinimumHeight(24);
        slider->setMinimumWidth(60);
        slider->setPageStep(5);
        slider->setValue(int(pymath::round_int(margin_of(shape) * 100)));
        slider->setToolTip(margin_tip);
        row->addWidget(slider, 1);
        auto* value = new QLabel(two_decimals(margin_of(shape)));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value_labels.push_back(value);
        row->addWidget(value);
        connect(slider, &QSlider::valueChanged, this, [this, shape](int v) { on_margin_changed(shape, v); });
        margin_sliders[shape] = slider;
        margin_labels_[shape] = value;
        margin_names_[shape] = name;
        settings->addLayout(row);
    }
    equalize_label_widths(name_labels);
    equalize_label_widths(value_labels, QStringLiteral("0.00"));

    auto* cover_row = new QHBoxLayout;
    auto* cover_title = new QLabel(_("Default image"));
    const QString cover_tip = tip(_("The picture on faces set to Emoji. To change just one, click its thumbnail."));
    cover_title->setToolTip(cover_tip);
    cover_row->addWidget(cover_title);
    cover_row->addStretch(1);
    cover_pixmaps_.clear();
    cover_combo = new QComboBox;
    cover_combo->setToolTip(cover_tip);
    cover_combo->setIconSize(QSize(20, 20));
    cover_combo->setMaximumWidth(150);
    for (const stickers::BuiltinCover& c : stickers::BUILTIN_COVERS)
        cover_combo->addItem(cover_icon(c.key), _(c.label), c.key);
    cover_combo->addItem(_("Custom image\u2026"), CUSTOM_COVER);
    select_cover(cover_);
    connect(cover_combo, &QComboBox::currentIndexChanged, this, &ReviewPlayer::on_cover_changed);
    cover_row->addWidget(cover_combo);
    settings->addLayout(cover_row);
    settings->addStretch(1);
    panel_tabs->addTab(blur_page, _("Blur settings"));
}

void ReviewPlayer::build_audio_tab(const SourceAudioReader& read)
{
    audio_page = new QWidget;
    auto* audio = new QVBoxLayout(audio_page);
    audio->setContentsMargins(0, 8, 0, 0);
    audio->setSpacing(6);
    source_audio_.reset();
    audio_track_ = 0;
    audio_tracks_ = 0;

    source_audio_label = new WrapLabel(_("Checking the sound\u2026"));
    source_audio_label->setEnabled(false);
    audio->addWidget(source_audio_label);

    play_audio_check = new Switch(_("Play the sound while the video plays"));
    play_audio_check->setToolTip(tip(_("Hear the video while it plays, in time with the picture. The picture skips "
                                       "frames to keep up. Off during fast playback.")));
    play_audio_check->setChecked(read_setting(settings_, QStringLiteral("review/play_audio")).toBool());
    connect(play_audio_check, &QCheckBox::toggled, this, &ReviewPlayer::on_play_audio_toggled);
    audio->addWidget(play_audio_check);

    auto* warning_row = new QHBoxLayout;
    voice_warning = new QLabel;
    voice_warning->setWordWrap(true);
    voice_warning->setEnabled(false);
    warning_row->addWidget(voice_warning, 1);
    listen_btn = with_icon(new QPushButton(_("Listen")), QStringLiteral("listen"));
    listen_btn->setToolTip(tip(fill(ngettext("Hear {seconds} second from here, as it will sound in the video.",
                                             "Hear {seconds} seconds from here, as they will sound in the video.",
                                             int(LISTEN_SECONDS)),
                                    {{"seconds", int(LISTEN_SECONDS)}})));
    connect(listen_btn, &QPushButton::clicked, this, &ReviewPlayer::on_listen);
    if (!audio_available()) {
        listen_btn->hide();
        play_audio_check->hide();
    }
    warning_row->addWidget(listen_btn);
    audio->addLayout(warning_row);

    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(6);
    range_list_title = new QLabel(_("Audio stretches"));
    range_list_title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    title_row->addWidget(range_list_title);
    title_row->addStretch(1);
    whole_track_btn = with_icon(new QPushButton(_("Whole track")), QStringLiteral("disguise"));
    whole_track_btn->setToolTip(
        tip(_("Disguise the voice for the whole video, as one stretch you can still shorten or remove.")));
    connect(whole_track_btn, &QPushButton::clicked, this, &ReviewPlayer::on_whole_track);
    title_row->addWidget(whole_track_btn);
    audio->addLayout(title_row);

    range_empty = new QLabel(_("Nothing marked. The whole track is exported as it is."));
    range_empty->setWordWrap(true);
    range_empty->setEnabled(false);
    audio->addWidget(range_empty);

    range_list = new QWidget;
    range_rows_ = new QVBoxLayout(range_list);
    range_rows_->setContentsMargins(0, 0, 0, 0);
    range_rows_->setSpacing(4);
    auto* range_scroll = new QScrollArea;
    range_scroll->setWidget(range_list);
    range_scroll->setWidgetResizable(true);
    range_scroll->setFrameShape(QFrame::NoFrame);
    range_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    audio->addWidget(range_scroll, 1);

    update_voice_warning();
    refresh_ranges();

    if (!is_still_) {
        panel_tabs->addTab(audio_page, _("Audio"));
        // The probe may answer long after the page is gone: it reports through a relay it
        // co-owns, and only a page that still exists is connected to it.
        source_audio_relay_ = make_source_audio_relay();
        connect(source_audio_relay_.get(), &SourceAudioRelay::read, this, &ReviewPlayer::sourceAudioRead,
                Qt::QueuedConnection);
        if (read) {
            std::thread([read, path = input_path, relay = source_audio_relay_]() mutable {
                platform::set_current_thread_name("source-audio");
                try {
                    const SourceAudio found = read(path);
                    Q_EMIT relay->read(found);
                } catch (const std::exception& e) {
                    log::get("review_player").error("reading the source's sound failed: {}", e.what());
                } catch (...) {
                }
                relay.reset();
            }).detach();
        }
    }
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
