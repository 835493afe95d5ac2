#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "editing/manual_tracks.h"
#include "project/project.h"
#include "review/preview_fakes.h"
#include "review/review_fingerprint.h"
#include "review/review_hub.h"
#include "review/review_player.h"
#include "review/review_player_probe.h"
#include "review/review_session.h"
#include "review/scan_entries.h"
#include "support/shots.h"
#include "ui/dialog_seam.h"

namespace veilmark::review {
namespace {

std::shared_ptr<AnalysisResult> analysis_of(int frames = 50, double fps = 25.0)
{
    return std::make_shared<AnalysisResult>(fps, 320, 240, frames, FrameTracks(std::size_t(frames)), std::set<int>{1});
}

ReviewEntry entry(int index, const QString& name, std::shared_ptr<AnalysisResult> a = analysis_of())
{
    return ReviewEntry{index, name, QStringLiteral("/media/") + name, std::move(a)};
}

// Pages on a stand-in source that answers at once (unless `log` holds its reads), and no sound
// probe.
PageServices fake_pages(std::shared_ptr<test::SourceLog> log = std::make_shared<test::SourceLog>())
{
    PageServices services;
    services.make_renderer = [log](const QString& path, const AnalysisResult& a) {
        return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(log, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    services.read_source_audio = {};
    return services;
}

void confirm(ReviewHub& hub) { hub.player()->continue_btn->click(); }

QStringList items(const ReviewHub& hub)
{
    QStringList out;
    for (int i = 0; i < hub.video_combo->count(); ++i) out << hub.video_combo->itemText(i);
    return out;
}

TEST(ReviewHub, ConfirmingMarksTheFileAndShowsTheFirstOneStillToDo)
{
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "c.mp4")}, std::nullopt, nullptr, fake_pages());
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("0 of 3 reviewed"));
    EXPECT_EQ(hub.save_project_btn->text(), QStringLiteral("Save projects…"));
    EXPECT_TRUE(hub.save_project_btn->toolTip().contains("one project file per file in this review"));
    EXPECT_EQ(hub.render_all_btn->toolTip(), QStringLiteral("Available once every file is confirmed."));
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/a.mp4"));
    EXPECT_EQ(hub.player()->continue_btn->text(), QStringLiteral("Confirm this video"));

    hub.video_combo->setCurrentIndex(2);
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/c.mp4"));
    confirm(hub);
    EXPECT_EQ(items(hub), (QStringList{"a.mp4", "b.mp4", "✓ c.mp4"}));
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("1 of 3 reviewed"));
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/a.mp4")) << "the first file, not the next one";
    EXPECT_EQ(hub.video_combo->currentIndex(), 0);
    EXPECT_FALSE(hub.render_all_btn->isEnabled());

    // The file already on screen builds nothing.
    ReviewPlayer* shown = hub.player();
    hub.video_combo->setCurrentIndex(0);
    EXPECT_EQ(hub.player(), shown);

    confirm(hub);
    confirm(hub);
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("3 of 3 reviewed"));
    EXPECT_TRUE(hub.render_all_btn->isEnabled());
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/b.mp4")) << "all done: the same file again";

    // An edit after confirming reaches the export.
    ReviewPlayerProbe::decisions(*hub.player()->session())[1].enabled = false;
    QSignalSpy exported(&hub, &ReviewHub::renderAllRequested);
    hub.render_all_btn->click();
    ASSERT_EQ(exported.count(), 1);
    const auto states = exported.at(0).at(0).value<ReviewStateMap>();
    EXPECT_EQ(states.size(), 3u);
    ASSERT_FALSE(states.at(1).tracks.empty());
    EXPECT_FALSE(states.at(1).tracks.front().second.enabled);
    EXPECT_TRUE(states.at(0).tracks.front().second.enabled);
    hub.release();
    hub.release();
}

TEST(ReviewHub, OneFileIsConfirmedOntoAFreshPageOfItself)
{
    ReviewHub hub({entry(4, "one.mp4")}, std::nullopt, nullptr, fake_pages());
    EXPECT_EQ(hub.save_project_btn->text(), QStringLiteral("Save project…"));
    EXPECT_TRUE(hub.save_project_btn->toolTip().contains("Save your work on this file to finish it later."));
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("0 of 1 reviewed"));
    ReviewPlayer* first = hub.player();
    confirm(hub);
    EXPECT_EQ(items(hub), QStringList{"✓ one.mp4"});
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("1 of 1 reviewed"));
    EXPECT_TRUE(hub.render_all_btn->isEnabled());
    EXPECT_NE(hub.player(), first);
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/one.mp4"));
}

