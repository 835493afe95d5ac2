// A follow-tracking pass on a real clip, cut off by closing the main window and saved from the
// close question, then the project reopened in a new window.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "core/event.h"
#include "project/project.h"
#include "project/project_format.h"
#include "review/review_hub.h"
#include "review/review_playback.h"
#include "review/review_player.h"
#include "review/track_row.h"
#include "review/tracking_bar.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

using namespace test;
using review::ReviewPlayer;
using review::TrackRow;

constexpr int FRAMES = 250; // 10 s at 25 fps
constexpr int FPS = 25;
constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

// A 64-pixel picture crossing a plain background slowly, from x 20 at frame 0.
bool make_walk_clip(const QString& path)
{
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=0x406040:s=%1x%2:r=%3").arg(WIDTH).arg(HEIGHT).arg(FPS),
                   "-i", fixture("astronaut.png"), "-filter_complex", "[1]scale=64:64[p];[0][p]overlay=x='20+n*4/5':y=80",
                   "-frames:v", QString::number(FRAMES), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                   "yuv420p", "-g", "25", path});
}

// The fake engine's analysis, sized to the clip: one face in every frame, and the frame times.
std::optional<AnalysisResult> analysis_of_clip()
{
    FrameTracks frames(FRAMES);
    for (auto& f : frames) {
        TrackEntry e;
        e.id = 1;
        e.box = Box{20, 20, 60, 60};
        e.score = 0.9;
        f.push_back(e);
    }
    std::vector<double> times;
    for (int i = 0; i < FRAMES; ++i) times.push_back(i * 1000.0 / FPS);
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
    return AnalysisResult(FPS, WIDTH, HEIGHT, FRAMES, std::move(frames), {1}, std::move(args));
}

// A shown window on the fake engine whose analysis fits the clip; its boxes are answered by
// `answer` (the text of the button to press, empty turns the box down) and its file choosers by
// `save_as`.
struct ClipWindow : Batch
{
    std::vector<QString> asked; // window titles, in order
    std::function<QString(QMessageBox&)> answer = [](QMessageBox&) { return QString(); };
    QString save_as;

    ClipWindow()
    {
        answer_dialogs({
            .dialog =
                [this](QDialog& d) {
                    asked.push_back(d.windowTitle());
                    auto* box = qobject_cast<QMessageBox*>(&d);
                    const QString text = box ? answer(*box) : QString();
                    return text.isEmpty() ? int(QDialog::Rejected) : dialogs::press(*box, text);
                },
            .menu = {},
            .files = [this](const dialogs::FileRequest&) {
                return save_as.isEmpty() ? QStringList() : QStringList{save_as};
            },
        });
        window.reset();
        AppServices s = engine.services(&clock);
        s.analysis.analyze_video = [](const QString&, const analyzer::VideoOptions& o) {
            o.progress_callback(100);
            return analysis_of_clip();
        };
        window = std::make_unique<AppWindow>(s);
        window->resize(940, 680);
        setup()->engine_card()->use_gpu->setChecked(false);
        setup()->output_dir->setText(dir.filePath("out"));
        window->show();
    }
    ReviewPlayer* page() const { return window->batch_run().review_hub() ? window->batch_run().review_hub()->page() : nullptr; }
};

// Project files land through `replace` while it lives.
struct HeldReplace
{
    explicit HeldReplace(project::detail::Replace replace) { project::detail::set_replace(std::move(replace)); }
    ~HeldReplace() { project::detail::set_replace({}); }
};

// The hand-drawn object's row on the page and its texts: the range, and the Check badge's reason
// when the badge shows.
struct ObjectRow
{
    TrackRow* row = nullptr;
    QString range;
    QString check;
};

ObjectRow object_row(ReviewPlayer& page)
{
    ObjectRow out;
    for (TrackRow* row : page.findChildren<TrackRow*>())
        if (page.analysis->manual_tracks.contains(row->track_id)) out.row = row;
    if (!out.row) return out;
    for (QLabel* label : out.row->findChildren<QLabel*>()) {
        if (label->text().contains(QChar(0x2013))) out.range = label->text();
        if (label->text() == "Check" && label->isVisibleTo(out.row)) out.check = label->toolTip();
    }
    return out;
}

