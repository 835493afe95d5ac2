// Projects through the main window: engine-written project files opened from the setup page
// (moved, missing and changed sources, frame times measured again, HDR sources converted), and
// saving from the list and with the Save shortcut.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStackedWidget>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "core/log.h"
#include "project/gzip_file.h"
#include "project/project.h"
#include "render/video_export.h"
#include "media/frame_timing.h"
#include "review/review_hub.h"
#include "review/review_settings.h"
#include "review/viewer_column.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/trim_dialog.h"
#include "ui/header_bar.h"
#include "ui/file_list_panel.h"
#include "ui/queue_list_widget.h"

namespace veilmark {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every project written by write_project carries this stamp, so the toasts can be compared word
// for word. The open shows it as "saved 2024-06-01 18:22": the stamp's own wall-clock time,
// without the seconds and the offset.
const QString SAVED_AT = QStringLiteral("2024-06-01T18:22:41+02:00");

// Builds an analysis by hand, with no video behind it: 64×48 pixels and a single track, id 1, with
// the same box in each frame. `frames` counts the analysed stretch only, while `start` is where
// that stretch begins in the source, so the two together give the last source frame that is
// needed.
AnalysisResult clip(int frames = 10, double fps = 25.0, int start = 0, bool with_times = true,
                    std::optional<double> end = std::nullopt)
{
    FrameTracks tracks(frames);
    for (auto& frame : tracks) {
        TrackEntry e;
        e.id = 1;
        e.box = Box{10, 10, 40, 40};
        e.score = 0.9;
        frame.push_back(e);
    }
    AnalysisResultArgs args;
    args.start_frame = start;
    // A stretch counts as trimmed when either end was cut: a start after frame 0, or an explicit
    // end even when it starts at 0.
    args.trimmed = start > 0 || end;
    args.end_seconds = end;
    if (with_times) {
        std::vector<double> times;
        // The times are those of the source from its first frame, not of the stretch, hence start
        // + frames entries in milliseconds. With 200 frames from frame 50 at 10 fps there are 250
        // of them, the last at 24900 ms. A still passes 0 fps and therefore has to pass with_times
        // = false, which keeps this division from being reached.
        for (int i = 0; i < start + frames; ++i) times.push_back(i * 1000.0 / fps);
        args.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
    }
    return AnalysisResult(fps, 64, 48, frames, std::move(tracks), {1}, std::move(args));
}

// The review state stored beside an analysis. It holds settings for track 1, the one id that
// clip() produces, and the blur strength is what tells one file's state from another's after a
// load.
ReviewState decided(int blur)
{
    ReviewState s;
    s.blur_strength = blur;
    s.tracks = {{1, TrackSettings{false, QStringLiteral("ellipse"), std::nullopt}}};
    return s;
}

// One file of a project to write: its source and the analysis's frames (25 fps).
struct Source
{
    // The tests fill this struct by position, for example {path, 50, 0, true, 25.0, std::nullopt,
    // true}. Swapping two fields of the same type, such as frames and start, would still compile
    // and quietly change what those tests write.
    QString path;
    int frames = 10;
    // First source frame of the stretch. {video, 200, 50, true, 10.0, 25.0} stands for source
    // frames 50 to 249, which at 10 fps is 5 s to 25 s.
    int start = 0;
    // False writes a project without frame times, which makes the open read the video again to
    // measure them. A still without times is the exception and is not scanned.
    bool with_times = true;
    double fps = 25.0;
    // Where a trimmed analysis ends, in seconds; none: at the end of the file.
    std::optional<double> end;
    // The analysis keeps the identity of the file as it is when the project is written.
    bool identified = false;
};

// Writes a project of the sources through the engine, with a fixed save time.
QString write_project(const QString& path, const std::vector<Source>& sources)
{
    // The analyses are all built before the loop below takes their addresses. Taking them in this
    // loop would leave dangling pointers as soon as push_back moved the vector's storage.
    std::vector<AnalysisResult> analyses;
    for (const Source& s : sources) {
        analyses.push_back(clip(s.frames, s.fps, s.start, s.with_times, s.end));
        // The identity is read from the file on disk at this moment, so a test has to write its
        // project before it moves, removes or rewrites the source.
        if (s.identified) analyses.back().source_identity = media::source_identity::of(s.path);
    }
    std::vector<project::SaveItem> items;
    // Raised by 10 before each use, so the files get blur 21, 31, 41 and so on in project order.
    // The tests look for 21 in the first file and 31 in the second to show that each review state
    // came back with its own file.
    int blur = 11;
    for (std::size_t i = 0; i < sources.size(); ++i)
        items.push_back({sources[i].path, &analyses[i], decided(blur += 10)});
    // The engine writes the project first, with the time of the call. The file is then unpacked,
    // its stamp replaced and the text packed again, so that the rest stays exactly what the engine
    // produces.
    project::save_many(path, items);
    std::string text = gzip_file::read(path, std::size_t(1) << 28);
    QString json = QString::fromStdString(text);
    // The whitespace around the colon is left open, so the stamp is found whether the JSON is
    // compact or indented.
    json.replace(QRegularExpression(QStringLiteral("\"saved_at\"\\s*:\\s*\"[^\"]*\"")),
                 QStringLiteral("\"saved_at\": \"%1\"").arg(SAVED_AT));
    // The old text is already in memory by now, because the writer goes to the same path that was
    // just read. The file is complete only after finish().
    gzip_file::Writer writer(path);
    const QByteArray bytes = json.toUtf8();
    writer.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    writer.finish();
    return path;
}

// Used to compare a project before and after an open. A file that cannot be opened gives empty
// bytes, so a project deleted on the way would show up as a difference too.
QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each row as "name status", for example "a.mp4 analyzed", in list order. Only the file name
// is kept, so tests that care which folder a file was taken from check input_path() as well.
QStringList row_texts(const SetupPage& page)
{
    QStringList out;
    for (int i = 0; i < page.files()->queue_count(); ++i)
        out << QFileInfo(page.files()->item(i).input).fileName() + " " + status_name(page.files()->item(i).status);
    return out;
}

// Looks at the last toast found under the window and recognises its level by the background colour
// in its style sheet. With no toast at all the answer is false for any level.
bool toast_has_level(QWidget* window, ToastLevel level)
{
    const QList<Toast*> shown = window->findChildren<Toast*>();
    return !shown.isEmpty() && shown.back()->styleSheet().contains(status_colors(level).background);
}

// What the user was shown, and the answers a test gives: boxes by their window title.
struct Script
{
    // Filled for each dialog before its answer runs. Inside an answer, titles.size() == 1
    // therefore means that this is the first dialog of the test.
    std::vector<QString> titles;
    // Runs parallel to titles: a dialog that is not a message box adds an empty list, so the same
    // index fits both.
    std::vector<QStringList> buttons;
    // Grows only for message boxes. Its index matches that of titles only as long as no other kind
    // of dialog, such as the progress dialog, came earlier.
    std::vector<QString> informative;
    std::vector<dialogs::FileRequest> files;
    // Keyed by the window title and called again each time a dialog with that title comes up. The
    // returned number is the dialog's result; a title without an entry is answered with Rejected,
    // as if the user had closed it.
    std::map<QString, std::function<int(QDialog&)>> answer;
    // Left unset, each file dialog returns no file, which is what a cancelled dialog gives.
    std::function<QStringList(const dialogs::FileRequest&)> file_answer;
    // Declared last and so destroyed first, while the members that its callbacks write to still
    // exist. The callbacks hold the address of this Script, so the object has to stay where it was
    // constructed.
    std::unique_ptr<dialogs::ScopedDialogScript> guard;

    Script()
    {
        guard = std::make_unique<dialogs::ScopedDialogScript>(dialogs::DialogScript{
            .dialog =
                [this](QDialog& d) {
                    titles.push_back(d.windowTitle());
                    QStringList texts;
                    if (auto* box = qobject_cast<QMessageBox*>(&d)) {
                        for (QAbstractButton* b : box->buttons()) texts << b->text();
                        informative.push_back(box->informativeText());
                    }
                    buttons.push_back(texts);
                    const auto it = answer.find(d.windowTitle());
                    return it != answer.end() ? it->second(d) : int(QDialog::Rejected);
                },
            .menu = {},
            .files =
                [this](const dialogs::FileRequest& r) {
                    // The request is recorded before the answer is asked for, so file_answer sees
                    // a count that includes the current request. That is why tests pick the reply
                    // with files.size() - 1.
                    files.push_back(r);
                    return file_answer ? file_answer(r) : QStringList();
                },
        });
    }
};

// Answers a question by the words on its button. The dialog must really be a QMessageBox, since
// the cast is not checked, so this belongs only in answers whose title is known to be a message
// box.
int press(QDialog& d, const QString& text)
{
    return dialogs::press(static_cast<QMessageBox&>(d), text);
}

// The scan and the HDR conversion of a reopened project, faked: what they were asked for and
// what the open's dialogs showed meanwhile.
struct SlowEngine
{
    // The length limit of each scan, in seconds, in the order the files were read. An empty list
    // shows that no source was read at all.
    std::vector<double> scan_seconds;
    std::vector<QString> labels;
    // The bar's value as each scan begins, with -2 when there was no dialog. QProgressDialog
    // itself uses -1 for a bar that has not started, so the two cases stay apart.
    std::vector<int> values_at_start;
    // How far into the source each conversion was asked to go, in seconds; -1 stands for no limit.
    // An empty list shows that no conversion was asked for.
    std::vector<double> hdr_until;
    // Set by the test on the GUI thread and polled by the conversion on the work thread, hence
    // atomic.
    std::atomic<bool> release{false};
    // A test with a video named "hdr" must set this before it opens the project: calling an empty
    // std::function throws. The test with the HDR-named still leaves it empty on purpose and
    // checks that hdr_until stays empty.
    std::function<hdr::Prepared(const hdr::ProgressCallback&, const EventPtr&)> convert;
    // Waiting time before each progress report of the scan. 0 turns off both the waiting and the
    // picture of the dialog.
    int scan_pause_ms = 0;
    // Turned true on the GUI thread while the scan blocks on that call, so the scan reads it
    // afterwards without a race. Once it is true, later reports and scans no longer pause.
    bool pictured = false;