// Two detected faces one after the other (frames 0-19 and 40-59) and a hand-drawn box from
// frame 5 to the end.
std::shared_ptr<AnalysisResult> two_faces_and_a_box()
{
    auto a = std::make_shared<AnalysisResult>(25.0, 320, 240, 80, FrameTracks(80), std::set<int>{1, 2});
    for (int i = 0; i < 20; ++i) a->frames[std::size_t(i)].push_back(test::seen(1, 20 + i, 0.5 + 0.01 * i));
    for (int i = 40; i < 60; ++i) a->frames[std::size_t(i)].push_back(test::seen(2, 40 + i, 0.9));
    manual_tracks::create_manual_track(*a, 5, Box{100, 100, 140, 140}, -1, false);
    return a;
}

TEST(ReviewHub, TheConfirmedFilesNextPageKnowsItsTracksAsTheyNowStand)
{
    // The next page of a file may start from the last page's scan of its tracks: whatever the
    // user changed there, it holds what scanning the tracks as they now stand gives.
    const std::vector<std::pair<const char*, std::function<void(ReviewSession&)>>> edits = {
        {"nothing", [](ReviewSession&) {}},
        {"a box drawn", [](ReviewSession& s) { s.add_box(30, Box{10, 10, 50, 50}, false); }},
        {"the box moved where it starts", [](ReviewSession& s) { ASSERT_TRUE(s.move_box(-1, 5, Box{0, 0, 30, 30})); }},
        {"the box ended early", [](ReviewSession& s) { ASSERT_EQ(s.cut_box(-1, 50), ReviewSession::Cut::Shortened); }},
        {"the box deleted", [](ReviewSession& s) { ASSERT_TRUE(s.delete_boxes({-1})); }},
        {"the faces joined", [](ReviewSession& s) { ASSERT_TRUE(s.join({1, 2}).has_value()); }},
        {"a face switched off", [](ReviewSession& s) { ASSERT_TRUE(s.set_enabled({2}, false)); }},
        {"a face switched off and the box moved",
         [](ReviewSession& s) {
             ASSERT_TRUE(s.set_enabled({1}, false));
             ASSERT_TRUE(s.move_box(-1, 5, Box{0, 0, 30, 30}));
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        const auto analysis = two_faces_and_a_box();
        ReviewHub hub({entry(0, "one.mp4", analysis), entry(1, "two.mp4")}, std::nullopt, nullptr, fake_pages());
        edit(*hub.player()->session());
        confirm(hub);
        ASSERT_EQ(*hub.current(), 1);
        hub.video_combo->setCurrentIndex(0);
        ASSERT_EQ(*hub.current(), 0);
        EXPECT_EQ(hub.player()->session()->scan(), scan_tracks(*analysis));
        // Its own density too, counted from the decisions it opened with.
        EXPECT_EQ(ReviewPlayerProbe::density(*hub.player()),
                  faces_density(analysis->frames, hub.player()->session()->decisions()));
        hub.release();
    }
}

TEST(ReviewHub, APageLeftForAnotherFileGoesOnlyOnceItsPreviewWorkerHasEnded)
{
    // The preview worker of every page is held in its read until the test lets it go.
    auto log = std::make_shared<test::SourceLog>();
    log->set_hold(true);
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4")}, std::nullopt, nullptr, fake_pages(log));
    ASSERT_TRUE(log->wait_held());
    const QPointer<ReviewPlayer> left = hub.player();

    // Switching and confirming never wait for a worker: the page is on its way out, still
    // there while its worker is in its read, and the new page is on screen.
    hub.video_combo->setCurrentIndex(1);
    EXPECT_EQ(hub.player()->input_path, QStringLiteral("/media/b.mp4"));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(left) << "the page went while its worker still read from its files";
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(left->workers_ended());

    log->set_hold(false);
    // Told to stop as the page was left, the worker ends by itself once its read returns.
    EXPECT_TRUE(log->wait_released());
    QTest::qWaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !left;
    }, 4000);
    EXPECT_FALSE(left) << "the page went once its worker had ended";
    // The hub's release still waits for what remains of the pages.
    hub.release();
}

TEST(ReviewHub, AHubLeftForTheExportTellsEveryPageToStopAndHasEndedOnlyOnceTheyAllHave)
{
    // Each file's preview worker reads from a source of its own, held until the test lets it go.
    const auto log_a = std::make_shared<test::SourceLog>();
    const auto log_b = std::make_shared<test::SourceLog>();
    log_a->set_hold(true);
    log_b->set_hold(true);
    PageServices services = fake_pages();
    services.make_renderer = [log_a, log_b](const QString& path, const AnalysisResult& a) {
        const auto log = path.endsWith(QStringLiteral("a.mp4")) ? log_a : log_b;
        return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(log, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4")}, std::nullopt, nullptr, services);
    ASSERT_TRUE(log_a->wait_held());
    hub.video_combo->setCurrentIndex(1); // a.mp4's page is on its way out, its worker in a read
    ASSERT_TRUE(log_b->wait_held());

    hub.leave();
    EXPECT_FALSE(hub.workers_ended());
    // The page on screen was told to stop: its worker ends once its read returns. The page left
    // before still reads, so the hub has not ended.
    log_b->set_hold(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.player()->workers_ended(); }, 10000));
    EXPECT_FALSE(hub.workers_ended());
    log_a->set_hold(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub.workers_ended(); }, 10000));
    hub.release();
}