TEST(FollowCutOffByTheClose, TheReopenedProjectSaysHowFarTheBoxWasFollowedAndMarksItForACheck)
{
    ClipWindow first;
    const QString clip = first.dir.filePath("walk.mp4");
    ASSERT_TRUE(make_walk_clip(clip));
    first.drop({clip});
    first.press_start();
    ASSERT_TRUE(first.wait_phase(Phase::reviewing));
    ReviewPlayer* page = first.page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(wait_until([&] { return review::VideoCanvasProbe::draw_rect(*page->viewer()->canvas).width() > 0; }))
        << "the clip's first frame is on screen";

    // "Follow an object", a box dragged around the picture, Start.
    QTest::mouseClick(page->viewer()->track_btn, Qt::LeftButton);
    const QRect shown = review::VideoCanvasProbe::draw_rect(*page->viewer()->canvas);
    const auto at = [&](int x, int y) {
        return QPoint(shown.left() + x * shown.width() / WIDTH, shown.top() + y * shown.height() / HEIGHT);
    };
    QTest::mousePress(page->viewer()->canvas, Qt::LeftButton, {}, at(20, 80));
    QTest::mouseMove(page->viewer()->canvas, at(50, 110));
    QTest::mouseRelease(page->viewer()->canvas, Qt::LeftButton, {}, at(84, 144));
    ASSERT_EQ(page->analysis->manual_tracks.size(), 1u) << "the box is drawn";
    const int id = page->analysis->manual_tracks.begin()->id;
    ASSERT_EQ(page->tracking_bar()->pause_btn->text(), "Start");
    QTest::mouseClick(page->tracking_bar()->pause_btn, Qt::LeftButton);
    const auto followed = [&] { return page->analysis->manual_tracks.at(id).followed_to.value_or(0); };
    ASSERT_TRUE(wait_until([&] { return followed() >= 30; }, 20000)) << "the pass runs on the clip";
    ASSERT_TRUE(page->is_tracking());

    // Closed mid-pass: "Save project…" and a path; the window then closes.
    const QString project_path = first.dir.filePath("walk.veilmark");
    first.save_as = project_path;
    first.answer = [](QMessageBox& box) {
        return box.windowTitle() == "Unsaved work" ? QStringLiteral("Save project…") : QString();
    };
    // The pass goes on while the project is written: the file lands only once a later frame of
    // the pass has reached the page.
    Event later_frame;
    const HeldReplace held([&](const QString& part, const QString& final_path) {
        later_frame.wait_for(10.0);
        QFile::remove(final_path);
        return QFile::rename(part, final_path);
    });
    first.window->close();
    const int at_close = followed();
    ASSERT_TRUE(wait_until([&] {
        if (first.page() && followed() > at_close) later_frame.set();
        return !first.window->isVisible();
    }, 20000));
    EXPECT_EQ(std::count(first.asked.begin(), first.asked.end(), QStringLiteral("Unsaved work")), 1)
        << "one question: what is saved is what the close found";

    const project::LoadedProject saved = project::load(project_path);
    ASSERT_EQ(saved.files.size(), 1u);
    const ManualTrack* kept = saved.first().analysis.manual_tracks.find(id);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->followed_to) << "the pass no decision closed is saved as far as it got";
    const int reached = *kept->followed_to;
    EXPECT_GE(reached, 30);
    EXPECT_LT(reached, FRAMES);
    EXPECT_EQ(kept->tracked.rbegin()->first, reached - 1) << "followed to just after its last followed frame";

    // A new window opens the project: the row says how far, with the Check badge.
    ClipWindow second;
    open_project(*second.window, project_path);
    ASSERT_EQ(second.window->batch_run().phase(), Phase::reviewing);
    ReviewPlayer* reopened = second.page();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(wait_until([&] { return object_row(*reopened).row != nullptr; }));
    const QString stop = review::timecode(reached, FPS);
    const ObjectRow row = object_row(*reopened);
    EXPECT_EQ(row.range, QString::fromUtf8("0:00–0:09, followed to ") + stop);
    EXPECT_EQ(row.check, "Followed only to " + stop +
                             ": from there on the box stands still and may miss the object. Click the row to see "
                             "where it stopped.");
    save_shot(row.row, "follow_cut_off_reopened_row");
}

} // namespace
} // namespace veilmark