    // Takes a pointer to the window pointer because the services are filled in before the window
    // that uses them exists. It is followed only when a scan runs, so a test that builds another
    // window has to update the pointer as well.
    void install(AppServices& s, QWidget** window)
    {
        // The scan runs on the open's work thread; what the dialog shows is read on the GUI thread.
        s.measure_real_fps = [this, window](const QString&, double fps, const media::frame_timing::MeasureOptions& o) {
            const auto on_gui = [window](const std::function<void()>& look) {
                // Blocks the scan until the GUI thread has run the look, which keeps the recorded
                // lists from being touched by two threads at once. Called from the GUI thread
                // itself this would wait for ever, so the scan has to stay on a work thread.
                QMetaObject::invokeMethod(*window, look, Qt::BlockingQueuedConnection);
            };
            scan_seconds.push_back(o.max_seconds.value_or(-1));
            on_gui([&] {
                QProgressDialog* dialog = (*window)->findChild<QProgressDialog*>();
                labels.push_back(dialog ? dialog->labelText() : QString());
                values_at_start.push_back(dialog ? dialog->value() : -2);
            });
            media::frame_timing::Measurement m;
            m.fps = fps;
            // Always yields more frames than the limit covers, so the tests can see the open cut
            // the times to what the analysis needs. A limit of 32 s at 25 fps gives 33 × 25 + 5 =
            // 830 frames.
            const int frames = static_cast<int>(std::lround((*o.max_seconds + 1) * fps)) + 5;
            std::vector<double> times;
            for (int i = 0; i < frames; ++i) {
                times.push_back(i * 1000.0 / fps);
                // Reports after each 200 frames: a scan of 830 frames reports four times, at 200,
                // 400, 600 and 800. A source of 10 frames is over before the first report.
                if ((i + 1) % 200 == 0) {
                    // The dialog shows once the open has taken 400 ms: a picture of it then.
                    if (scan_pause_ms && !pictured)
                        std::this_thread::sleep_for(std::chrono::milliseconds(scan_pause_ms));
                    o.progress(i + 1);
                    if (scan_pause_ms && !pictured)
                        on_gui([&] {
                            QProgressDialog* dialog = (*window)->findChild<QProgressDialog*>();
                            // The dialog may exist without having shown itself yet. In that case
                            // no picture is taken, and the next report tries again.
                            if (dialog && dialog->isVisible()) {
                                test::save_shot(dialog, "project_progress_dialog");
                                pictured = true;
                            }
                        });
                }
            }
            m.frame_count = frames;
            m.times = std::move(times);
            return m;
        };
        s.analysis.hdr_transfer = [](const QString& path) {
            // HDR is decided by the path alone: a source counts as HDR when "hdr" stands anywhere
            // in it, folders included. Names in the other tests must avoid these letters, or their
            // files would be sent to the conversion.
            return path.contains("hdr") ? std::optional<QString>(QStringLiteral("pq")) : std::nullopt;
        };
        // Records the requested end and hands over to the test's own convert, on the thread the
        // open calls it from.
        s.analysis.hdr_prepare = [this](const QString&, const QString&, std::optional<double> until,
                                        const hdr::ProgressCallback& progress, const EventPtr& stop, bool) {
            hdr_until.push_back(until.value_or(-1));
            return convert(progress, stop);
        };
    }
};

struct OpenBatch : Batch
{
    SlowEngine slow;
    QWidget* shown = nullptr;
    // The base class has already built a window with its plain services. It is dropped here and
    // another one is built, because the faked scan and conversion have to be in the services
    // before the window receives them.
    OpenBatch()
    {
        window.reset();
        AppServices s = engine.services(&clock);
        slow.install(s, &shown);
        window = std::make_unique<AppWindow>(s);
        // Set only once the window exists. The scan reads through this pointer much later, when a
        // project is opened.
        shown = window.get();
        window->resize(940, 680);
        setup()->engine_card()->use_gpu->setChecked(false);
        // Belongs to the new window's controls, so it is entered again here. Exports and converted
        // copies are expected under this folder.
        setup()->output_dir->setText(dir.filePath("out"));
    }
};

void wait_for_release(SlowEngine& slow)
{
    while (!slow.release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(AppWindowProjects, FilesWhereTheyWereOrBesideTheProjectOpenWithoutAQuestion)
{
    OpenBatch b;
    // A list that already holds a file makes the replacement visible: after the open, earlier.mp4
    // must be gone from the rows.
    b.drop({b.file("earlier.mp4")});
    Script script;
    const QString project_path = b.dir.filePath("proj/holiday.veilmark");
    QDir().mkpath(b.dir.filePath("proj"));
    // A still image without frame times is neither scanned nor asked about HDR (the fake
    // conversion would take any name with "hdr").
    const std::vector<Source> sources = {{b.file("src/a.mp4")}, {b.file("src/b.mp4")}, {b.file("src/hdr_photo.jpg"), 1, 0, false, 0.0}};
    write_project(project_path, sources);
    // b.mp4 moved into the project's folder under its own name.
    ASSERT_TRUE(QFile::rename(b.dir.filePath("src/b.mp4"), b.dir.filePath("proj/b.mp4")));
    // Read after b.mp4 has moved and before the open, so the comparison at the end covers the open
    // alone.
    const QByteArray before = bytes_of(project_path);

    // The three sources take three routes: a.mp4 is still at its saved path, b.mp4 is found beside
    // the project by its name, and the photo is opened without a scan although it has no frame
    // times.
    open_project(*b.window, project_path);

    EXPECT_TRUE(script.titles.empty()) << "no question, no dialog";
    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("a.mp4 analyzed", "b.mp4 analyzed", "hdr_photo.jpg analyzed"))
        << "the list is replaced";
    EXPECT_TRUE(b.slow.scan_seconds.empty());
    EXPECT_TRUE(b.slow.hdr_until.empty());
    EXPECT_EQ(b.setup()->files()->input_path(1), b.dir.filePath("proj/b.mp4"));
    EXPECT_EQ(b.window->batch_run().phase(), Phase::reviewing);
    ReviewHub* hub = b.window->batch_run().review_hub();
    ASSERT_TRUE(hub);
    ASSERT_EQ(hub->entries().size(), 3u);
    // 21 and 31 are the strengths write_project gave to the first and second source, so each state
    // has followed its own file, including the one that moved.
    EXPECT_EQ(hub->states().at(0).blur_strength, 21);
    EXPECT_EQ(hub->states().at(1).blur_strength, 31);
    EXPECT_EQ(hub->entries()[0].analysis, b.window->batch_run().analyses().at(0)) << "the loaded object itself";
    // The file on screen is fingerprinted as it is shown; one not shown yet keeps the opened-project mark.
    EXPECT_EQ(hub->entries()[1].analysis->saved_fingerprint, review::OPENED_FROM_PROJECT);
    // Changed, the file is the project's unsaved change: the close question names the project by it.
    EXPECT_EQ(hub->entries()[0].analysis->project_path, project_path);
    EXPECT_TRUE(b.window->batch_run().review_states().empty());
    // The toast counts videos and images separately, so the still is not added to the videos.
    EXPECT_THAT(toasts(b.window.get()), ElementsAre("Project opened 2 videos and 1 image - holiday.veilmark - saved 2024-06-01 18:22"));
    EXPECT_TRUE(toast_has_level(b.window.get(), ToastLevel::Success));
    EXPECT_TRUE(b.window->findChildren<QProgressDialog*>().isEmpty());
    // Lets work that the open may have queued run first. Without it, a write that comes late would
    // slip past the comparison below.
    settle_events();
    EXPECT_EQ(bytes_of(project_path), before) << "a file found beside the project is not written back";
}

TEST(AppWindowProjects, AMovedFileIsLocatedAndTheProjectChangesOnlyWhenSaved)
{
    OpenBatch b;
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("a.mp4")}, {b.file("old/beach.mp4")}, {b.file("c.mp4")}});
    QDir().mkpath(b.dir.filePath("new"));
    ASSERT_TRUE(QFile::rename(b.dir.filePath("old/beach.mp4"), b.dir.filePath("new/beach.mp4")));
    const QByteArray before = bytes_of(project_path);
    script.answer["Where is the file?"] = [&](QDialog& d) {
        // The question comes twice in this test; only its first appearance is pictured.
        if (script.titles.size() == 1) test::save_shot(&d, "project_where_is_the_file");
        return press(d, QString::fromUtf8("Find it\u2026"));
    };
    // The first file dialog is cancelled: the question comes again.
    script.file_answer = [&](const dialogs::FileRequest&) {
        // The current request is already in script.files, so a size of 1 means the first dialog.
        // It returns nothing, and the second one returns the file's new place.
        return script.files.size() == 1 ? QStringList() : QStringList{b.dir.filePath("new/beach.mp4")};
    };

    open_project(*b.window, project_path);

    EXPECT_THAT(script.titles, ElementsAre("Where is the file?", "Where is the file?"));
    EXPECT_THAT(script.buttons[0], ::testing::UnorderedElementsAre(QString::fromUtf8("Find it\u2026"), "Leave it out", "Cancel"));
    EXPECT_EQ(script.informative[0],
              "Find it and the review opens as it was saved - save the project afterwards and it remembers where the "
              "file is now.  Or leave it out: everything else in the project still opens, and it stays in the list "
              "marked as not found.");
    ASSERT_EQ(script.files.size(), 2u);
    EXPECT_EQ(script.files[0].caption, "Locate beach.mp4");
    // No folder is proposed to the file dialog for the search.
    EXPECT_EQ(script.files[0].dir, QString());
    EXPECT_EQ(script.files[0].filter, MEDIA_FILE_FILTER());
    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("a.mp4 analyzed", "beach.mp4 analyzed", "c.mp4 analyzed"));
    EXPECT_EQ(b.setup()->files()->input_path(1), b.dir.filePath("new/beach.mp4"));
    // Only beach.mp4 is read. a.mp4 and c.mp4 lie where the project says and carry their frame
    // times, so opening them needs no scan.
    EXPECT_EQ(b.slow.scan_seconds.size(), 1u) << "the located file is read to compare it with the analysis";
    ASSERT_TRUE(b.window->batch_run().review_hub());
    EXPECT_THAT(b.window->batch_run().review_hub()->unsaved_names(), ElementsAre("beach.mp4")) << "the new place is work to save";
    settle_events();
    EXPECT_EQ(bytes_of(project_path), before) << "the project file is written only by a save";
    EXPECT_EQ(project::load(project_path).files[1].review.blur_strength, 31);
}

