// The whole road through the program's own window with the real engine: files dropped onto the
// list, "Find faces", the review, "Export all", and the covered files with their records on disk.
#include <QMessageBox>
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/app_window_fixture.h"
#include "render/export_record.h"
#include "render/export_record_check.h"
#include "media/ffmpeg_run.h"
#include "detection/preview_work_folder.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "review/viewer_column.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_videos.h"
#include "ui/common.h"
#include "ui/header_bar.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

using test::difference_outside;

using namespace test;
using ::testing::ElementsAre;

// Reads a photo whole and a video up to its first frame, so that sources and covered copies of
// both kinds can be compared alike. A file that cannot be read gives an empty picture, which the
// caller has to check for.
cv::Mat first_picture(const QString& path)
{
    if (media::is_image(path)) return cv::imread(path.toStdString());
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    cap.read(frame);
    return frame;
}

// A face crossing a grey picture for a second and a half, with a tone when asked.
bool make_walk(const QString& path, bool tone) { return make_walking_face_video(path, {.tone = tone}); }

// The results are checked against each other: the boxes the analysis holds say where the source
// and its copy must differ, and outside them the two must stay close. The records on disk are then
// verified against the same pair of files.
TEST(AppWindowEndToEnd, ThreeFilesFromTheListToCoveredCopiesWithRecords)
{
    std::vector<QString> boxes; // outlives the window, whose close may still ask
    Batch b(false);
    b.answer_dialogs({.dialog = pressing([&](QMessageBox& box) {
        boxes.push_back(box.windowTitle() + ": " + box.text());
        save_shot(&box, "e2e_5_all_done_box");
        return QStringLiteral("Close");
    })});
    const QString walk = b.dir.filePath("walk.mp4");
    const QString talk = b.dir.filePath("talk.mp4");
    const QString still = b.dir.filePath("portrait.jpg");
    ASSERT_TRUE(make_walk(walk, false));
    ASSERT_TRUE(make_walk(talk, true));
    ASSERT_TRUE(ffmpeg({"-i", fixture("grace_hopper_512x512.jpg"), "-vf", "scale=320:320", still}));
    b.window->show();
    b.setup()->record_check->setChecked(true);
    // The order of the drop fixes the rows used from here on: 0 is the walk, 1 the photo, 2 the
    // video with its tone.
    b.drop({walk, still, talk});
    save_shot(b.window.get(), "e2e_1_files_listed");

    // The progress bar reports many values in a run and serves both the analysis and the export.
    // One flag for each phase keeps it to a single picture, taken at the first value of 30 or
    // more.
    bool shot_analysis = false;
    bool shot_export = false;
    QObject::connect(b.window->progress_page->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value < 30) return;
        if (b.window->batch_run().phase() == Phase::analyzing && !shot_analysis) {
            shot_analysis = true;
            save_shot(b.window.get(), "e2e_2_finding_faces");
        }
        if (b.window->batch_run().phase() == Phase::rendering && !shot_export) {
            shot_export = true;
            save_shot(b.window.get(), "e2e_4_exporting");
        }
    });
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    ReviewHub* hub = b.window->batch_run().review_hub();
    ASSERT_EQ(hub->entries().size(), 3u);
    // A file in which no face was found would make the later check for covering meaningless, so
    // each must have at least one track.
    for (const ReviewEntry& e : hub->entries()) EXPECT_GE(e.analysis->track_ids.size(), 1u) << e.name.toStdString();
    save_shot(b.window.get(), "e2e_3_review");
    // Each file is confirmed on its own page: the video, the photo, the video with its tone.
    QStringList labels;
    for (int i = 0; i < 3; ++i) {
        // Confirming a file brings up the next one, so the page is fetched anew on each round and
        // not kept in a variable.
        ASSERT_TRUE(hub->page());
        labels << hub->page()->continue_btn->text();
        if (i == 1) save_shot(b.window.get(), "e2e_3b_review_photo");
        QTest::mouseClick(hub->page()->continue_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(labels, (QStringList{"Confirm this video", "Confirm this photo", "Confirm this video"}));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    save_shot(b.window.get(), "e2e_6_back_on_the_list");

    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done", "done"));
    EXPECT_THAT(boxes, ElementsAre("All done: 3 completed, 0 with errors.\n\n" + b.dir.filePath("out")));
    EXPECT_THAT(toasts(b.window.get()), ElementsAre("All done 3 completed, 0 with errors."));

    // The results outlive the export, so the boxes can still be read here to know where each face
    // was.
    const std::map<int, std::shared_ptr<AnalysisResult>>& analyses = b.window->batch_run().analyses();
    for (int row = 0; row < 3; ++row) {
        const QString source = b.setup()->files()->input_path(row);
        const QString output = *b.setup()->files()->item(row).output;
        SCOPED_TRACE(output.toStdString());
        const cv::Mat before = first_picture(source);
        const cv::Mat after = first_picture(output);
        ASSERT_FALSE(after.empty());
        ASSERT_EQ(before.size(), after.size());
        const Box box = analyses.at(row)->frames.at(0).at(0).box;
        // Built from the corners as left, top, width and height. A box may reach past the edge of
        // the picture, and OpenCV refuses a region outside the matrix, so it is cut to the picture
        // wherever it is used.
        const cv::Rect face(box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1);
        EXPECT_GT(difference_inside(before, after, face & cv::Rect(0, 0, before.cols, before.rows)), 8.0) << "covered";
        // The mask is 1 over the whole picture and 0 over the face, so the mean below counts just
        // the pixels that should have been left alone.
        cv::Mat outside = cv::Mat::ones(before.size(), CV_8U);
        outside(face & cv::Rect(0, 0, before.cols, before.rows)).setTo(0);
        cv::Mat diff;
        cv::absdiff(before, after, diff);
        const cv::Scalar rest = cv::mean(diff, outside);
        // The mean difference of the three colour channels, averaged, may not reach 6 of 255. Some
        // difference is expected even here, because the copy has been encoded again.
        EXPECT_LT((rest[0] + rest[1] + rest[2]) / 3.0, 6.0) << "the rest stays near the source";

        const QString record = export_record::report_path(output);
        const std::vector<export_record::RecordCheck> checks =
            export_record::verify_report(QString::fromUtf8(read_file(record)), source, output);
        // The report is verified against the source and the output together, and it must give
        // exactly two verdicts, both a match.
        ASSERT_EQ(checks.size(), 2u);
        EXPECT_EQ(checks[0].verdict, "match");
        EXPECT_EQ(checks[1].verdict, "match");
    }
    // Comparing with a filled optional also fails when the probe gives no answer at all, so "could
    // not tell" does not pass for "no sound".
    EXPECT_EQ(media::has_audio_stream(*b.setup()->files()->item(2).output), std::optional<bool>(true));
    EXPECT_EQ(media::has_audio_stream(*b.setup()->files()->item(0).output), std::optional<bool>(false));
}

// The switch kept on from an earlier start: detection is skipped, and a file on which nothing is
// drawn would leave with its faces showing. The setup page says detection is off at its start
// button, the review says so on the page, and Confirm and Export all ask first; going back writes
// nothing.
TEST(AppWindowEndToEnd, WithDetectionSkippedAFileWithNothingDrawnIsAskedAboutBeforeItIsWritten)
{
    const QString title = QStringLiteral("Nothing will be covered");
    std::vector<QString> asked;
    // The handler holds this by reference, so changing it between two clicks changes which button
    // the next question gets. The text must be that of a button on the box then shown: the confirm
    // and the export questions name their second button differently.
    QString answer = QStringLiteral("Go back");
    Batch b(false);
    b.answer_dialogs({.dialog = pressing([&](QMessageBox& box) {
        // Boxes with another title, such as the one at the end of the run, are closed and left out
        // of the count.
        if (box.windowTitle() != title) return QStringLiteral("Close");
        asked.push_back(box.text());
        // Checked at each of these questions, so that Return goes back both when confirming and
        // when exporting.
        EXPECT_EQ(box.defaultButton() ? box.defaultButton()->text() : QString(), QStringLiteral("Go back"));
        save_shot(&box, asked.size() == 1 ? "bare_confirm_question" : "bare_export_question");
        return answer;
    })});
    const QString walk = b.dir.filePath("walk.mp4");
    const QString still = b.dir.filePath("portrait.jpg");
    ASSERT_TRUE(make_walk(walk, false));
    ASSERT_TRUE(ffmpeg({"-i", fixture("grace_hopper_512x512.jpg"), "-vf", "scale=320:320", still}));
    b.window->show();
    // A click toggles the switch, so the check after it also shows that the switch was off in the
    // new window.
    b.setup()->skip_detect->click();
    ASSERT_TRUE(b.setup()->skip_detect->isChecked());
    EXPECT_TRUE(b.setup()->detection_off_note->isVisible());
    b.drop({walk, still});
    save_shot(b.window.get(), "bare_setup_detection_off");
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    ReviewHub* hub = b.window->batch_run().review_hub();
    ASSERT_TRUE(hub && hub->page());
    // Kept to compare after "Go back": the very same page must still be up, not a new one for the
    // same file.
    review::ReviewPlayer* page = hub->page();
    EXPECT_TRUE(page->bare_banner->isVisible());
    EXPECT_EQ(page->bare_note->text(), QStringLiteral("Detection was skipped: nothing in this video will be covered "
                                                      "unless you draw a box over each face with Add box."));
    save_shot(b.window.get(), "bare_review_line");

    // Confirm asks; going back keeps the file on screen, unconfirmed.
    QTest::mouseClick(page->continue_btn, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("Detection was skipped for walk.mp4 and no box is drawn on it: it would be "
                                       "exported with every face showing."));
    EXPECT_EQ(hub->page(), page);
    EXPECT_EQ(hub->counter_label->text(), QStringLiteral("0 of 2 reviewed"));
    answer = QStringLiteral("Confirm with nothing covered");
    QTest::mouseClick(page->continue_btn, Qt::LeftButton);
    EXPECT_EQ(hub->counter_label->text(), QStringLiteral("1 of 2 reviewed"));

    // A box drawn on the photo covers it: its line goes, and its Confirm asks nothing.
    ASSERT_EQ(hub->page()->input_path, still);
    EXPECT_TRUE(hub->page()->bare_note->text().contains(QStringLiteral("in this photo")));
    hub->page()->viewer()->add_face_btn->click();
    // Raises the canvas's own signal in place of a drag with the mouse. The box is 160 wide and
    // 180 high.
    Q_EMIT hub->page()->viewer()->canvas->manualBoxCreated(Box{40, 40, 200, 220});
    // `isVisibleTo` asks whether the banner itself has been hidden, whether or not the page around
    // it is on screen.
    EXPECT_FALSE(hub->page()->bare_banner->isVisibleTo(hub->page()));
    QTest::mouseClick(hub->page()->continue_btn, Qt::LeftButton);
    // Still the two questions about the video, so confirming the photo raised none.
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_TRUE(hub->render_all_btn->isEnabled());

    // Export all asks about the video alone; going back writes nothing and shows it again.
    answer = QStringLiteral("Go back");
    QTest::mouseClick(hub->render_all_btn, Qt::LeftButton);
    // Gives an export that had been started by mistake the chance to show itself before the phase
    // and the folder are looked at.
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], QStringLiteral("Detection was skipped for walk.mp4 and no box is drawn on it: it would be "
                                       "written with every face showing."));
    EXPECT_EQ(b.window->batch_run().phase(), Phase::reviewing);
    EXPECT_EQ(b.window->batch_run().review_hub(), hub);
    EXPECT_EQ(hub->page()->input_path, walk);
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("analyzed", "analyzed"));
    // An output folder that was never made counts as empty too, so this holds whether or not the
    // run creates it early.
    EXPECT_TRUE(QDir(b.dir.filePath("out")).isEmpty()) << "nothing written";

    answer = QStringLiteral("Export with nothing covered");
    QTest::mouseClick(hub->render_all_btn, Qt::LeftButton);
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    // The video had been confirmed with nothing covered, and the export asks about it once more
    // all the same: two questions on confirming and two on exporting.
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done"));
    EXPECT_TRUE(QFile::exists(*b.setup()->files()->item(0).output));
}