TEST(ReviewHub, APhotoIsConfirmedAsAPhoto)
{
    ReviewHub still({entry(0, "p.jpg", analysis_of(1, 0.0))}, std::nullopt, nullptr, fake_pages());
    EXPECT_EQ(still.player()->continue_btn->text(), QStringLiteral("Confirm this photo"));
    ReviewHub one_frame({entry(0, "v.mp4", analysis_of(1, 25.0))}, std::nullopt, nullptr, fake_pages());
    EXPECT_EQ(one_frame.player()->continue_btn->text(), QStringLiteral("Confirm this video"));
}

// The pixels of a button's picture in the outline of a focused button (the style draws it in the
// highlight colour, darkened): its focus ring.
int ring_pixels(QWidget* widget)
{
    const QImage picture = widget->grab().toImage();
    return veilmark::test::pixels_near(picture, picture.rect(), widget->palette().color(QPalette::Highlight).darker(125), 12);
}

TEST(ReviewHub, SavingByAClickLeavesTheFocusAndNoRingOnTheButton)
{
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4")}, std::nullopt, nullptr, fake_pages());
    hub.show();
    hub.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&hub));
    // The keyboard was in use (as a Tab press marks the window): a focused button draws its ring.
    hub.setAttribute(Qt::WA_KeyboardFocusChange);
    hub.video_combo->setFocus(Qt::TabFocusReason);
    {
        const dialogs::ScopedDialogScript cancel(dialogs::DialogScript{});
        QTest::mouseClick(hub.save_project_btn, Qt::LeftButton);
    }
    EXPECT_EQ(QApplication::focusWidget(), hub.video_combo) << "the focus stays where it was";
    EXPECT_EQ(ring_pixels(hub.save_project_btn), 0);
    veilmark::test::save_shot(hub.save_project_btn, "hub_save_after_dialog");

    // Tab still reaches the button, and then it shows its ring.
    hub.save_project_btn->setFocus(Qt::TabFocusReason);
    EXPECT_GT(ring_pixels(hub.save_project_btn), 10);
}

TEST(ReviewHub, AFollowSessionLocksTheSelectorSavingAndExport)
{
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4")}, std::nullopt, nullptr, fake_pages());
    confirm(hub);
    confirm(hub);
    ASSERT_TRUE(hub.render_all_btn->isEnabled());
    QSignalSpy relayed(&hub, &ReviewHub::trackingActiveChanged);
    Q_EMIT hub.player()->trackingActiveChanged(true);
    EXPECT_FALSE(hub.video_combo->isEnabled());
    EXPECT_FALSE(hub.save_project_btn->isEnabled());
    EXPECT_FALSE(hub.render_all_btn->isEnabled());
    Q_EMIT hub.player()->trackingActiveChanged(false);
    EXPECT_TRUE(hub.video_combo->isEnabled());
    EXPECT_TRUE(hub.save_project_btn->isEnabled());
    EXPECT_TRUE(hub.render_all_btn->isEnabled());
    EXPECT_EQ(relayed.count(), 2);
    EXPECT_EQ(relayed.at(0).at(0).toBool(), true);
}

TEST(ReviewHub, ThumbnailsAndTheSplitAreCarriedAcrossSwitches)
{
    ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4")}, std::nullopt, nullptr, fake_pages());
    hub.resize(1300, 800);
    hub.show();
    QApplication::processEvents();
    QPixmap face(44, 44);
    face.fill(Qt::red);
    hub.player()->thumbnails[1] = face;
    hub.player()->set_splitter_sizes({900, 350});
    const QList<int> sizes = hub.player()->splitter_sizes();
    hub.video_combo->setCurrentIndex(1);
    EXPECT_TRUE(hub.player()->thumbnails.empty());
    EXPECT_EQ(hub.player()->splitter_sizes(), sizes);
    hub.video_combo->setCurrentIndex(0);
    ASSERT_EQ(hub.player()->thumbnails.count(1), 1u);
    EXPECT_EQ(hub.player()->thumbnails.at(1).toImage().pixelColor(2, 2), QColor(Qt::red));
}