// The window of `b`, its list holding a file dropped earlier, with the files' probes off: a
// project opened now asks about its sources itself.
void open_on_a_listed_file(Batch& b)
{
    AppServices s = b.engine.services(&b.clock);
    s.probe_video = {};
    // The probe has to be cleared in the services before the window is built from them. The file
    // is dropped afterwards, since the new window starts with a list of its own.
    b.window = std::make_unique<AppWindow>(s);
    b.window->resize(940, 680);
    b.drop({b.file("earlier.mp4")});
}

// A located file that is not the video analysed (shorter, or of another picture size) is said to
// be so before anything opens: another file can be chosen, or this one left out, or the open
// cancelled. The scan and the size check are the real ones.
TEST(AppWindowProjects, ALocatedFileThatDoesNotMatchTheAnalysisIsSaidSo)
{
    // Encodes a real video with an exact number of frames and a chosen picture size, creating its
    // folder if needed. The callers can thus vary one property at a time: 10 frames instead of 50
    // at the same size, or 128×96 instead of 64×48 at the same length.
    const auto make = [](const QString& path, int frames, const char* size) {
        QDir().mkpath(QFileInfo(path).path());
        return test::ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=25").arg(size), "-frames:v",
                             QString::number(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             path});
    };
    struct Case
    {
        const char* name;
        QStringList answers; // to each "This file does not match", in turn
        QStringList rows;    // empty: the open was abandoned
    };
    // The number of answers also decides how many wrong files are offered. Two answers go through
    // both wrong files and end at the right one, while a single answer stops at the first
    // mismatch.
    const Case cases[] = {
        {"another file, twice", {QString::fromUtf8("Choose another file\u2026"), QString::fromUtf8("Choose another file\u2026")},
         {"a.mp4 analyzed", "b.mp4 analyzed"}},
        {"left out", {"Leave it out"}, {"a.mp4 missing", "b.mp4 analyzed"}},
        {"cancelled", {"Cancel"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch b;
        open_on_a_listed_file(b);
        Script script;
        ASSERT_TRUE(make(b.dir.filePath("a.mp4"), 50, "64x48"));
        const QString project_path = b.dir.filePath("holiday.veilmark");
        write_project(project_path, {{b.dir.filePath("a.mp4"), 50}, {b.file("b.mp4")}});
        ASSERT_TRUE(QDir().mkpath(b.dir.filePath("keep")));
        // Moved only after the project was written, so the project names a place where nothing is
        // left. The "keep" folder is not the project's own folder, so the file is not found
        // without asking.
        ASSERT_TRUE(QFile::rename(b.dir.filePath("a.mp4"), b.dir.filePath("keep/a.mp4")));
        ASSERT_TRUE(make(b.dir.filePath("wrong/a.mp4"), 10, "64x48"));
        ASSERT_TRUE(make(b.dir.filePath("wrong/big.mp4"), 50, "128x96"));
        const QByteArray before = bytes_of(project_path);
        // Handed out in this order, one for each file dialog: too short, then of the wrong picture
        // size, then the analysed video itself.
        const QStringList picks{b.dir.filePath("wrong/a.mp4"), b.dir.filePath("wrong/big.mp4"),
                                b.dir.filePath("keep/a.mp4")};
        script.answer["Where is the file?"] = [](QDialog& d) { return press(d, QString::fromUtf8("Find it\u2026")); };
        script.file_answer = [&](const dialogs::FileRequest&) { return QStringList{picks.value(int(script.files.size()) - 1)}; };
        QStringList texts;
        int asked = 0;
        script.answer["This file does not match"] = [&](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            texts << box.text() + " | " + box.informativeText();
            if (asked == 0 && c.answers.size() == 2) test::save_shot(&d, "project_file_does_not_match");
            // The answer is picked by the running number, which goes up only here. The picture
            // above is therefore tied to the first question of the two-answer case.
            return press(d, c.answers.value(asked++));
        };

        open_project(*b.window, project_path);

        ASSERT_GE(texts.size(), 1);
        EXPECT_EQ(texts[0], "a.mp4 does not match the analysis in this project: it is not the video that was "
                            "reviewed. | It has 10 frames where the analysis covers 50.  Choose another file, or leave "
                            "this one out: everything else in the project still opens.");
        if (c.answers.size() == 2) {
            ASSERT_EQ(texts.size(), 2);
            EXPECT_THAT(texts[1].toStdString(),
                        HasSubstr("big.mp4 does not match the analysis in this project: it is not the video that was "
                                  "reviewed. | Its pictures are 128×96 pixels, the analysed ones 64×48."));
            EXPECT_EQ(b.setup()->files()->input_path(0), b.dir.filePath("keep/a.mp4"));
            // The file that opens has 50 times. Had those of the first pick been kept, there would
            // be 10.
            EXPECT_EQ(b.window->batch_run().analyses().at(0)->frame_times->size(), 50u) << "measured on the file that matches";
        }
        // Once the matching file is chosen the question does not return, so it was asked exactly
        // as often as there are answers.
        EXPECT_EQ(texts.size(), c.answers.size());
        if (c.rows.isEmpty()) {
            EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending")) << "abandoned: nothing changed";
            EXPECT_FALSE(b.window->batch_run().review_hub());
        } else {
            EXPECT_EQ(row_texts(*b.setup()), c.rows);
        }
        settle_events();
        EXPECT_EQ(bytes_of(project_path), before) << "the project on disk still names the old place";
    }
}

// A located file of the analysed picture size and length whose content is not the file the
// analysis identified is another file, not one that changed: it is said to be so, and another
// file may be chosen, as for any file that does not match. The identity, scan and probe are the
// real ones.
TEST(AppWindowProjects, ALocatedFileOfTheSamePicturesAndLengthButOtherContentIsAnotherFile)
{
    // The two files differ only in the test pattern. Length, picture size, rate and encoder
    // settings are the same, so neither the scan nor the size check can tell them apart and the
    // stored identity has to.
    const auto make = [](const QString& path, const char* pattern) {
        QDir().mkpath(QFileInfo(path).path());
        return test::ffmpeg({"-f", "lavfi", "-i", QString("%1=size=64x48:rate=25").arg(pattern), "-frames:v", "50",
                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    };
    const QString choose = QString::fromUtf8("Choose another file\u2026");
    struct Case
    {
        const char* name;
        // With a second source there is something left to open, which is what brings the "Leave it
        // out" button and changes the closing sentence of the question.
        bool many;
        QString answer;   // to "This file does not match"
        QStringList rows; // empty: the open was abandoned
    };
    const Case cases[] = {
        {"one file, another chosen", false, choose, {"a.mp4 analyzed"}},
        {"one file, cancelled", false, "Cancel", {}},
        {"two files, left out", true, "Leave it out", {"a.mp4 missing", "b.mp4 analyzed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch b;
        open_on_a_listed_file(b);
        Script script;
        ASSERT_TRUE(make(b.dir.filePath("a.mp4"), "testsrc2"));
        // The last value switches on the identity, taken from a.mp4 as it is now. It must be in
        // the project before the file moves to "keep" and the lookalike is made.
        std::vector<Source> sources{{b.dir.filePath("a.mp4"), 50, 0, true, 25.0, std::nullopt, true}};
        if (c.many) sources.push_back({b.file("b.mp4"), 10});
        const QString project_path = b.dir.filePath("holiday.veilmark");
        write_project(project_path, sources);
        ASSERT_TRUE(QDir().mkpath(b.dir.filePath("keep")));
        ASSERT_TRUE(QFile::rename(b.dir.filePath("a.mp4"), b.dir.filePath("keep/a.mp4")));
        ASSERT_TRUE(make(b.dir.filePath("other/a.mp4"), "testsrc"));
        // The lookalike comes first. After "Choose another file…" the file dialog opens a second
        // time and gets the analysed file from "keep".
        const QStringList picks{b.dir.filePath("other/a.mp4"), b.dir.filePath("keep/a.mp4")};
        script.answer["Where is the file?"] = [](QDialog& d) { return press(d, QString::fromUtf8("Find it\u2026")); };
        script.file_answer = [&](const dialogs::FileRequest&) { return QStringList{picks.value(int(script.files.size()) - 1)}; };
        QStringList texts;
        script.answer["This file does not match"] = [&](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            texts << box.text() + " | " + box.informativeText();
            if (c.answer == choose) test::save_shot(&d, "project_located_another_file");
            return press(d, c.answer);
        };

        open_project(*b.window, project_path);

        // Two titles are enough even when another file is chosen: that button leads straight to
        // the file dialog, without "Where is the file?" being asked again.
        ASSERT_THAT(script.titles, ElementsAre("Where is the file?", "This file does not match"))
            << "never the question about a file that changed";
        if (c.many)
            EXPECT_THAT(script.buttons[1], ::testing::UnorderedElementsAre(choose, "Leave it out", "Cancel"));
        else
            EXPECT_THAT(script.buttons[1], ::testing::UnorderedElementsAre(choose, "Cancel"));
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(texts[0], "a.mp4 does not match the analysis in this project: it is not the video that was "
                            "reviewed. | Its pictures and its length are those of the analysed file, but its content "
                            "is not: it is another file.  " +
                                QString(c.many ? "Choose another file, or leave this one out: everything else in the "
                                                 "project still opens."
                                               : "Choose another file, or cancel the opening."));
        if (c.rows.isEmpty()) {
            EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending")) << "abandoned: nothing changed";
            EXPECT_FALSE(b.window->batch_run().review_hub());
        } else {
            EXPECT_EQ(row_texts(*b.setup()), c.rows);
        }
        if (c.answer == choose) {
            EXPECT_EQ(b.setup()->files()->input_path(0), b.dir.filePath("keep/a.mp4")) << "the file analysed opens";
            ASSERT_TRUE(b.window->batch_run().review_hub());
            EXPECT_EQ(b.window->batch_run().review_hub()->entries().size(), 1u);
        }
    }
}

TEST(AppWindowProjects, ALeftOutFileIsListedFirstAsMissingAndNamedInTheToast)
{
    Batch b;
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("a.mp4")}, {b.file("beach.mp4")}, {b.file("c.mp4")}});
    // Deleted after the project was written. It is the second of three sources, so its row at the
    // top shows that left-out files are moved to the front and not kept in project order.
    QFile::remove(b.dir.filePath("beach.mp4"));
    script.answer["Where is the file?"] = [](QDialog& d) { return press(d, "Leave it out"); };

    open_project(*b.window, project_path);

    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("beach.mp4 missing", "a.mp4 analyzed", "c.mp4 analyzed"));
    EXPECT_EQ(b.setup()->files()->item(0).input, b.dir.filePath("beach.mp4"));
    EXPECT_EQ(b.setup()->files()->item(0).error_msg, "in this project, but not on disk any more");
    ASSERT_TRUE(b.window->batch_run().review_hub());
    // The left-out file has a row in the list but no entry in the review, so positions in the one
    // do not match positions in the other here.
    EXPECT_EQ(b.window->batch_run().review_hub()->entries().size(), 2u);
    // The count covers only what opened, 2 of the 3 sources; the third is named at the end. The
    // toast also turns from Success to Warning.
    EXPECT_THAT(toasts(b.window.get()),
                ElementsAre("Project opened 2 videos - holiday.veilmark - saved 2024-06-01 18:22. Left out, not on "
                            "disk: beach.mp4"));
    EXPECT_TRUE(toast_has_level(b.window.get(), ToastLevel::Warning));
    test::save_shot(b.window.get(), "project_opened_one_left_out");
}

// Leaving out the only file would leave nothing to open, so the button and its sentence are
// absent. Cancelling must then keep the earlier list, stay in the setup phase and show no toast.
TEST(AppWindowProjects, AOneFileProjectOffersNoLeavingOutAndCancelChangesNothing)
{
    Batch b;
    b.drop({b.file("earlier.mp4")});
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("gone.mp4")}});
    QFile::remove(b.dir.filePath("gone.mp4"));
    const QByteArray before = bytes_of(project_path);
    script.answer["Where is the file?"] = [](QDialog& d) {
        test::save_shot(&d, "project_where_is_the_file_one");
        return press(d, "Cancel");
    };

    open_project(*b.window, project_path);

    ASSERT_THAT(script.titles, ElementsAre("Where is the file?"));
    EXPECT_THAT(script.buttons[0], ::testing::UnorderedElementsAre(QString::fromUtf8("Find it\u2026"), "Cancel"));
    EXPECT_EQ(script.informative[0], "Find it and the review opens as it was saved - save the project afterwards and it "
                                     "remembers where the file is now.");
    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending"));
    EXPECT_EQ(b.window->batch_run().phase(), Phase::setup);
    EXPECT_FALSE(b.window->batch_run().review_hub());
    EXPECT_TRUE(toasts(b.window.get()).empty());
    EXPECT_EQ(bytes_of(project_path), before);
}


