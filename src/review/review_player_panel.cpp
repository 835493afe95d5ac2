// The review page's side panel (the Faces tab, and where the Blur settings and Audio tabs go)
// and its frame: the splitter, the confirm button, the timers, the preview worker and the
// start-up actions.
#include "review/review_player.h"
#include "review/review_session.h"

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
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/audio_panel.h"
#include "review/audio_stretches.h"
#include "review/bare_files.h"
#include "review/face_thumb_loader.h"
#include "review/look_panel.h"
#include "review/review_playback.h"
#include "review/track_timeline.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

// Starts the side panel and has to run before the other tab builders, because it creates both
// panel_, the column they end up in, and panel_tabs, the tab widget they add to. The faces label
// goes into the column here and the tabs only in build_page_frame, which is what puts the label
// above the tab bar.
void ReviewPlayer::build_faces_tab()
{
    // Made without a parent: the splitter takes it over in build_page_frame.
    panel_holder_ = new QWidget;
    panel_ = new QVBoxLayout(panel_holder_);
    panel_->setContentsMargins(8, 0, 0, 0);
    panel_->setSpacing(8);

    faces_ = new FaceListPanel(*session_, face_list_host());
    connect_face_list();
    panel_->addWidget(faces_->faces_label);

    panel_tabs = new QTabWidget;
    panel_tabs->setObjectName(QStringLiteral("reviewTabs"));
    panel_tabs->tabBar()->setDrawBase(false);
    panel_tabs->setDocumentMode(true);
    panel_tabs->addTab(faces_, _("Faces"));
}

// Needs faces_, playback_ and panel_tabs to exist already, since it connects to the first two and
// adds its tab to the third.
void ReviewPlayer::build_blur_tab()
{
    LookPanel::Host host;
    host.choose_cover_file = [this] { return choose_cover_file(); };
    look_ = new LookPanel(preferences_, *session_, std::move(host), this);
    // The look is what the tab shows: an intensity outside the slider's range, or a picture the
    // list can't show, is taken as the tab has it.
    session_->set_blur_strength(look_->blur_slider->value());
    // select_cover returns the cover the list really ended up on, and the session is given that
    // one, so the tab and the rendered picture start from the same choice.
    session_->set_cover(look_->select_cover(session_->cover()));
    // Connected after the two writes above, so bringing the session in line with the tab doesn't
    // set off a row refresh or a redraw through these connections while the page is still being
    // built.
    connect(session_, &ReviewSession::coverChanged, faces_, &FaceListPanel::refresh_all_row_covers);
    connect(session_, &ReviewSession::lookChanged, playback_, &PlaybackController::redraw);
    panel_tabs->addTab(look_, _("Blur settings"));
}

// Takes over the stretches a file was reopened with. The panel is built for a still as well,
// because get_state() reads its stretches without checking for a missing panel.
void ReviewPlayer::build_audio_tab(std::vector<AudioStretch> mute, std::vector<AudioStretch> voice)
{
    AudioPanel::Host host;
    host.page = this;
    // These callbacks look playback_ up when they are called and capture the page, so they are
    // valid only as long as the page lives.
    host.frame = [this] { return playback_->frame(); };
    host.seek = [this](int idx) { playback_->seek(idx); };
    host.timecode = [this](int idx) { return timecode(idx, session_->clock()); };
    host.pause = [this] {
        playback_->pause();
    };
    host.clock = [this] { return playback_->clock_player(); };
    // Keeps the viewer in step with the stretches: the hint counts both kinds together, so two
    // muted and one disguised stretch are announced as 3, while the strip gets each kind on its
    // own lane.
    host.ranges_changed = [this](const AudioStretches& stretches) {
        viewer_->range_hint->setText(review::range_hint(int(stretches.mute().size() + stretches.voice().size())));
        viewer_->timeline->set_mute_ranges(stretches.mute());
        viewer_->timeline->set_voice_ranges(stretches.voice());
    };
    // The sound may be read while a follow pass is open. Passing the tracking state keeps the two
    // buttons disabled in that case.
    host.sound_read = [this] { sync_sound_buttons(!is_tracking()); };
    audio_ = new AudioPanel(preferences_, input_path, analysis, session_->clock(), std::move(mute), std::move(voice),
                            std::move(host), this);
    connect(audio_->play_audio_check, &QCheckBox::toggled, this, [this](bool on) {
        preferences_.set_play_audio(on);
        playback_->on_play_audio_toggled(on);
    });
    // As a child of the page that sits in no tab, the panel would appear on top of the page when
    // the page is shown, unless it is hidden explicitly.
    if (is_still_)
        audio_->hide(); // built, never shown
    else
        panel_tabs->addTab(audio_, _("Audio"));
}

