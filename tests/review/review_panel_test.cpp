/*
 * Builds whole review pages and checks what a user would meet: tabs, texts, starting values,
 * sizes, the Space key and screenshots. Tests either use Page, which wraps a ReviewPlayer around a
 * made-up clip, or build ReviewPlayer directly when a real media file or their own services are
 * needed. ReviewPlayerProbe and BoxesProbe reach state that the widgets don't expose. Settings,
 * the audio backend and the dark theme are shared by the whole process, so a test sets them before
 * it builds its page. Rendering and audio probing finish later, so checks on their results first
 * wait or run the event loop.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>

#include "core/event.h"
#include "review/audio_panel.h"
#include "review/audio_range_row.h"
#include "review/boxes_probe.h"
#include "review/clock_player.h"
#include "review/look_panel.h"
#include "review/review_page_fixture.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_videos.h"
#include "support/wheel.h"
#include "ui/common.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using test::clip;
using test::Page;
using P = ReviewPlayerProbe;
using B = BoxesProbe;

// Titles come back in index order, so comparing the list checks the order and number of tabs as
// well as their names.
QStringList tab_titles(const ReviewPlayer& page)
{
    QStringList titles;
    for (int i = 0; i < page.panel_tabs->count(); ++i) titles << page.panel_tabs->tabText(i);
    return titles;
}

TEST(ReviewPanel, TabsForAVideoAndForAStill)
{
    // The probe may run on a worker thread while the test reads the count, hence the atomic. One
    // counter serves both pages below.
    std::atomic<int> probes{0};
    const auto counting = [&probes](const QString&) {
        ++probes;
        return SourceAudio{};
    };
    {
        Page video(clip(100), false, std::nullopt, counting);
        EXPECT_EQ(tab_titles(*video), (QStringList{"Faces", "Blur settings", "Audio"}));
        // isHidden() reports a widget's own hidden state, so it gives an answer even for a page
        // that was never shown or a tab that isn't current. isVisible() would be false there
        // whatever the page had decided.
        for (QWidget* w : std::initializer_list<QWidget*>{video->viewer()->transport_box, video->viewer()->timeline,
                                                          video->viewer()->mute_btn, video->viewer()->voice_range_btn,
                                                          video->viewer()->range_hint, video->viewer()->track_btn,
                                                          video->faces()->join_btn, video->faces()->separate_btn})
            EXPECT_FALSE(w->isHidden());
    }
    // One frame at 0 frames per second is how a still is described throughout these tests.
    Page still(clip(1, 0.0), false, std::nullopt, counting);
    EXPECT_EQ(tab_titles(*still), (QStringList{"Faces", "Blur settings"}));
    for (QWidget* w : std::initializer_list<QWidget*>{still->viewer()->transport_box, still->viewer()->timeline,
                                                      still->viewer()->mute_btn, still->viewer()->voice_range_btn,
                                                      still->viewer()->range_hint, still->viewer()->track_btn,
                                                      still->faces()->join_btn, still->faces()->separate_btn})
        EXPECT_TRUE(w->isHidden());
    // Faces can still be added by hand on a still, so this button stays while the ones for time
    // and tracks go.
    EXPECT_FALSE(still->viewer()->add_face_btn->isHidden());
    EXPECT_TRUE(still->audio_panel()) << "built, never shown";
    // The wait ends at the first probe, which belongs to the video page even though that page is
    // already destroyed. The exact count after it then catches a second probe that the still has
    // made by that time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probes.load() >= 1; }, 5000));
    EXPECT_EQ(probes.load(), 1) << "no probe for a still";
}

TEST(ReviewPanel, FacesTab)
{
    Page page(clip(100));
    // One row per button: the widget, its label, its tooltip before tip() formats it, and the
    // value expected in its iconRole property.
    struct Button { QPushButton* b; const char* text; const char* tooltip; const char* role; };
    for (const Button& c : {
             Button{page->faces()->blur_all_btn, "Blur all", "Blur every face.", "blur-all"},
             Button{page->faces()->blur_none_btn, "Blur none", "Blur no face, then switch on just the ones you need.",
                    "blur-none"},
             Button{page->faces()->shape_all_btn, "Cover", "Cover every face the same way, then change the exceptions.",
                    "cover"},
             Button{page->faces()->join_btn, "Join\u2026",
                    "The same person split into several rows? Ctrl+click them and press Join. Or click one row and "
                    "press Join to see which faces it could be.",
                    ""},
             Button{page->faces()->separate_btn, "Separate",
                    "Split the selected joined face back into the pieces it was joined from.", ""},
         }) {
        // The Join label holds an ellipsis, which takes several bytes in UTF-8. Latin-1 decoding
        // would turn it into several characters, so it is used only for the plain ASCII roles.
        EXPECT_EQ(c.b->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.b->toolTip(), tip(QString::fromUtf8(c.tooltip))) << c.text;
        EXPECT_EQ(c.b->property("iconRole").toString(), QString::fromLatin1(c.role)) << c.text;
    }
    // The real button height is compared with the height the filter asks for, not with a number,
    // so a change of font or style moves both sides together.
    EXPECT_EQ(page->faces()->join_btn->height(), page->faces()->list_filter->sizeHint().height());
    EXPECT_EQ(page->faces()->separate_btn->height(), page->faces()->list_filter->sizeHint().height());
    // The clip has no face: nothing to join yet (FaceListPage.EmptyListHintsAndHoldsTheFaceButtons
    // turns Join on with a drawn box).
    EXPECT_FALSE(page->faces()->join_btn->isEnabled());
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled());
    EXPECT_EQ(page->panel_tabs->objectName(), QStringLiteral("reviewTabs"));
    EXPECT_GE(page->faces()->rows_scroll->minimumHeight(), 120);
}

TEST(ReviewPanel, BlurSettingsStartFromTheFilesLook)
{
    ReviewState state;
    state.blur_strength = 35;
    // Margins are fractions, while the sliders count hundredths. 0.2 becomes 20, and 0.0 and 1.0
    // cover both ends. 0.125 is exactly halfway between 12 and 13 and must give 12 and "0.12", so
    // rounding halves upwards would fail here.
    state.margins = ShapeMargins{{"rect", 0.2}, {"ellipse", 0.125}, {"eyes", 0.0}, {"sticker", 1.0}};
    Page page(clip(100), false, state);
    EXPECT_EQ(page->look_panel()->blur_slider->value(), 35);
    EXPECT_EQ(page->look_panel()->blur_strength_label->text(), QStringLiteral("35"));
    const std::vector<std::pair<const char*, std::pair<int, const char*>>> rows{
        {"rect", {20, "0.20"}}, {"ellipse", {12, "0.12"}}, {"eyes", {0, "0.00"}}, {"sticker", {100, "1.00"}}};
    // A set keeps equal widths once, so a size of 1 at the end means that all four rows agree.
    std::set<int> name_widths;
    std::set<int> value_widths;
    // Each slider with its name and value labels, found by what they show.
    for (const auto& [shape, expected] : rows) {
        // The slider's parent is searched for labels by their text. The four expected values are
        // all different, so the lookup finds the right one even if several rows share a parent.
        QSlider* slider = page->look_panel()->margin_sliders.at(QString::fromLatin1(shape));
        EXPECT_EQ(slider->value(), expected.first) << shape;
        QLabel* value = nullptr;
        QLabel* name = nullptr;
        for (QLabel* l : slider->parentWidget()->findChildren<QLabel*>())
            if (l->text() == QString::fromLatin1(expected.second) && !value) value = l;
        ASSERT_TRUE(value) << shape;
        value_widths.insert(value->width());
        // The visible name is taken from BLUR_SHAPES() by key, so rewording a shape's label
        // doesn't break this test.
        for (const ShapeChoice& c : BLUR_SHAPES())
            if (c.key == QString::fromLatin1(shape))
                for (QLabel* l : slider->parentWidget()->findChildren<QLabel*>())
                    if (l->text() == c.label) name = l;
        // A missing label ends the test here, before its width is read through a null pointer.
        ASSERT_TRUE(name) << shape;
        name_widths.insert(name->width());
    }
    EXPECT_EQ(name_widths.size(), 1u) << "one width for the shape names";
    ASSERT_EQ(value_widths.size(), 1u);
    // The value column must be as wide as a label showing "0.00" asks to be, whatever number it
    // holds, so the slider doesn't shift as digits change.
    QLabel sample(QStringLiteral("0.00"));
    EXPECT_EQ(*value_widths.begin(), sample.sizeHint().width());

    QComboBox* combo = page->look_panel()->cover_combo;
    // Fatal on a mismatch, because the indexes below rely on it: 0 to 5 are emoji covers and 6 is
    // the custom image, which has no icon.
    ASSERT_EQ(combo->count(), 7);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(combo->itemData(i).toString().startsWith(QStringLiteral("emoji:")));
    EXPECT_EQ(combo->itemText(6), QStringLiteral("Custom image\u2026"));
    EXPECT_EQ(combo->itemData(6).toString(), CUSTOM_COVER);
    EXPECT_TRUE(combo->itemIcon(6).isNull());
}

// The Blur tab's controls and a stretch's tone keep their values when the wheel passes over them
// before they have focus.
TEST(ReviewPanel, WheelLeavesTheLookAndTheTonesWithoutFocus)
{
    Page page(clip(1000, 25.0));
    P::set_ranges(*page, {}, {{0, 50, "lower"}});
    B::refresh_ranges(*page);
    // A stretch offers its tone once it is chosen.
    const auto shown_row = [&]() -> AudioRangeRow* {
        for (AudioRangeRow* r : page->audio_panel()->range_list->findChildren<AudioRangeRow*>())
            if (!r->isHidden()) return r;
        return nullptr;
    };
    ASSERT_NE(shown_row(), nullptr);
    QTest::mouseClick(shown_row(), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_NE(shown_row(), nullptr);
    auto* tones = shown_row()->findChild<QComboBox*>();
    ASSERT_NE(tones, nullptr);
    LookPanel& look = *page->look_panel();
    std::vector<std::pair<std::string, QWidget*>> controls{
        {"intensity", look.blur_slider}, {"default image", look.cover_combo}, {"tone", tones}};
    // Sliders are taken from the panel's own map, so a shape added there is covered without a
    // change here.
    for (const auto& [shape, slider] : look.margin_sliders) controls.emplace_back(shape.toStdString(), slider);
    // Anything that isn't a combo box is cast to QSlider unchecked, so a new kind of control in
    // the list needs its own branch here.
    const auto value = [](QWidget* w) {
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
        return static_cast<QSlider*>(w)->value();
    };
    for (const auto& [name, control] : controls) {
        const int was = value(control);
        // Both directions are tried because a control at the end of its range can't move one way.
        // A combo box at index 0, for example, would ignore an upward notch even if it did react
        // to the wheel.
        for (int notches : {1, -1}) {
            veilmark::test::turn_wheel(control, notches);
            EXPECT_EQ(value(control), was) << name << " " << notches;
        }
    }
    // The stored stretch is compared too, so a tone changed in the data but not in the combo box
    // would also be noticed.
    EXPECT_EQ(B::voice(*page), (std::vector<AudioStretch>{{0, 50, "lower"}}));
}

// The Audio tab as it first shows, on a machine with a sound output and on one without.
TEST(ReviewPanel, AudioTabFirstTexts)
{
    const QString no_output = QStringLiteral("No sound output was found, so the sound can't be played here.");
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "with a sound output" : "without a sound output");
        // The destructor puts the real backend back at the end of each pass, also when a failed
        // ASSERT leaves the test early. It is declared before the page, so the page is destroyed
        // first, while the fake backend is still installed.
        struct Restore { ~Restore() { detail::set_audio_backend(qt_audio_backend()); } } restore;
        auto calls = std::make_shared<QStringList>();
        // The backend is installed before the page is built, so the page starts with the chosen
        // answer about a sound output. The factory holds its own reference to the call list.
        detail::set_audio_backend(AudioBackend{[device] { return device; }, [calls](QObject* parent) {
                                                   return std::unique_ptr<ClockPlayer>(
                                                       std::make_unique<FakeClockPlayer>(parent, calls));
                                               }});
        Page page(clip(100), true);
        EXPECT_EQ(audio_available(), device);
        // The test runs no events between building the page and this check, so the label is
        // expected to show its text from before the probe's answer.
        EXPECT_EQ(page->audio_panel()->source_audio_label->text(), QStringLiteral("Checking the sound\u2026"));
        EXPECT_FALSE(page->audio_panel()->source_audio_label->isEnabled());
        EXPECT_EQ(page->audio_panel()->range_list_title->text(), QStringLiteral("Audio stretches"));
        EXPECT_EQ(page->audio_panel()->range_empty->text(),
                  QStringLiteral("Nothing marked. The whole track is exported as it is."));
        EXPECT_TRUE(page->audio_panel()->play_audio_check->isChecked()) << "from review/play_audio";
        EXPECT_EQ(page->audio_panel()->listen_btn->text(), QStringLiteral("Listen"));
        EXPECT_EQ(page->audio_panel()->listen_btn->toolTip(),
                  tip(QStringLiteral("Hear 6 seconds from here, as they will sound in the video.")));
        EXPECT_FALSE(page->audio_panel()->listen_btn->isHidden());
        EXPECT_FALSE(page->audio_panel()->whole_track_btn->isHidden());
        // With no sound device Listen is greyed, the switch that only plays sound is hidden and
        // a greyed note says why; with one, both can be used and the note is gone.
        EXPECT_EQ(page->audio_panel()->listen_btn->isEnabled(), device);
        EXPECT_EQ(page->audio_panel()->play_audio_check->isHidden(), !device);
        // The note is looked up by its text in both passes. With a sound output it must still
        // exist and merely be hidden, so a note that was never created fails the ASSERT.
        WrapLabel* note = nullptr;
        for (WrapLabel* l : page->audio_panel()->findChildren<WrapLabel*>())
            if (l->text() == no_output) note = l;
        ASSERT_TRUE(note);
        EXPECT_EQ(note->isHidden(), device);
        EXPECT_FALSE(note->isEnabled());
    }
}

TEST(ReviewPanel, BuildingWritesOnlyTheMissingMarginKeys)
{
    QSettings settings;
    // allKeys() returns a separate list, so removing keys inside the loop is fine. Clearing them
    // makes the starting set known, whatever earlier tests stored.
    for (const QString& key : settings.allKeys())
        if (key.startsWith(QStringLiteral("review/"))) settings.remove(key);
    // Two values are stored in advance, and they must survive: building the page may add missing
    // keys but not overwrite these.
    settings.setValue(QStringLiteral("review/blur_strength"), 77);
    settings.setValue(QStringLiteral("review/margin_eyes"), 0.4);
    settings.sync();
    QStringList before = settings.allKeys();
    auto log = std::make_shared<test::SourceLog>();
    {
        PageServices services;
        // The renderer gets a fake source of 320 by 240 frames, so the media path given below
        // doesn't have to exist.
        services.make_renderer = [log](const QString& path, const AnalysisResult& a) {
            return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(log, a.frame_count, 320, 240),
                                                     CopyOpener{});
        };
        services.read_source_audio = {};
        // No saved state is passed, so the look has to come from the settings. The slider showing
        // 77 proves that the stored strength was read.
        ReviewPlayer page(QStringLiteral("/media/clip.mp4"), clip(100), std::nullopt, QString(), std::nullopt,
                          nullptr, services);
        EXPECT_EQ(page.look_panel()->blur_slider->value(), 77);
    }
    // Read after the page is destroyed, so keys written while closing count as well as those
    // written while building.
    QStringList after = QSettings().allKeys();
    // margin_eyes isn't added because it was stored above and is already in the list. Both lists
    // are sorted since only their contents matter, not their order.
    before << "review/margin_rect" << "review/margin_ellipse" << "review/margin_sticker";
    before.sort();
    after.sort();
    EXPECT_EQ(after, before);
    EXPECT_DOUBLE_EQ(QSettings().value(QStringLiteral("review/margin_eyes")).toDouble(), 0.4);
    EXPECT_EQ(QSettings().value(QStringLiteral("review/blur_strength")).toInt(), 77);
}

TEST(ReviewPanel, SplitterKeepsThePanelAndGrowsTheViewer)
{
    Page page(clip(100));
    QSplitter* splitter = page->splitter;
    EXPECT_FALSE(splitter->childrenCollapsible());
    EXPECT_EQ(splitter->widget(0)->minimumWidth(), 260);
    EXPECT_EQ(splitter->widget(1)->minimumWidth(), 390);
    // Pane 0 is the viewer and pane 1 the panel, which is the order the size checks below rely on.
    EXPECT_EQ(splitter->widget(0), page->viewer()->canvas->parentWidget());
    page->resize(990, 700); // 550 + 390 + margins and handle
    page->show();
    // The splitter shares out its width during layout, so events have to run after show() and
    // after each resize before sizes() is read.
    QCoreApplication::processEvents();
    const QList<int> sizes = splitter->sizes();
    EXPECT_EQ(sizes.at(1), 390);
    page->resize(1390, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter->sizes().at(1), 390) << "the panel keeps its width";
    // The window grew from 990 to 1390, and all 400 of those pixels must go to the viewer.
    EXPECT_EQ(splitter->sizes().at(0), sizes.at(0) + 400);
}

TEST(ReviewPage, OpensOnFrameZeroAndSpacePlays)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 50, .width = 320, .height = 240}));
    // Sound is switched off before the page is built, since this test really starts playback.
    QSettings().setValue(QStringLiteral("review/play_audio"), false);
    auto analysis = std::make_shared<AnalysisResult>(25.0, 320, 240, 50, FrameTracks(50), std::set<int>{});
    ReviewPlayer page(path, analysis);
    // The label counts frames from 1, so frame 0 reads as 1. At 25 frames per second, 50 frames
    // last 2 seconds, hence 0:02.
    EXPECT_EQ(page.viewer()->frame_label->text(), QStringLiteral("Frame 1 / 50   \u00b7   0:00 / 0:02"));
    page.resize(1000, 700);
    page.show();
    // Grabbed before the test waits for the renderer, as the picture to compare with once the
    // frame has arrived.
    const QImage before = page.viewer()->canvas->grab().toImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !P::render_busy(page); }, 10000));
    (void)QTest::qWaitFor([&] { return page.viewer()->canvas->grab().toImage() != before; });
    // A finished render may not be painted yet, so the wait above also gives the canvas time to
    // change. Its result is ignored because the comparison below reports the failure.
    const QImage shown = page.viewer()->canvas->grab().toImage();
    EXPECT_NE(shown, before) << "frame 0 on the canvas";

    page.activateWindow();
    // Key handling depends on the window being active, so the test waits for that before it
    // presses Space.
    const bool active = QTest::qWaitForWindowActive(&page, 5000);
    // A failed ASSERT_TRUE returns from the test at once and would skip the release() at the end,
    // so the page is released first.
    if (!active) page.release();
    ASSERT_TRUE(active) << "the page's window never became active";
    QTest::keyClick(&page, Qt::Key_Space);
    EXPECT_TRUE(P::playing(page));
    // The same key toggles: the first press starts playback and the second stops it.
    QTest::keyClick(&page, Qt::Key_Space);
    EXPECT_FALSE(P::playing(page));
    page.release();
}

TEST(ReviewPage, SpaceDoesNothingOnAStill)
{
    Page still(clip(1, 0.0));
    still->show();
    still->activateWindow();
    // Fatal on purpose: in an inactive window Space would do nothing anyway, and the check below
    // would pass without testing the still.
    ASSERT_TRUE(QTest::qWaitForWindowActive(still.page.get(), 5000)) << "the page's window never became active";
    QTest::keyClick(still.page.get(), Qt::Key_Space);
    EXPECT_FALSE(P::playing(*still));
}

TEST(ReviewPage, APageGoneBeforeItsWorkersAnswerIsNeverReached)
{
    // Both events are shared and captured by value, so the probe can go on using them after the
    // page is gone. gate holds the probe back, and done tells that it is about to answer.
    auto gate = std::make_shared<Event>();
    auto done = std::make_shared<Event>();
    {
        Page page(clip(100), false, std::nullopt, [gate, done](const QString&) {
            gate->wait();
            SourceAudio found;
            // The answer describes a real track, so a page that was wrongly reached would have
            // something to update.
            found.codec = std::pair(QStringLiteral("aac"), 2);
            found.track = 1;
            found.tracks = 2;
            done->set();
            return found;
        });
        // Makes sure the preview worker is busy too when the closing brace destroys the page. The
        // destructor mustn't wait for the probe, as gate is opened only afterwards and the test
        // would hang.
        ASSERT_TRUE(page.log->wait_held()) << "the preview worker is decoding";
    }
    // The page is gone; its probe answers now, and the loop runs: nothing reaches the page.
    gate->set();
    // done is set just before the probe returns, so its answer may still be on the way. The events
    // run afterwards give it time to arrive.
    ASSERT_TRUE(done->wait_for(10));
    veilmark::test::settle_events();
    // processEvents() alone doesn't handle objects waiting for deleteLater(), so those are flushed
    // explicitly. There is no final check: the test passes if nothing touches the destroyed page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

TEST(ReviewPage, PicturesOfTheWholePage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 75, .width = 640, .height = 360}));
    const QString still_path = dir.filePath(QStringLiteral("still.png"));
    // Makes a one-frame test picture with ffmpeg, the same size as the clip.
    ASSERT_TRUE(veilmark::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", still_path}));
    QSettings().setValue(QStringLiteral("review/play_audio"), false);
    for (bool dark : {false, true}) {
        // The theme is set before the page is built. The two loops give four pictures, with names
        // such as review_page_still_dark.
        veilmark::detail::set_dark(dark);
        for (bool still : {false, true}) {
            auto analysis = std::make_shared<AnalysisResult>(still ? 0.0 : 25.0, 640, 360, still ? 1 : 75,
                                                             FrameTracks(still ? 1 : 75), std::set<int>{});
            PageServices services;
            services.read_source_audio = {};
            ReviewPlayer page(still ? still_path : path, analysis, std::nullopt, QString(), std::nullopt, nullptr,
                              services);
            page.resize(1100, 720);
            page.show();
            // The picture is taken only after the render has finished and the window is exposed,
            // so that it can show the frame instead of an empty canvas.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !P::render_busy(page); }, 10000));
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
            veilmark::test::save_shot(&page, QStringLiteral("review_page_%1_%2")
                                                 .arg(still ? QStringLiteral("still") : QStringLiteral("clip"),
                                                      dark ? QStringLiteral("dark") : QStringLiteral("light")));
            page.release();
        }
    }
    // Drops the forced theme so that later tests don't inherit it. The loops use only EXPECT, so a
    // failed check doesn't skip this line.
    veilmark::detail::set_dark(std::nullopt);
}

TEST(ReviewPage, PicturesOfTheBlurAndAudioTabs)
{
    ReviewState state;
    state.mute_ranges = {{10, 40}};
    state.voice_ranges = {{50, 90}};
    // One mode for the one voice range: the two lists are kept the same length.
    state.voice_range_modes = {QStringLiteral("higher")};
    Page page(clip(100), false, state);
    page->resize(1100, 720);
    page->show();
    QCoreApplication::processEvents();
    // Hands the panel a found track directly, so the picture doesn't depend on when a probe
    // answers.
    B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 0, 1});
    // The numbers are tab indexes in the order Faces, Blur settings, Audio. Index 2 exists only
    // because the clip is a video; a still has no Audio tab.
    for (const auto& [tab, name] : {std::pair{1, "review_tab_blur"}, std::pair{2, "review_tab_audio"}}) {
        page->panel_tabs->setCurrentIndex(tab);
        // Lets the newly chosen tab lay itself out and paint before it is grabbed.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->panel_tabs->currentWidget()->grab().isNull()) << name;
        veilmark::test::save_shot(page->panel_tabs, QString::fromLatin1(name));
    }
}

} // namespace
} // namespace veilmark::review