// A one-file project whose source moved asks at once, before the open's progress has shown
// itself. The question is answered with the real pointer and keyboard, through the window system
// as a user's input comes, after the moment the progress would show: it stays out of the way
// while the program asks, so nothing blocks the question, and it comes back for the reading that
// follows the answer.
TEST(AppWindowProjects, TheQuestionOfAOneFileProjectTakesAClickAndReturn)
{
    struct Case
    {
        const char* how;
        bool by_click;
    };
    for (const Case& c : {Case{"click", true}, Case{"return", false}}) {
        SCOPED_TRACE(c.how);
        OpenBatch b;
        b.window->show();
        // The events below go through the window system, so the window has to be on screen before
        // the question is put over it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(b.window.get()));
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        // Long enough for the located file's scan to report its progress.
        write_project(project_path, {{b.file("old/beach.mp4"), 250}});
        QDir().mkpath(b.dir.filePath("new"));
        ASSERT_TRUE(QFile::rename(b.dir.filePath("old/beach.mp4"), b.dir.filePath("new/beach.mp4")));
        script.file_answer = [&](const dialogs::FileRequest&) { return QStringList{b.dir.filePath("new/beach.mp4")}; };
        // The scan waits past the progress's 400 ms before its first report.
        b.slow.scan_pause_ms = 700;
        // Starts as true, the failing value, so the test also fails if the question never appears
        // and the answer never runs.
        bool progress_over_question = true;
        script.answer["Where is the file?"] = [&](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            // As the program runs it: application-modal.
            box.hide();
            // Qt applies a changed modality only when a window is shown, so the box is hidden
            // before this line and shown again after it.
            box.setWindowModality(Qt::ApplicationModal);
            box.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
            // Past the 400 ms after which the open's progress shows itself.
            pass_timers(400);
            QProgressDialog* progress = b.window->findChild<QProgressDialog*>();
            progress_over_question = progress && progress->isVisible();
            test::save_shot(&box, QStringLiteral("project_where_is_the_file_answerable_%1").arg(c.how));
            // The whole screen: what is over the question.
            test::save_shot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                            QStringLiteral("project_where_is_the_file_screen_%1").arg(c.how));
            // Found by its text, since the order of buttons in a message box depends on the
            // platform's style.
            QPushButton* find = nullptr;
            for (QAbstractButton* button : box.buttons())
                if (button->text() == QString::fromUtf8("Find it\u2026")) find = static_cast<QPushButton*>(button);
            EXPECT_TRUE(find);
            // Returning here keeps the test from using a null pointer. The open is then abandoned,
            // and the checks after it fail as well.
            if (!find) return int(QDialog::Rejected);
            if (c.by_click) {
                // The click is sent to the box's window and not to the button, so the position is
                // converted to the box's coordinates. Anything modal in the way can then stop it
                // as it would stop a user's click.
                QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, find->mapTo(&box, find->rect().center()));
            } else {
                // Return presses the default button, so the keyboard way works only if "Find it…"
                // is that button.
                EXPECT_TRUE(find->isDefault());
                QTest::keyClick(box.windowHandle(), Qt::Key_Return);
            }
            // Handles what the click or key has queued before the box is looked at. An answered
            // box is hidden by then; one still visible was not reached by the input.
            QCoreApplication::processEvents();
            // Unanswered, the box is closed without a button, which abandons the open.
            return box.isVisible() ? int(QDialog::Rejected) : box.result();
        };

        open_project(*b.window, project_path);

        EXPECT_FALSE(progress_over_question) << "the progress stays aside while the question is up";
        EXPECT_THAT(script.titles, ElementsAre("Where is the file?"));
        EXPECT_EQ(script.files.size(), 1u) << "the answer was Find it";
        EXPECT_THAT(row_texts(*b.setup()), ElementsAre("beach.mp4 analyzed"));
        EXPECT_TRUE(b.window->batch_run().review_hub());
        EXPECT_TRUE(b.slow.pictured) << "the progress came back for the reading of the located file";
    }
}

// A reopened video that was analysed trimmed: its row shows the trim that the analysis and the
// export use, the Trim dialog opens on it, and the analysis is reused only while the trim stays
// as it was; a changed trim has the video analysed again for the new stretch.
TEST(AppWindowProjects, AReopenedTrimmedVideoShowsItsTrimInTheListAndTheTrimDialog)
{
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "trim changed" : "trim kept");
        Batch b;
        b.window->show();
        const QString video = b.dir.filePath("src/walk.mp4");
        QDir().mkpath(b.dir.filePath("src"));
        ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-t", "30", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", video}));
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        // Source frames 50 to 249 of a 10 fps video: 0:05 to 0:25.
        write_project(project_path, {{video, 200, 50, true, 10.0, 25.0}});

        open_project(*b.window, project_path);

        ASSERT_TRUE(b.window->batch_run().review_hub());
        EXPECT_EQ(b.setup()->files()->item(0).trim, (TrimSpan{5.0, 25.0}));
        EXPECT_THAT(b.setup()->files()->queue_list->item(0)->text().toStdString(),
                    HasSubstr("trimmed 0:05.0\u20130:25.0"));
        // Leaves the review for the setup page, answering yes if that is asked about. The trim can
        // then be changed and the run started again.
        answering_yes([&] { QTest::mouseClick(b.window->header->step_button(STEP_SETUP), Qt::LeftButton); });
        ASSERT_EQ(b.window->batch_run().phase(), Phase::setup);
        if (!change) test::save_shot(b.window.get(), "project_reopened_trim_mark");

        QString range;
        script.answer["Trim walk.mp4"] = [&](QDialog& d) {
            auto& dialog = static_cast<TrimDialog&>(d);
            // Read before the end is changed, so it shows the trim the dialog opened on in both
            // rounds.
            range = dialog.range_label()->text();
            if (!change) test::save_shot(&d, "project_reopened_trim_dialog");
            if (change) {
                // The slider counts milliseconds: 15000 is 0:15. The button then takes the
                // slider's position as the new end, so the slider has to be set first. The trim
                // becomes 5 s to 15 s.
                dialog.slider()->setValue(15000);
                QTest::mouseClick(dialog.btn_end(), Qt::LeftButton);
            }
            return int(QDialog::Accepted);
        };
        // The Trim button works on the selected row, so the row has to be selected before the
        // click.
        b.setup()->files()->queue_list->setCurrentRow(0);
        QTest::mouseClick(b.setup()->files()->btn_trim, Qt::LeftButton);
        EXPECT_EQ(range, "Keeping 0:05.0 to 0:25.0  (0:20.0 of 0:30.0)");

        b.press_start();
        ASSERT_TRUE(b.wait_phase(Phase::reviewing));
        const auto& analysis = b.window->batch_run().analyses().at(0);
        if (change) {
            // Opening a project analyses nothing, so the counter stands at 0 until Start. One call
            // means that the saved result was not reused for the shorter stretch.
            EXPECT_EQ(b.engine.analysed, 1) << "the new stretch is analysed";
            EXPECT_EQ(b.setup()->analysis_params(0).trim, (TrimSpan{5.0, 15.0}));
        } else {
            EXPECT_EQ(b.engine.analysed, 0) << "the analysis of the trim shown is reused";
            EXPECT_EQ(analysis->start_frame, 50);
            EXPECT_EQ(analysis->frame_count, 200);
        }
    }
}