// The files of the preview work folder that this process has open, each as often as it is open.
QStringList open_preview_copies()
{
    // On Linux /proc/self/fd holds one link for each file the process has open, pointing at that
    // file. Reading the links shows what is really held open, whichever part of the program or
    // library opened it.
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // `QDir::System` also lists links whose target is no ordinary file, such as pipes and sockets.
    // They do not lie in the work folder, so the comparison below drops them.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // The folder alone is compared, so a copy that was deleted while still open is counted
        // too: Linux merely adds a mark to the end of its name.
        if (QFileInfo(target).absolutePath() == preview_copy::work_dir()) held << QFileInfo(target).fileName();
    }
    held.sort();
    return held;
}

// The review reads its videos from their preview copies; once it has handed over to the export,
// this process keeps none of them open until the program closes. Back in the review, the same
// copies are held and read again.
TEST(AppWindowEndToEnd, ThePreviewCopiesAreLetGoOfWhenTheReviewHandsOver)
{
    Batch b(false);
    b.answer_dialogs({.dialog = pressing([&](QMessageBox&) { return QStringLiteral("Close"); })});
    const QString walk = b.dir.filePath("walk.mp4");
    const QString talk = b.dir.filePath("talk.mp4");
    ASSERT_TRUE(make_walk(walk, false));
    ASSERT_TRUE(make_walk(talk, false));
    b.window->show();
    b.drop({walk, talk});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    QStringList copies;
    QStringList paths;
    const auto copies_made = [&] {
        // This is polled until it succeeds, and a try may stop halfway through the rows, so both
        // lists start empty each time.
        copies.clear();
        paths.clear();
        for (const auto& [row, analysis] : b.window->batch_run().analyses()) {
            // The path stays unset until the copy of that video exists, and one video without it
            // means waiting on.
            if (!analysis->preview_path) return false;
            copies << QFileInfo(*analysis->preview_path).fileName();
            paths << *analysis->preview_path;
        }
        return true;
    };
    ASSERT_TRUE(wait_until(copies_made));
    copies.sort();
    const auto each_open = [&] {
        const QStringList open = open_preview_copies();
        // Asks whether each copy is among the open files and does not compare the lists, because a
        // copy may be open more than once and would then be listed more than once.
        return std::all_of(copies.begin(), copies.end(), [&](const QString& c) { return open.contains(c); });
    };
    EXPECT_TRUE(each_open()) << "while the review may read them";

    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    // Here the list itself has to be empty, so a single forgotten handle on either copy fails the
    // test and is named in the message.
    EXPECT_THAT(open_preview_copies(), ElementsAre()) << "none is open once the review has handed over";
    for (const QString& path : paths) EXPECT_TRUE(QFileInfo::exists(path)) << "kept for the review to come";

    QTest::mouseClick(b.window->header->step_button(STEP_REVIEW), Qt::LeftButton);
    // There is no wait before this check: the results are still held, so the review opens from
    // them without a new analysis.
    ASSERT_EQ(b.window->batch_run().phase(), Phase::reviewing);
    EXPECT_TRUE(each_open()) << "back in the review, the same copies";
    QStringList again;
    // A path that had gone missing becomes an empty name, so the comparison fails with a readable
    // list instead of reading an unset value.
    for (const auto& [row, analysis] : b.window->batch_run().analyses())
        again << QFileInfo(analysis->preview_path.value_or(QString())).fileName();
    again.sort();
    EXPECT_EQ(again, copies) << "not made again";
}