// Builds the warning line between the tabs and the confirm button. It only lays it out: whether it
// is seen is decided by sync_bare_note(), from the analysis and the decisions.
void ReviewPlayer::build_bare_banner()
{
    bare_banner = new QFrame;
    bare_banner->setObjectName(QStringLiteral("bareBanner"));
    const StatusColors colors = status_colors(ToastLevel::Warning);
    // The rules are tied to the object name, so the border and background stay on this frame and
    // are not inherited by the label inside it. Renaming the object would drop the styling.
    bare_banner->setStyleSheet(QStringLiteral("QFrame#bareBanner { background: ") + colors.background +
                               QStringLiteral("; border: 1px solid ") + colors.text +
                               QStringLiteral("; border-radius: 8px; } QFrame#bareBanner QLabel { color: ") +
                               colors.text + QStringLiteral("; background: transparent; }"));
    auto* layout = new QHBoxLayout(bare_banner);
    layout->setContentsMargins(10, 8, 10, 8);
    bare_note = new WrapLabel(bare_notice(is_still_));
    bare_note->setTextFormat(Qt::PlainText);
    layout->addWidget(bare_note, 1);
    // Hidden until build_page_frame calls sync_bare_note().
    bare_banner->hide();
    panel_->addWidget(bare_banner);
}

// The last building step: it needs the viewer, the tabs and the playback in place. It completes
// the panel from top to bottom, joins it to the viewer, then starts the preview and the rows. Work
// that draws or loads comes after the layout.
void ReviewPlayer::build_page_frame(const QString& confirm_label, const RendererMaker& make_renderer)
{
    if (is_still_) viewer_->hide_video_controls();
    panel_->addWidget(panel_tabs, 1);
    build_bare_banner();
    continue_btn = make_primary(with_icon(new QPushButton(confirm_label), QStringLiteral("confirm")));
    connect(continue_btn, &QPushButton::clicked, this, &ReviewPlayer::on_continue);
    panel_->addWidget(continue_btn);
    panel_holder_->setMinimumWidth(390);
    viewer_->setMinimumWidth(260);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(viewer_);
    splitter->addWidget(panel_holder_);
    // Extra width goes to the viewer, while the panel keeps its own. With collapsing turned off,
    // neither side can be dragged below its minimum, 260 for the viewer and 390 for the panel.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({550, 390});
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    outer->addWidget(splitter);

    // The preview is started before the first frame is asked for, and the boxes are smoothed
    // before it is drawn, the same order as after a join or a follow pass.
    playback_->start(make_renderer);
    session_->smooth_picture_boxes();
    playback_->show_frame(0);
    // Called by hand once, because the connection below reports only later edits.
    viewer_->refresh_timeline();
    // The strip follows every edit of the tracks made through the session.
    connect(session_, &ReviewSession::tracksChanged, viewer_, &ViewerColumn::refresh_timeline);

    // A QShortcut answers in the whole window by default, so these keys don't need the focus to be
    // on the page itself.
    play_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(play_shortcut_, &QShortcut::activated, playback_, &PlaybackController::toggle_play);
    cancel_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel_shortcut_, &QShortcut::activated, this, &ReviewPlayer::cancel_draw_mode);
    delete_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(delete_shortcut_, &QShortcut::activated, this, &ReviewPlayer::delete_selected_boxes);
    undo_shortcut_ = new QShortcut(QKeySequence::Undo, this);
    connect(undo_shortcut_, &QShortcut::activated, this, &ReviewPlayer::undo_delete);

    // The line follows every drawing, removal and switch of a box.
    connect(session_, &ReviewSession::tracksChanged, this, &ReviewPlayer::sync_bare_note);
    // Both signals are needed: left_bare() looks at the analysis and at the decisions, and either
    // can change alone. The direct call after them sets the state the page opens with.
    connect(session_, &ReviewSession::decisionsChanged, this, &ReviewPlayer::sync_bare_note);
    sync_bare_note();

    // The rows built ask for their pictures, loaded from here on: those in view first, the
    // others as they come into it.
    faces_->start_building();
    load_wanted_thumbnails();
}

} // namespace veilmark::review