TEST(AppWindowProjects, AReopenedVideosClockReadsTheLengthOfItsStretch)
{
    // One real video serves both rounds. It is kept in a folder of its own, since each round makes
    // a new Batch.
    QTemporaryDir media;
    const QString video = media.filePath("walk.mp4");
    // 30 fps with sound and the encoder's default B-frames, as a phone or a screen recorder writes it.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30", "-f", "lavfi", "-i",
                              "sine=frequency=440", "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                              "aac", video}));
    media::frame_timing::MeasureOptions options;
    options.return_times = true;
    const media::frame_timing::Measurement scan = media::frame_timing::measure_real_fps(video, 30.0, options);
    // 10 s at 30 fps. The rounds below cut their times from this list, so a different count would
    // make their captions meaningless.
    ASSERT_EQ(scan.frame_count, 300);
    struct Case
    {
        const char* what;
        int start;
        int frames;
        const char* caption;
    };
    // The clock counts within the stretch. Frames 90 to 119 begin 3 s into the file, yet the
    // caption starts at 0:00 and ends at 0:01, because 30 frames at 30 fps last one second.
    for (const Case& c : {Case{"the whole 10 s", 0, 300, "Frame 1 / 300   \u00b7   0:00 / 0:10"},
                          Case{"a 1 s trim", 90, 30, "Frame 1 / 30   \u00b7   0:00 / 0:01"}}) {
        SCOPED_TRACE(c.what);
        // The analysis as the pass leaves it: the frame times the scan read, up to its stretch's end.
        AnalysisResult analysis = clip(c.frames, 30.0, c.start, false);
        // Copies the times from the file's start to the end of the stretch: 300 for the whole
        // file, 90 + 30 = 120 for the trim. clip() was called without times so that these measured
        // ones take their place.
        analysis.frame_times = std::make_shared<const std::vector<double>>(scan.times->begin(),
                                                                           scan.times->begin() + c.start + c.frames);
        Batch b;
        const QString project_path = b.dir.filePath("walk.veilmark");
        // Saved directly and not through write_project, which would replace these measured times
        // with evenly spaced ones.
        project::save(project_path, video, analysis, decided(21));

        open_project(*b.window, project_path);

        ReviewHub* hub = b.window->batch_run().review_hub();
        ASSERT_TRUE(hub && hub->page());
        EXPECT_EQ(hub->page()->viewer()->frame_label->text().toStdString(), c.caption);
    }
}

TEST(AppWindowProjects, AFileOfAnotherSizeIsAskedAboutAndMeasuredAgain)
{
    struct Case
    {
        bool many;
        QMessageBox::StandardButton answer;
        QStringList rows; // empty: the open was abandoned
        bool located;     // the changed file was located by hand first
    };
    const Case cases[] = {
        {false, QMessageBox::Yes, {"a.mp4 analyzed"}, false},
        {false, QMessageBox::No, {}, false},
        {true, QMessageBox::No, {"a.mp4 missing", "b.mp4 analyzed"}, false},
        {true, QMessageBox::No, {"a.mp4 missing", "b.mp4 analyzed"}, true},
        {true, QMessageBox::Yes, {"a.mp4 analyzed", "b.mp4 analyzed"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "several " << c.many << " yes " << (c.answer == QMessageBox::Yes)
                                        << " located " << c.located);
        OpenBatch b;
        b.drop({b.file("earlier.mp4")});
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        std::vector<Source> sources;
        sources.push_back({b.file("a.mp4")});
        if (c.many) sources.push_back({b.file("b.mp4")});
        write_project(project_path, sources);
        // Writes a.mp4 again at the same path with other content, after the project has recorded
        // it. Only the length has to differ for the question to be asked.
        b.file("a.mp4", "footage of another length");
        if (c.located) {
            QDir().mkpath(b.dir.filePath("new"));
            // The changed file is moved as well, so two questions come in turn: first where the
            // file is, then whether to open it in spite of its size.
            QFile::rename(b.dir.filePath("a.mp4"), b.dir.filePath("new/a.mp4"));
            script.answer["Where is the file?"] = [](QDialog& d) { return press(d, QString::fromUtf8("Find it\u2026")); };
            script.file_answer = [&](const dialogs::FileRequest&) { return QStringList{b.dir.filePath("new/a.mp4")}; };
        }
        script.answer["The file looks different"] = [&](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            EXPECT_EQ(box.text(), "a.mp4 is not the size it was when this project was saved. The boxes may not line "
                                  "up with the footage. Open it anyway?");
            if (c.many && c.located) test::save_shot(&d, "project_file_looks_different");
            return dialogs::press(box, c.answer);
        };
        const QByteArray before = bytes_of(project_path);

        open_project(*b.window, project_path);

        const std::vector<QString> expected_titles =
            c.located ? std::vector<QString>{"Where is the file?", "The file looks different"}
                      : std::vector<QString>{"The file looks different"};
        EXPECT_EQ(script.titles, expected_titles);
        if (c.rows.isEmpty()) {
            EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending")) << "abandoned: nothing changed";
            EXPECT_FALSE(b.window->batch_run().review_hub());
        } else {
            EXPECT_EQ(row_texts(*b.setup()), c.rows);
        }
        // A located file is read before the question, to compare it with the analysis.
        EXPECT_EQ(b.slow.scan_seconds.size(), c.answer == QMessageBox::Yes || c.located ? 1u : 0u)
            << "its frame times are measured again";
        if (c.answer == QMessageBox::Yes) {
            const auto& analysis = b.window->batch_run().analyses().begin()->second;
            ASSERT_TRUE(analysis->frame_times);
            // The faked scan returns at least 30 times here, (0 + 1) × 25 + 5 even for a limit of
            // 0 s, so exactly 10 shows that they were cut to the analysis.
            EXPECT_EQ(analysis->frame_times->size(), 10u) << "as many as the analysis covers";
        }
        settle_events();
        EXPECT_EQ(bytes_of(project_path), before) << "nothing is written into the project by opening it";
    }
}

// A source replaced in its place by a shorter file and opened anyway: its export fails on the row with
// the sentence that the file no longer matches its analysis, and nothing lies in the output
// folder. The scan and the export are the real ones.
TEST(AppWindowProjects, ASourceReplacedByAShorterFileIsNotExportedAsDone)
{
    OpenBatch b;
    {
        // The window is built once more from plain services without the faked scan, and with the
        // real renderer, so that the mismatch is found in real video files. The new window needs
        // its GPU and output settings entered again.
        AppServices s = b.engine.services(&b.clock);
        s.render.render_video = [](const QString& in, const QString& out, AnalysisResult& a,
                                   const renderer::TrackSettingsMap& t, renderer::RenderVideoOptions o) {
            return renderer::render_video(in, out, a, t, std::move(o));
        };
        b.window = std::make_unique<AppWindow>(s);
        b.shown = b.window.get();
        b.window->resize(940, 680);
        b.setup()->engine_card()->use_gpu->setChecked(false);
        b.setup()->output_dir->setText(b.dir.filePath("out"));
    }
    const auto make = [](const QString& path, int frames) {
        return test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", QString::number(frames),
                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    };
    const QString original = b.dir.filePath("a.mp4");
    ASSERT_TRUE(make(original, 50));
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{original, 50}});
    QFile::remove(original);
    // The same path now holds 10 frames instead of 50. That changes the size of the file too, so
    // the open asks before it goes on.
    ASSERT_TRUE(make(original, 10));
    script.answer["The file looks different"] = [](QDialog& d) {
        return dialogs::press(static_cast<QMessageBox&>(d), QMessageBox::Yes);
    };

    open_project(*b.window, project_path);
    ASSERT_EQ(script.titles, (std::vector<QString>{"The file looks different"}));
    ASSERT_TRUE(b.window->batch_run().review_hub());
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    const QueueItem& row = b.setup()->files()->item(0);
    EXPECT_EQ(row.status, QueueStatus::error);
    EXPECT_EQ(row.error_msg.value_or(QString()),
              "This video no longer matches its analysis: it is shorter or its picture is another size than when it "
              "was analysed. Analyse it again before exporting it.");
    // Hidden files are listed as well, since a partial file or a record could be one and would
    // otherwise go unnoticed.
    EXPECT_TRUE(QDir(b.dir.filePath("out")).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "nothing at the target, no partial file, no record";
    test::save_shot(b.window.get(), "project_source_shorter_export_error");
}