// A video cut short with its index left whole: its container still says 0:10. Once analysed,
// its row lists the length of the frames that are there and says that the file ends early.
TEST(AppWindowEndToEnd, AFileCutShortIsListedByTheFramesItHolds)
{
    Batch b(false);
    const QString whole = b.dir.filePath("whole.mp4");
    // Ten seconds at 10 frames a second make 100 frames, with a key frame at least every 10.
    // `+faststart` moves the index to the front of the file, so cutting off the end takes frames
    // away and leaves the stated length readable.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=10", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole}));
    const QString cut = b.dir.filePath("cut.mp4");
    ASSERT_TRUE(QFile::copy(whole, cut));
    ASSERT_TRUE(truncate_file(cut, 0.5));
    b.drop({cut});
    // The size and length in the row are read after the drop, so the text can be checked only once
    // they have arrived.
    ASSERT_TRUE(wait_until([&] { return b.setup()->files()->item(0).meta.has_value(); }, 60000));
    EXPECT_EQ(b.setup()->files()->queue_list->item(0)->text(), QString::fromUtf8("Ready: cut.mp4   ·   160×120  ·  0:10"));

    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    const std::shared_ptr<AnalysisResult> analysis = b.window->batch_run().analyses().at(0);
    // Well below the 100 frames of the whole video, so that the length listed from here on cannot
    // come out as 0:10 by rounding.
    ASSERT_LT(analysis->frame_count, 80);
    // The expected length is worked out from the analysis, because how many frames survive the cut
    // depends on how the encoder spread its bytes. With 50 frames at 10 a second it would be 5
    // seconds.
    const QString length = fmt_seconds(analysis->frame_count / analysis->fps);
    EXPECT_EQ(b.setup()->files()->queue_list->item(0)->text(),
              QString::fromUtf8("To review: cut.mp4   ·   160×120  ·  ") + length +
                  QString::fromUtf8("   ·   the file ends early: it says it lasts 0:10"));
    b.setup()->resize(1000, 640);
    save_shot(b.setup(), "setup_list_file_ends_early");
}