TEST(ReviewHub, APictureOfThreeFilesOneConfirmed)
{
    ReviewHub hub({entry(0, "interview.mp4"), entry(1, "street.mp4"), entry(2, "office.mp4")}, {}, nullptr,
                  fake_pages());
    hub.resize(1300, 820);
    hub.show();
    confirm(hub);
    // The first preview answer arrives.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ReviewPlayerProbe::render_busy(*hub.player()); }));
    veilmark::test::save_shot(&hub, QStringLiteral("review_hub"));
    EXPECT_EQ(items(hub).first(), QStringLiteral("✓ interview.mp4"));
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("1 of 3 reviewed"));
}

TEST(ReviewHub, UnsavedWorkIsNamedUntilSavedAsItNowStands)
{
    {
        // A fresh batch: every file counts, touched or not.
        ReviewHub hub({entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "a.mp4")}, std::nullopt, nullptr, fake_pages());
        EXPECT_EQ(hub.unsaved_names(), (QStringList{"a.mp4", "b.mp4", "a.mp4"}));
        EXPECT_TRUE(hub.has_unsaved());
    }
    {
        // A reopened project: the files hold what the project holds until they change.
        std::vector<ReviewEntry> entries{entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "c.mp4")};
        for (auto& e : entries) e.analysis->saved_fingerprint = OPENED_FROM_PROJECT;
        ReviewHub hub(entries, std::nullopt, nullptr, fake_pages());
        EXPECT_EQ(hub.unsaved_names(), QStringList{}) << "the first is shown unchanged, the others are not shown yet";
        EXPECT_EQ(entries[1].analysis->saved_fingerprint, OPENED_FROM_PROJECT) << "kept until shown";
        hub.video_combo->setCurrentIndex(1);
        EXPECT_EQ(hub.unsaved_names(), QStringList{});
        EXPECT_NE(entries[1].analysis->saved_fingerprint, OPENED_FROM_PROJECT);
        ReviewPlayerProbe::decisions(*hub.player()->session())[1].enabled = false;
        EXPECT_EQ(hub.unsaved_names(), QStringList{"b.mp4"});
        ReviewPlayerProbe::decisions(*hub.player()->session())[1].enabled = true;
        EXPECT_EQ(hub.unsaved_names(), QStringList{});
    }
}

TEST(ReviewHub, SavingProjectsShowsItIsBusyAndCallsBackOnce)
{
    QTemporaryDir dir;
    std::vector<ReviewEntry> entries;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        ReviewEntry e = entry(int(entries.size()), name);
        e.path = QDir(dir.path()).filePath(name);
        entries.push_back(e);
    }
    ReviewHub hub(entries, std::nullopt, nullptr, fake_pages());
    int after_calls = 0;
    bool after_ok = false;
    {
        dialogs::ScopedDialogScript cancel(dialogs::DialogScript{});
        EXPECT_FALSE(hub.save_projects([&](bool ok) { ++after_calls; }));
        EXPECT_EQ(hub.save_project_btn->text(), QStringLiteral("Save projects…"));
    }
    dialogs::ScopedDialogScript one_for_all(dialogs::DialogScript{
        [](QDialog& d) {
            for (QAbstractButton* b : static_cast<QMessageBox&>(d).buttons())
                if (b->text() == QStringLiteral("One project for all")) b->click();
            return 0;
        },
        {},
        [&](const dialogs::FileRequest&) { return QStringList{QDir(dir.path()).filePath("batch")}; }});
    QSignalSpy saved(&hub, &ReviewHub::projectSaved);
    ReviewPlayerProbe::decisions(*hub.player()->session())[1].enabled = false; // the file on screen is saved as it stands
    ASSERT_TRUE(hub.save_projects([&](bool ok) {
        ++after_calls;
        after_ok = ok;
    }));
    EXPECT_EQ(hub.save_project_btn->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(hub.save_project_btn->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return after_calls > 0; }, 10000));
    EXPECT_EQ(after_calls, 1);
    EXPECT_TRUE(after_ok);
    EXPECT_EQ(hub.save_project_btn->text(), QStringLiteral("Save projects…"));
    EXPECT_TRUE(hub.save_project_btn->isEnabled());
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(hub.unsaved_names(), QStringList{});
    const project::LoadedProject written = project::load(QDir(dir.path()).filePath("batch.veilmark"));
    ASSERT_EQ(written.files.size(), 2u);
    ASSERT_FALSE(written.files[0].review.tracks.empty());
    EXPECT_FALSE(written.files[0].review.tracks.front().second.enabled);
    EXPECT_TRUE(written.files[1].review.tracks.empty()) << "a file never shown is saved with no decisions";
}

} // namespace
} // namespace veilmark::review