// A source rewritten in place after its analysis, by a file of the same size (so the size alone
// tells nothing): its saved boxes are refused, a new analysis is offered, and taking it lists the
// file to be analysed again while the rest of the project opens. A copy with a new time opens.
TEST(AppWindowProjects, ASourceRewrittenInPlaceIsOfferedANewAnalysisInsteadOfItsBoxes)
{
    struct Case
    {
        const char* name;
        bool many;
        bool rewritten;
        const char* answer; // none: no question
        QStringList rows;   // empty: the open was abandoned
        // How many files the review holds afterwards. A file waiting for a new analysis does not
        // count, and 0 also covers the case where no review exists.
        std::size_t reviewed;
    };
    const Case cases[] = {
        {"one file, analysed again", false, true, "Analyse it again", {"a.mp4 pending"}, 0},
        {"two files, analysed again", true, true, "Analyse it again", {"a.mp4 pending", "b.mp4 analyzed"}, 1},
        {"two files, left out", true, true, "Leave it out", {"a.mp4 missing", "b.mp4 analyzed"}, 1},
        {"one file, cancelled", false, true, "Cancel", {}, 0},
        {"a copy with a new time", false, false, nullptr, {"a.mp4 analyzed"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBatch b;
        b.drop({b.file("earlier.mp4")});
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        // The rewritten file has 4000 bytes too, 'z' instead of 'a', so a comparison of sizes
        // finds nothing. The copy repeats the same bytes, which leaves the time as its only
        // difference.
        const QByteArray footage(4000, 'a');
        std::vector<Source> sources;
        sources.push_back({b.file("a.mp4", footage), 10, 0, true, 25.0, std::nullopt, true});
        if (c.many) sources.push_back({b.file("b.mp4", QByteArray(3000, 'b')), 10, 0, true, 25.0, std::nullopt, true});
        write_project(project_path, sources);
        QFile::remove(b.dir.filePath("a.mp4"));
        b.file("a.mp4", c.rewritten ? QByteArray(4000, 'z') : footage);
        {
            QFile f(b.dir.filePath("a.mp4"));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Sets the time two minutes ahead, so that it differs from the recorded one even when
            // the whole test runs within one tick of the file system's clock. setFileTime works
            // only on an open file, hence the block around it.
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
        }
        if (c.answer)
            script.answer["The file looks different"] = [&](QDialog& d) {
                if (c.many && QString::fromUtf8(c.answer) == "Analyse it again")
                    test::save_shot(&d, "project_source_rewritten_in_place");
                return press(d, QString::fromUtf8(c.answer));
            };

        open_project(*b.window, project_path);

        // For the copy, a new time alone must not raise the question: the content still agrees
        // with the stored identity, and the saved boxes are used.
        if (!c.answer) {
            EXPECT_TRUE(script.titles.empty());
        } else {
            ASSERT_THAT(script.titles, ElementsAre("The file looks different"));
            if (c.many)
                EXPECT_THAT(script.buttons[0], ::testing::UnorderedElementsAre("Analyse it again", "Leave it out", "Cancel"));
            else
                EXPECT_THAT(script.buttons[0], ::testing::UnorderedElementsAre("Analyse it again", "Cancel"));
            EXPECT_EQ(script.informative[0],
                      c.many ? "Analyse it again and it waits in the list to have its faces found afresh.  Or leave "
                               "it out: everything else in the project still opens."
                             : "Analyse it again and it waits in the list to have its faces found afresh.  Or cancel "
                               "the opening.");
        }
        if (c.rows.isEmpty()) {
            EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending")) << "abandoned: nothing changed";
        } else {
            EXPECT_EQ(row_texts(*b.setup()), c.rows);
        }
        {
            ReviewHub* hub = b.window->batch_run().review_hub();
            EXPECT_EQ(hub ? hub->entries().size() : 0u, c.reviewed);
            if (hub && c.rewritten) {
                // The size alone would not show which file was dropped, so the names are checked
                // too: with two files it has to be b.mp4 that stays under review.
                for (const ReviewEntry& e : hub->entries()) EXPECT_NE(e.name, "a.mp4") << "never with the old boxes";
            }
        }
        if (c.answer && QString::fromUtf8(c.answer) == "Analyse it again" && !c.many) {
            EXPECT_THAT(toasts(b.window.get()),
                        ElementsAre("Changed since the analysis a.mp4 changed after it was analysed and waits in the "
                                    "list to be analysed again."));
            test::save_shot(b.window.get(), "project_source_rewritten_listed_again");
            // Start finds its faces afresh: the file's new content is what is analysed.
            b.press_start();
            ASSERT_TRUE(b.wait_phase(Phase::reviewing));
            EXPECT_EQ(b.engine.analysed, 1);
        }
    }
}

TEST(AppWindowProjects, FrameTimesAreMeasuredBehindOneDialogAndHdrSourcesConvertedForTheirStretch)
{
    OpenBatch b;
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    // a.mp4 trimmed to frames 300..800 at 25 fps without frame times; b.mp4 has its times; c is HDR.
    write_project(project_path, {{b.file("a.mp4"), 500, 300, false},
                                 {b.file("b.mp4")},
                                 {b.file("c_hdr.mp4"), 500, 300, false}});
    b.window->show();
    // The reports come after 150, 300, 450 and 600 ms, so by the third the dialog has passed its
    // 400 ms and can be pictured. The window is shown above because the dialog has to become
    // visible.
    b.slow.scan_pause_ms = 150;
    // Runs on the work thread. It reports 100 and then holds the result back until the dialog's
    // answer sets release, which shows that the open waits for the copy and not just for the bar.
    b.slow.convert = [&](const hdr::ProgressCallback& progress, const EventPtr&) {
        progress(50);
        progress(100);
        wait_for_release(b.slow);
        return hdr::Prepared{QStringLiteral("pq"), b.dir.filePath("out/c_sdr.mp4")};
    };
    script.answer["Opening project"] = [&](QDialog& d) {
        auto& dialog = static_cast<QProgressDialog&>(d);
        EXPECT_EQ(dialog.labelText(), QString::fromUtf8("Converting HDR colours\u2026"));
        // At 100 the dialog closes by itself; the open still waits for the copy.
        EXPECT_TRUE(wait_until([&] { return !dialog.isVisible(); }, 5000));
        b.slow.release = true;
        return int(QDialog::Accepted);
    };

    open_project(*b.window, project_path);

    EXPECT_THAT(b.slow.scan_seconds, ElementsAre(32.0, 32.0));
    EXPECT_THAT(b.slow.labels, ElementsAre(QString::fromUtf8("Reading a.mp4 (1 of 3)\u2026"),
                                           QString::fromUtf8("Reading c_hdr.mp4 (3 of 3)\u2026")))
        << "one dialog serves both files";
    // The bar starts again at 0 for the second file and does not carry on from where the first one
    // ended.
    EXPECT_THAT(b.slow.values_at_start, ElementsAre(0, 0));
    // The conversion is asked to reach 2 s beyond the 32 s that the analysis covers.
    EXPECT_THAT(b.slow.hdr_until, ElementsAre(34.0));
    EXPECT_THAT(script.titles, ElementsAre("Opening project"));
    ASSERT_EQ(b.window->batch_run().analyses().size(), 3u);
    const AnalysisResult& a = *b.window->batch_run().analyses().at(0);
    ASSERT_TRUE(a.frame_times);
    // The faked scan delivered 830 times; the list is cut to start + frames, 300 + 500.
    EXPECT_EQ(a.frame_times->size(), 800u) << "the first 800 measured times";
    EXPECT_FALSE(a.hdr);
    const AnalysisResult& c = *b.window->batch_run().analyses().at(2);
    EXPECT_EQ(c.hdr, QStringLiteral("pq"));
    // The converted copy is what gets decoded from now on.
    EXPECT_EQ(c.decode_path, b.dir.filePath("out/c_sdr.mp4"));
    EXPECT_TRUE(b.slow.pictured) << "the scan's dialog showed";
    EXPECT_TRUE(b.window->findChildren<QProgressDialog*>().isEmpty()) << "the dialog is gone after the open";
}

TEST(AppWindowProjects, AnHdrConversionCancelledOrFailedLeavesItsFileOutOrEndsTheOpen)
{
    struct Case
    {
        const char* name;
        bool many;
        bool fail;
        QStringList rows;
        // Empty when no toast may appear at all, as when the user cancelled the open of a one-file
        // project.
        QString last_toast;
    };
    const Case cases[] = {
        {"cancelled, several", true, false, {"hdr.mp4 missing", "b.mp4 analyzed"},
         "Project opened 1 video - holiday.veilmark - saved 2024-06-01 18:22. Left out, not on disk: hdr.mp4"},
        {"cancelled, one", false, false, {"earlier.mp4 pending"}, QString()},
        {"full drive, one", false, true, {"earlier.mp4 pending"},
         "Can't convert this HDR video Converting this HDR video needs about 3 GB free in the output folder's "
         "drive; 1 GB are free."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBatch b;
        b.drop({b.file("earlier.mp4")});
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        std::vector<Source> sources;
        sources.push_back({b.file("hdr.mp4")});
        if (c.many) sources.push_back({b.file("b.mp4")});
        write_project(project_path, sources);
        std::atomic<bool> stopped_seen{false};
        // Runs on the work thread and refers to the locals of this test, which is one more reason
        // why the open may not return before it has ended.
        b.slow.convert = [&](const hdr::ProgressCallback& progress, const EventPtr& stop) -> hdr::Prepared {
            // The exception's own sentence is what the toast has to show after its title, so the
            // text here and the one in the cases must stay the same.
            if (c.fail)
                throw hdr::NotEnoughSpace(QStringLiteral(
                    "Converting this HDR video needs about 3 GB free in the output folder's drive; 1 GB are free."));
            // 40 is the sign the dialog's answer waits for. From here on the conversion ends only
            // when it is told to stop.
            progress(40);
            while (!stop->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // ffmpeg takes a moment to stop and remove its partial file.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            // Set 60 ms after the stop was noticed. An open that returned as soon as Cancel was
            // pressed would find it still false.
            stopped_seen = true;
            return hdr::Prepared{QStringLiteral("pq"), std::nullopt};
        };
        script.answer["Opening project"] = [&](QDialog& d) {
            auto& dialog = static_cast<QProgressDialog&>(d);
            if (c.fail) {
                // Nobody presses Cancel here: the failure itself has to close the dialog.
                wait_until([&] { return !dialog.isVisible(); }, 5000);
                return int(QDialog::Rejected);
            }
            // Waits until the conversion is under way, so that Cancel interrupts running work and
            // not one that has yet to start.
            EXPECT_TRUE(wait_until([&] { return dialog.value() == 40; }, 5000));
            if (c.many) test::save_shot(&dialog, "project_hdr_dialog");
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                if (button->text() == "Cancel") button->click();
            EXPECT_FALSE(dialog.isVisible()) << "a cancelled dialog is gone at once";
            return int(QDialog::Rejected);
        };

        open_project(*b.window, project_path);

        if (!c.fail) { EXPECT_TRUE(stopped_seen) << "the open returns only after the conversion stopped"; }
        EXPECT_EQ(row_texts(*b.setup()), c.rows);
        const std::vector<QString> shown = toasts(b.window.get());
        if (c.last_toast.isEmpty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_THAT(shown, ElementsAre(c.last_toast));
        }
    }
}

// A failure of no known kind on the open's work thread, in its HDR conversion or in its reading
// of a file, ends the open with a sentence of the program's own and leaves the list as it was.
TEST(ProjectOpening, AFailureOfNoKnownKindOnItsThreadEndsTheOpenWithASentence)
{
    struct Case
    {
        const char* name;
        bool in_conversion;
        QString toast;
    };
    const Case cases[] = {
        {"the HDR conversion", true, "Can't convert this HDR video Could not convert the HDR colours of this video."},
        {"the reading", false, "Can't open this project This project could not be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBatch b;
        b.drop({b.file("earlier.mp4")});
        Script script;
        const QString project_path = b.dir.filePath("holiday.veilmark");
        // The frame times are left out so that the scan runs, which is where the second case
        // fails. Only the name of the first case's file leads to the conversion.
        write_project(project_path, {{b.file(c.in_conversion ? "hdr.mp4" : "a.mp4"), 250, 0, false}});
        const std::thread::id gui = std::this_thread::get_id();
        std::atomic<bool> on_gui{false};
        b.slow.convert = [&](const hdr::ProgressCallback& progress, const EventPtr&) -> hdr::Prepared {
            on_gui = std::this_thread::get_id() == gui;
            progress(30);
            // An int is not derived from std::exception, so a handler for that type does not catch
            // it; only a catch-all does. Left uncaught on a thread of its own, it would end the
            // whole program.
            throw 7;
        };
        if (!c.in_conversion) {
            AppServices s = b.engine.services(&b.clock);
            // install() sets measure_real_fps itself, so the failing scan has to be assigned after
            // it or it would be overwritten.
            b.slow.install(s, &b.shown);
            s.measure_real_fps = [](const QString&, double, const media::frame_timing::MeasureOptions&)
                -> media::frame_timing::Measurement { throw 7; };
            b.window = std::make_unique<AppWindow>(s);
            b.shown = b.window.get();
            // The new window has an empty list. The file is dropped again so that the check of the
            // unchanged list has something to find.
            b.drop({b.file("earlier.mp4")});
        }
        script.answer["Opening project"] = [&](QDialog& d) {
            EXPECT_TRUE(wait_until([&] { return !d.isVisible(); }, 5000)) << "the failure closes the dialog";
            return int(QDialog::Rejected);
        };
        log::Capture capture(log::Level::Error);

        open_project(*b.window, project_path);

        EXPECT_FALSE(on_gui) << "the conversion runs on a work thread";
        EXPECT_THAT(toasts(b.window.get()), ElementsAre(c.toast));
        EXPECT_EQ(row_texts(*b.setup()), QStringList{"earlier.mp4 pending"});
        EXPECT_FALSE(b.window->findChild<QProgressDialog*>()) << "no progress is left up";
        // The log names the step that failed, with the project's path in the case of the reading,
        // while the toast keeps to a plain sentence.
        const QString logged = c.in_conversion ? QStringLiteral("HDR conversion for a project failed")
                                               : "opening the project " + project_path + " failed";
        EXPECT_THAT(capture.messages("__main__"), ElementsAre(("ERROR __main__: " + logged).toStdString()));
    }
}

// Counts the pointer's moves that reach the widget it watches.
struct MoveCount : QObject
{
    int moves = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseMove) ++moves;
        // Returning false lets the event go on to the widget, so counting does not change what is
        // being measured.
        return false;
    }
};

bool move_reaches(QWidget* widget)
{
    // Without tracking, the moves of an unpressed pointer are not delivered to a widget at all.
    widget->setMouseTracking(true);
    MoveCount count;
    widget->installEventFilter(&count);
    // Sent directly and handled before sendEvent returns, so the count can be read at once. Qt
    // runs filters on the application object before those on the widget, so a move swallowed there
    // is not counted.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    widget->removeEventFilter(&count);
    return count.moves > 0;
}

// While a project opens, its window takes not even the pointer's moves, while the open's own
// conversion dialog, showing the work thread's progress, takes them; the open's end gives the
// window its input back.
TEST(ProjectOpening, WhileItOpensOnlyItsOwnDialogTakesThePointer)
{
    OpenBatch b;
    b.window->show();
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("hdr.mp4"), 250, 0, false}});
    b.slow.convert = [&](const hdr::ProgressCallback& progress, const EventPtr&) {
        progress(40);
        wait_for_release(b.slow);
        return hdr::Prepared{QStringLiteral("pq"), b.dir.filePath("out/hdr_sdr.mp4")};
    };
    const ProjectOpening* opening = b.window->findChild<ProjectOpening*>();
    ASSERT_TRUE(opening);
    // Checked before the open as well: if the helper could never deliver a move, the refusal
    // during the open would prove nothing.
    ASSERT_TRUE(move_reaches(b.setup()->start_btn));
    script.answer["Opening project"] = [&](QDialog& d) {
        auto& dialog = static_cast<QProgressDialog&>(d);
        // Once 40 is shown, the work thread is inside the conversion and waits for release, so the
        // open cannot end while the checks below run.
        EXPECT_TRUE(wait_until([&] { return dialog.value() == 40; }, 5000)) << "the thread's progress is shown";
        EXPECT_TRUE(opening->is_opening());
        EXPECT_FALSE(move_reaches(b.setup()->start_btn));
        EXPECT_TRUE(move_reaches(&dialog));
        // Comes after the pointer checks on purpose, since it lets the conversion return and the
        // open finish.
        b.slow.release = true;
        EXPECT_TRUE(wait_until([&] { return !dialog.isVisible(); }, 5000)) << "the conversion's end closes it";
        return int(QDialog::Accepted);
    };

    open_project(*b.window, project_path);

    EXPECT_THAT(script.titles, ElementsAre("Opening project"));
    EXPECT_FALSE(opening->is_opening());
    ASSERT_EQ(b.window->batch_run().analyses().size(), 1u);
    EXPECT_EQ(b.window->batch_run().analyses().at(0)->decode_path, b.dir.filePath("out/hdr_sdr.mp4"));
    EXPECT_TRUE(b.window->findChildren<QProgressDialog*>().isEmpty()) << "no progress is left up";
    EXPECT_TRUE(move_reaches(b.setup()->start_btn)) << "the window takes the pointer again";
}