// A new cut saved over a reviewed video, of the same picture size and length, with the face
// elsewhere: its export is refused before anything is written (the boxes found on the old cut
// would leave the face in plain view), the row says why, the run counts it as an error, and the
// offer to analyse it again finds the face where it now is.
TEST(AppWindowEndToEnd, AVideoReplacedAfterItsReviewIsRefusedAndAnalysedAgainOnRequest)
{
    std::vector<QString> boxes;
    Batch b(false);
    // What the window showed when the offer came.
    bool offered = false;
    QString row_message;
    QString row_status;
    std::vector<QString> toasts_then;
    QStringList out_files;
    // The state of the window is copied while the offer is open. Accepting it starts a new
    // analysis, which changes the row and its message, so afterwards there would be nothing left
    // to check.
    b.answer_dialogs({.dialog = pressing([&](QMessageBox& box) {
        boxes.push_back(box.windowTitle() + ": " + box.text());
        if (box.windowTitle() != "Changed since the analysis") return QStringLiteral("Close");
        offered = true;
        row_message = b.setup()->files()->item(0).error_msg.value_or(QString());
        row_status = status_name(b.setup()->files()->item(0).status);
        toasts_then = toasts(b.window.get());
        // Hidden files are listed as well, so a partial file under a dotted name would not go
        // unnoticed.
        out_files = QDir(b.dir.filePath("out")).entryList(QDir::Files | QDir::Hidden);
        save_shot(&box, "source_changed_offer");
        save_shot(b.window.get(), "source_changed_row_error");
        return QStringLiteral("Analyse again");
    })});
    const QString walk = b.dir.filePath("walk.mp4");
    ASSERT_TRUE(make_walk(walk, false));
    b.window->show();
    // Records are switched on, so that the check for an empty folder also covers a record written
    // for a refused export.
    b.setup()->record_check->setChecked(true);
    b.drop({walk});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    // Taken by value, because the new analysis replaces the result this box belongs to.
    const Box before = b.window->batch_run().review_hub()->entries().at(0).analysis->frames.at(0).at(0).box;

    ASSERT_TRUE(QFile::remove(walk));
    // The face picture starts at x = 300 and moves left by 100 pixels a second: after one second
    // it is at 200. At 10 frames a second, 1.5 seconds give 15 frames of 480×270.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=480x270:r=10:d=1.5", "-loop", "1", "-i",
                        fixture("astronaut.png"), "-filter_complex",
                        "[1:v]scale=150:150[f];[0:v][f]overlay=x='300-t*100':y=110:shortest=1", "-map", "0:v",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-t", "1.5", walk}));
    b.export_all();
    // Waits for the offer and not for a phase, since accepting it leads on to another analysis
    // without stopping at the list.
    ASSERT_TRUE(wait_until([&] { return offered; }));

    EXPECT_EQ(row_status, "error");
    EXPECT_EQ(row_message,
              "walk.mp4 has changed since it was analysed: its faces may no longer be where the boxes are, so it was "
              "not exported. Analyse it again before exporting it.");
    EXPECT_THAT(toasts_then, ElementsAre("Nothing was completed 0 completed, 1 with errors."));
    EXPECT_THAT(boxes, ElementsAre("Changed since the analysis: walk.mp4 changed after its faces were found, so it "
                                   "was not exported: the boxes would have missed them."));
    EXPECT_TRUE(out_files.isEmpty()) << "no covered copy, no partial file, no record: " << out_files.join(", ").toStdString();

    // Taken: the new cut is analysed, and its face is found where it now stands.
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    // The review is fetched again, because the one looked at before the export belonged to the old
    // cut.
    const std::shared_ptr<const AnalysisResult> again = b.window->batch_run().review_hub()->entries().at(0).analysis;
    ASSERT_FALSE(again->frames.at(0).empty());
    // On the first frame the new face picture begins at 300, so a box that had merely been carried
    // over from the old cut would not be more than 100 pixels to the right of itself.
    EXPECT_GT(again->frames.at(0).at(0).box.x1, before.x1 + 100) << "the face of the new cut";
    // The same row now goes through, which shows that the new analysis also cleared the refusal.
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done"));
}

cv::Mat bgr_of(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // This matrix borrows the pixels of `rgb` without copying them, so `rgb` has to live until the
    // conversion is done. The row length is passed on because QImage pads each row to a multiple
    // of 4 bytes: 181 pixels take 543 bytes but fill 544. The const is cast away for the
    // constructor alone; nothing is written through the view.
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    // Converts into a matrix with memory of its own, so the result may outlive the image.
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// `picture` (any size) scaled to the size of `like`.
cv::Mat scaled_like(const cv::Mat& picture, const cv::Mat& like)
{
    cv::Mat out;
    // With the size given, the two scale factors of 0 are worked out from it. Area averaging suits
    // shrinking, which keeps fine detail from adding to the differences measured afterwards.
    cv::resize(picture, out, like.size(), 0, 0, cv::INTER_AREA);
    return out;
}

// Phone videos stored turned a quarter either way, the turn marked as the display matrix or as
// the older rotate tag: the list's thumbnail, the review's frame and the covered copy all show
// the picture upright, as a player shows the source, with the face covered.
TEST(AppWindowEndToEnd, TurnedPhoneVideosAreShownReviewedAndCoveredUpright)
{
    Batch b(false);
    b.answer_dialogs({.dialog = pressing([](QMessageBox&) { return QStringLiteral("Close"); })});
    const QString upright = b.dir.filePath("upright.mp4");
    ASSERT_TRUE(make_portrait_face_video(upright));
    // The picture every later stage is measured against: 180 wide and 320 high, read from the
    // video before any turn is stored.
    const cv::Mat shown = ffmpeg_first_frame(upright);
    ASSERT_EQ(shown.size(), cv::Size(180, 320));
    // Both directions are needed. A reader that turned the wrong way would still give a portrait
    // picture, but upside down, and the shape alone would not tell.
    const std::pair<int, TurnMark> turns[] = {{90, TurnMark::DisplayMatrix},
                                              {270, TurnMark::DisplayMatrix},
                                              {90, TurnMark::RotateTag},
                                              {270, TurnMark::RotateTag}};
    QStringList phones;
    for (const auto& [turn, mark] : turns) {
        const bool matrix = mark == TurnMark::DisplayMatrix;
        // The name carries the turn and the mark, for example phone_90_matrix.mp4 or
        // phone_270_tag.mkv. The container goes with the mark: mp4 for the display matrix and mkv
        // for the tag.
        phones << b.dir.filePath(QStringLiteral("phone_%1_%2.%3").arg(turn).arg(matrix ? "matrix" : "tag", matrix ? "mp4" : "mkv"));
        ASSERT_TRUE(store_turned(upright, phones.back(), turn, mark));
    }

    // Keyed by path, since thumbnails may arrive in a different order from the files, and one that
    // came twice would still count once.
    std::map<QString, QImage> thumbnails;
    // Connected before the drop, so that no thumbnail can arrive unheard.
    QObject::connect(b.setup()->files(), &FileListPanel::thumbReady,
                     [&](const QString& path, const QImage& thumbnail) { thumbnails[path] = thumbnail; });
    b.window->show();
    b.drop(phones);
    ASSERT_TRUE(wait_until([&] { return thumbnails.size() == size_t(phones.size()); }));
    for (const QString& phone : phones) {
        SCOPED_TRACE(phone.toStdString());
        const cv::Mat thumb = bgr_of(thumbnails.at(phone));
        ASSERT_LT(thumb.cols, thumb.rows) << "a portrait thumbnail";
        // The empty rectangle leaves nothing out, so the whole thumbnail is compared; this is what
        // catches one that is upside down.
        EXPECT_LT(difference_outside(thumb, scaled_like(shown, thumb), cv::Rect()), 6.0) << "the thumbnail is upright";
    }
    save_shot(b.window.get(), "turned_1_listed");

    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    ReviewHub* hub = b.window->batch_run().review_hub();
    ASSERT_EQ(hub->entries().size(), size_t(phones.size()));
    for (int i = 0; i < phones.size(); ++i) {
        review::ReviewPlayer* page = hub->page();
        ASSERT_TRUE(page);
        const review::VideoCanvas& canvas = *page->viewer()->canvas;
        // The page can be there before its first frame has been read, so the test waits for a
        // picture on the canvas.
        ASSERT_TRUE(wait_until([&] { return !review::VideoCanvasProbe::image(canvas).isNull(); }));
        if (i == 0) save_shot(b.window.get(), "turned_2_review");
        // The review shows the files in the order of the list, so round `i` of the loop belongs to
        // row `i`.
        const QString source = b.setup()->files()->input_path(i);
        SCOPED_TRACE(source.toStdString());
        const AnalysisResult& analysis = *b.window->batch_run().analyses().at(i);
        ASSERT_FALSE(analysis.frames.at(0).empty()) << "the face is found";
        const Box box = analysis.frames[0].front().box;
        const cv::Mat frame = bgr_of(review::VideoCanvasProbe::image(canvas));
        ASSERT_LT(frame.cols, frame.rows) << "a portrait frame";
        // The canvas may hold the frame at another size than the source, while the boxes are in
        // source pixels. For a frame 360 wide the scale is 2, and a box starting at x = 50 is
        // looked for at 100.
        const double scale = double(frame.cols) / 180.0;
        const cv::Rect face(int(box.x1 * scale), int(box.y1 * scale), int(box.width() * scale),
                            int(box.height() * scale));
        // Adds a third of the face on each side, so the width becomes 5/3 of what it was: a box of
        // 60 at x = 100 grows to 100 at x = 80. What the review draws on and around the face is
        // thereby left out of the comparison.
        const cv::Rect grown(face.x - face.width / 3, face.y - face.height / 3, face.width * 5 / 3, face.height * 5 / 3);
        EXPECT_LT(difference_outside(frame, scaled_like(shown, frame), grown), 6.0) << "the review's frame is upright";
        QTest::mouseClick(page->continue_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done", "done", "done"));

    for (int row = 0; row < phones.size(); ++row) {
        const QString output = *b.setup()->files()->item(row).output;
        SCOPED_TRACE(output.toStdString());
        const cv::Mat copy = ffmpeg_first_frame(output);
        ASSERT_EQ(copy.size(), shown.size());
        // No scaling is needed here: the copy was just found to have the size of the source, so
        // the box fits both.
        const Box box = b.window->batch_run().analyses().at(row)->frames.at(0).at(0).box;
        const cv::Rect face(box.x1, box.y1, box.width(), box.height());
        EXPECT_GT(difference_inside(shown, copy, face & cv::Rect(0, 0, shown.cols, shown.rows)), 12.0) << "covered";
        // The same margin as in the review, so that a cover reaching a little past the box is not
        // taken for damage to the rest.
        const cv::Rect grown(face.x - face.width / 3, face.y - face.height / 3, face.width * 5 / 3, face.height * 5 / 3);
        // A tighter limit than the 6.0 used for the thumbnail and the review, because both
        // pictures have the same size and neither has been scaled. A copy turned the wrong way
        // would exceed it by its background and body alone.
        EXPECT_LT(difference_outside(shown, copy, grown), 3.0) << "the copy is the upright source";
    }
}

} // namespace
} // namespace veilmark