TEST(AppWindowProjects, NoClickOrCloseReachesTheWindowWhileAProjectOpens)
{
    OpenBatch b;
    b.window->show();
    b.drop({b.file("earlier.mp4")});
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("hdr.mp4"), 250, 0, false}});
    // Tries the two things a user could do to the window: press Start and close it. It runs at two
    // moments, once at the start of the open and once after the conversion's dialog has gone.
    const auto poke = [&] {
        QTest::mouseClick(b.setup()->start_btn, Qt::LeftButton);
        b.window->close();
    };
    std::vector<bool> visible_after_close;
    b.slow.convert = [&](const hdr::ProgressCallback&, const EventPtr& stop) {
        while (!b.slow.release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Cancel alone does not end this conversion; it waits for release, which stretches the
        // time between the dialog's closing and the end of the open. Having been told to stop, it
        // returns no copy.
        return hdr::Prepared{QStringLiteral("pq"), stop->is_set() ? std::nullopt : std::optional<QString>("x")};
    };
    script.answer["Opening project"] = [&](QDialog& d) {
        // In the wait after the dialog has gone.
        QTimer::singleShot(30, b.window.get(), [&] {
            // Runs inside the open's own wait, which therefore has to keep handling events. If it
            // did not, release would never be set and the open would not end.
            poke();
            visible_after_close.push_back(b.window->isVisible());
            b.slow.release = true;
        });
        for (QPushButton* button : d.findChildren<QPushButton*>())
            if (button->text() == "Cancel") button->click();
        return int(QDialog::Rejected);
    };
    // In the frame-time scan's first tick, before its dialog shows.
    QTimer::singleShot(0, b.window.get(), [&] {
        poke();
        visible_after_close.push_back(b.window->isVisible());
    });

    open_project(*b.window, project_path);

    // Two entries also prove that both timers fired; a poke that never ran would leave the list
    // shorter.
    EXPECT_THAT(visible_after_close, ElementsAre(true, true)) << "both closes were refused";
    EXPECT_TRUE(b.window->isVisible());
    EXPECT_EQ(b.engine.analysed, 0) << "the start button did nothing";
    EXPECT_EQ(b.window->batch_run().phase(), Phase::setup);
    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending"));
}

// The window goes away (the program ends) while its open is still reading a file: the open's
// work stops and the window's end waits for nothing more.
TEST(AppWindowProjects, AWindowThatGoesAwayInTheMiddleOfAnOpenStopsItsWork)
{
    OpenBatch b;
    std::atomic<bool> scanning{false};
    std::atomic<bool> stopped{false};
    {
        AppServices s = b.engine.services(&b.clock);
        s.measure_real_fps = [&](const QString&, double fps, const media::frame_timing::MeasureOptions& o) {
            scanning = true;
            // A limit of 10 s, so that a scan that is never told to stop makes the test fail and
            // does not hang it. In that case `stopped` stays false.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!o.stop_requested() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stopped = o.stop_requested();
            media::frame_timing::Measurement m;
            m.fps = fps;
            return m;
        };
        b.window = std::make_unique<AppWindow>(s);
    }
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("a.mp4"), 250, 0, false}, {b.file("b.mp4")}});

    // Sent as the page's own signal, so control comes back here while the scan is still running
    // and the window can be destroyed in the middle of it.
    Q_EMIT b.setup()->projectRequested(project_path);
    // Destroying the window before the scan has begun would test nothing, so the work thread has
    // to report first.
    ASSERT_TRUE(wait_until([&] { return scanning.load(); }, 5000));
    QElapsedTimer took;
    took.start();
    b.window.reset();
    EXPECT_TRUE(stopped) << "the scan was told to stop";
    // Well below the scan's own 10 s limit, so a window that merely waited for the scan to give up
    // would fail here.
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_TRUE(script.titles.empty());
}

TEST(AppWindowProjects, UnreadableProjectsAndProjectsWithNothingLeftChangeNothing)
{
    Batch b;
    b.drop({b.file("earlier.mp4")});
    Script script;
    const QString junk = b.file("junk.veilmark", random_kilobyte());
    log::Capture capture(log::Level::Info);
    open_project(*b.window, junk);
    ASSERT_EQ(toasts(b.window.get()).size(), 1u);
    EXPECT_THAT(toasts(b.window.get())[0].toStdString(), HasSubstr("Can't open this project "));
    // What follows the title in the toast is the reason shown to the user. It is cut out and
    // looked for in the log, which ties the two texts together without fixing their wording.
    const std::string reason = toasts(b.window.get())[0].mid(QStringLiteral("Can't open this project ").size()).toStdString();
    EXPECT_THAT(capture.messages("__main__"),
                testing::Contains(testing::AllOf(HasSubstr("could not open the project"), HasSubstr("junk.veilmark"),
                                                 HasSubstr(reason))))
        << "the log says why";
    EXPECT_TRUE(toast_has_level(b.window.get(), ToastLevel::Error));

    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("x.mp4")}, {b.file("y.mp4")}});
    QFile::remove(b.dir.filePath("x.mp4"));
    QFile::remove(b.dir.filePath("y.mp4"));
    // The same answer serves both lost files. With each one left out nothing remains, so the open
    // gives up and the list stays as it was.
    script.answer["Where is the file?"] = [](QDialog& d) { return press(d, "Leave it out"); };
    open_project(*b.window, project_path);
    EXPECT_EQ(toasts(b.window.get()).back(), "Nothing to open None of this project's videos could be found.");
    EXPECT_THAT(row_texts(*b.setup()), ElementsAre("earlier.mp4 pending"));
    EXPECT_EQ(b.window->batch_run().phase(), Phase::setup);
}

// ------------------------------------------------------------------ saving

QShortcut* save_shortcut(AppWindow& window)
{
    // Found by its key and not by a name, so it follows the platform's standard Save keys. Returns
    // null when the window has no such shortcut; the caller has to check.
    for (QShortcut* s : window.findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QKeySequence::Save)) return s;
    return nullptr;
}

TEST(AppWindowProjects, TheListSavesOnlyRowsThatStillExistAndHandsOnTheOutcome)
{
    Batch b;
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("a.mp4")}, {b.file("b.mp4")}, {b.file("c.mp4")}});
    open_project(*b.window, project_path);
    ASSERT_EQ(b.window->batch_run().analyses().size(), 3u);
    // The last row leaves the list while the review is open: its analysis stays in memory.
    b.setup()->files()->set_status(2, QueueStatus::pending);
    b.setup()->files()->queue_list->setCurrentRow(2);
    b.setup()->files()->remove_selected();
    ASSERT_EQ(b.setup()->files()->queue_count(), 2);
    // Three analyses remain for two rows. The number of files to save therefore has to come from
    // the rows, and the checks below expect 2.
    ASSERT_EQ(b.window->batch_run().analyses().size(), 3u);
    EXPECT_EQ(b.setup()->saveable_files(), 2);

    std::vector<ReviewEntry> entries = b.window->batch_run().saveable_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b.mp4");
    // The entry shares the analysis that is in memory; a copy with equal content would not pass.
    EXPECT_EQ(entries[1].analysis, b.window->batch_run().analyses().at(1));

    // Several files: the saver first asks how; "one project" then asks for its name.
    std::vector<bool> outcomes;
    script.answer["Save projects"] = [](QDialog& d) {
        auto& box = static_cast<QMessageBox&>(d);
        return dialogs::press(box, "One project for all");
    };
    script.file_answer = [&](const dialogs::FileRequest& r) {
        // The dialog belongs to the main window here. When the review saves, it belongs to the
        // review, and the shortcut test tells the two ways apart by this.
        EXPECT_EQ(r.parent, b.window.get());
        return QStringList{b.dir.filePath("saved/both.veilmark")};
    };
    QDir().mkpath(b.dir.filePath("saved"));
    // True means only that a save was started. The outcome arrives later through the callback, so
    // the test waits for it before it reads the file.
    ASSERT_TRUE(b.window->save_from_setup([&](bool ok) { outcomes.push_back(ok); }));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 10000));
    EXPECT_THAT(outcomes, ElementsAre(true));
    const project::LoadedProject saved = project::load(b.dir.filePath("saved/both.veilmark"));
    ASSERT_EQ(saved.files.size(), 2u) << "the row that is gone is not saved";
    EXPECT_EQ(saved.files[1].source_name, "b.mp4");

    // A cancelled dialog: nothing started, and the callback is never called.
    script.answer.clear();
    script.file_answer = {};
    outcomes.clear();
    EXPECT_FALSE(b.window->save_from_setup([&](bool ok) { outcomes.push_back(ok); }));
    settle_events();
    EXPECT_TRUE(outcomes.empty());
}

// A save from the list that fails is the main window's failure, and is logged under its name,
// not under the review's.
TEST(AppWindowProjects, AFailedSaveFromTheListIsLoggedAsTheMainWindows)
{
    Batch b;
    Script script;
    const QString project_path = b.dir.filePath("holiday.veilmark");
    write_project(project_path, {{b.file("a.mp4")}});
    open_project(*b.window, project_path);
    ASSERT_EQ(b.window->batch_run().analyses().size(), 1u);
    // A file where the project's folder would have to be.
    const QString target = b.file("blocker") + "/a.veilmark";
    script.file_answer = [&](const dialogs::FileRequest&) { return QStringList{target}; };
    std::vector<bool> outcomes;
    log::Capture capture(log::Level::Error);

    // Still true, because the save did start; that it failed is told only by the false handed to
    // the callback.
    ASSERT_TRUE(b.window->save_from_setup([&](bool ok) { outcomes.push_back(ok); }));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 10000));

    EXPECT_THAT(outcomes, ElementsAre(false));
    // Read without a logger's name, so an additional line under another name would be counted too.
    const std::vector<std::string> lines = capture.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR __main__: could not save the project " + target.toStdString());
}

TEST(AppWindowProjects, TheSaveShortcutSavesTheReviewOnScreenElseTheList)
{
    Batch b;
    Script script;
    QShortcut* shortcut = save_shortcut(*b.window);
    ASSERT_TRUE(shortcut);

    // First page, nothing in memory: nothing happens.
    Q_EMIT shortcut->activated();
    EXPECT_TRUE(script.files.empty());
    EXPECT_TRUE(script.titles.empty());

    // During an analysis: nothing happens.
    b.engine.hold = true;
    b.drop({b.file("b.mp4")});
    b.press_start();
    ASSERT_TRUE(wait_until([&] { return b.window->batch_run().phase() == Phase::analyzing; }));
    Q_EMIT shortcut->activated();
    EXPECT_TRUE(script.files.empty());
    b.engine.hold = false;

    // The review on screen: the review saves its files (its own dialogs, parented to it).
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    Q_EMIT shortcut->activated();
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_EQ(script.files[0].caption, "Save project");
    EXPECT_EQ(script.files[0].parent, b.window->batch_run().review_hub());

    // Back on the first page with the analysis kept after an export: the list's save.
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    ASSERT_FALSE(b.window->batch_run().analyses().empty());
    Q_EMIT shortcut->activated();
    ASSERT_EQ(script.files.size(), 2u);
    // The same command now asks on behalf of the window and not of the review, which shows that
    // the list's save was taken.
    EXPECT_EQ(script.files[1].parent, b.window.get());

    // The Project menu's save command takes the same road.
    Q_EMIT b.setup()->saveProjectRequested();
    EXPECT_EQ(script.files.size(), 3u);

    // And the keys themselves reach the shortcut.
    b.window->show();
    b.window->activateWindow();
    // Qt gives shortcuts only to the active window, so the keys may be sent only after the window
    // has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(b.window.get()));
    QTest::keyClick(b.window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(script.files.size(), 4u);
}

} // namespace
} // namespace veilmark
