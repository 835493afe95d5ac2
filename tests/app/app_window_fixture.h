#pragma once

// A main window on the real setup page, with the engine faked where it is slow, and the helpers
// the window tests share.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app_window.h"
#include "app/project_opening.h"
#include "core/event.h"
#include "review/review_player.h"
#include "support/box_answers.h"
#include "support/test_files.h"
#include "support/toasts.h"
#include "detection/engine_probe.h"
#include "ui/dialog_seam.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/queue_list_widget.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/switch.h"
#include "ui/toast.h"

namespace veilmark::test {

using Phase = BatchRun::Phase;

inline bool wait_until(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Waits until the project the window is opening has opened (the review is up, a toast said why
// not, or the user abandoned it).
inline void wait_for_open(AppWindow& window, int ms = 60000)
{
    const ProjectOpening* opening = window.findChild<ProjectOpening*>();
    wait_until([&] { return !opening || !opening->is_opening(); }, ms);
}

// Opens the project as the setup page asks for it, and waits until the open has ended.
inline void open_project(AppWindow& window, const QString& path, int ms = 60000)
{
    Q_EMIT window.setup_page->projectRequested(path);
    wait_for_open(window, ms);
}

// Runs `press` with every question answered Yes: the list asks before analysed work goes.
inline void answering_yes(const std::function<void()>& press)
{
    const dialogs::ScopedDialogScript yes{
        dialogs::DialogScript{.dialog = pressing_standard([](QMessageBox&) { return QMessageBox::Yes; })}};
    press();
}

// The texts of the toasts on screen, newest last, as plain text.
inline std::vector<QString> toasts(QWidget* window)
{
    const QStringList texts = toast_texts(*window);
    return {texts.begin(), texts.end()};
}

// The colour a toast is drawn in, read from its picture beside the text.
inline QColor toast_background(Toast* toast)
{
    const QImage picture = toast->grab().toImage();
    return picture.pixelColor(5, picture.height() / 2);
}

inline QStringList statuses(const SetupPage& page)
{
    QStringList out;
    for (int i = 0; i < page.files()->queue_count(); ++i) out << status_name(page.files()->item(i).status);
    return out;
}

inline QByteArray random_kilobyte()
{
    QByteArray bytes(1024, 0);
    for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// An engine whose video analysis gives one face in ten frames, can be held on a file until a
// stop, and whose export writes a small file where the output goes.
struct FakeEngine
{
    std::atomic<int> analysed{0};
    // While set, the analysis of b.mp4 waits for a stop or a release before its first frame, and
    // that of g.mp4 after its first frame.
    std::atomic<bool> hold{false};
    std::atomic<bool> no_result{false}; // the pass returns nothing without a stop
    std::atomic<bool> gpu_engine{true};  // with the switch on, the engine settles on the graphics card
    std::atomic<bool> hold_export{false}; // while set, an export waits for a stop before it writes
    std::vector<QString> exported;   // output paths, in order
    std::atomic<bool> render_hold{false};         // the export waits before writing its file
    std::atomic<bool> render_done_at_stop{false}; // a stop during the wait still leaves the file
    std::atomic<bool> rendering{false};           // an export has begun
    std::atomic<bool> record_fails{false};        // the record writer gives none
    std::atomic<bool> export_fails{false};        // the export throws before it writes anything
    std::atomic<bool> export_silent{false};       // the export's sound could not be written
    std::atomic<bool> gpu_gave_up{false};         // the analysis ends on the processor
    std::atomic<bool> export_restarts{false};     // the export starts over once (its encoder was killed)
    // While set, a preview copy is read from its source until this is cleared, stop or not, as a
    // decoder in the middle of a read does; `preview_reading` tells that one is.
    std::atomic<bool> hold_preview{false};
    std::atomic<bool> preview_reading{false};
    std::mutex lock;
    // While set, each analysis gets frame times of its own, which every copy of it shares: the
    // weak references, by file, tell whether anything still holds an analysis or a copy of it.
    bool mark_analyses = false;
    std::map<QString, std::vector<std::weak_ptr<const std::vector<double>>>> analyses_made;
    int relaunches = 0;   // the window's calls to start the program again (which fail)
    int terminations = 0; // its calls to end the process at once

    AppServices services(double* clock = nullptr)
    {
        AppServices s = AppServices::real();
        s.clean_hdr = {};
        s.clean_previews = {};
        s.clean_downloads = {};
        s.clean_partials = {};
        s.relaunch = [this] {
            ++relaunches;
            return false;
        };
        s.terminate = [this](int) { ++terminations; };
        s.build_preview = [this](const QString&, const AnalysisResult&, const EventPtr&) {
            preview_reading = true;
            while (hold_preview) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            preview_reading = false;
            return std::optional<QString>();
        };
        if (clock) s.monotonic = [clock] { return *clock; };
        // A located file has the pictures of the analyses these tests write.
        s.probe_video = [](const QString&) { return media::frame_timing::Probe{64, 48, 0.4}; };
        s.analysis.hdr_transfer = [](const QString&) { return std::optional<QString>(); };
        s.analysis.note_gpu_run = [](bool) {};
        s.analysis.engine_probe = [this](bool use_gpu) {
            face_detector::EngineInfo info;
            const bool gpu = use_gpu && gpu_engine;
            info.engine = QString::fromLatin1(gpu ? face_detector::ENGINE_GPU : face_detector::ENGINE_CPU);
            info.device = gpu ? QStringLiteral("Test card") : QStringLiteral("processor");
            return info;
        };
        s.analysis.analyze_video = [this](const QString& path,
                                          const analyzer::VideoOptions& o) -> std::optional<AnalysisResult> {
            ++analysed;
            if (no_result || path.endsWith("bad.mp4")) return std::nullopt; // a file that cannot be read
            const auto wait = [&] {
                while (hold && !o.stop_event->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
            if (path.endsWith("b.mp4")) wait();
            if (path.endsWith("g.mp4")) {
                o.stage_callback(analyzer::VideoStage::Frames);
                o.progress_callback(10);
                wait();
            }
            FrameTracks frames(10);
            // With detection skipped, as the real analysis does, no face is found.
            for (auto& f : frames) {
                if (o.skip_detection) break;
                TrackEntry e;
                e.id = 1;
                e.box = Box{10, 10, 40, 40};
                e.score = 0.9;
                f.push_back(e);
            }
            o.progress_callback(100);
            AnalysisResult result(25.0, 64, 48, 10, std::move(frames),
                                  o.skip_detection ? std::set<int>{} : std::set<int>{1});
            result.detector_fell_back = gpu_gave_up;
            if (mark_analyses) {
                std::vector<double> times;
                for (int i = 0; i < 10; ++i) times.push_back(i / 25.0);
                result.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
                std::lock_guard g(lock);
                analyses_made[path].push_back(result.frame_times);
            }
            return result;
        };
        s.render.render_video = [this](const QString&, const QString& out, AnalysisResult&,
                                       const renderer::TrackSettingsMap&, renderer::RenderVideoOptions o) {
            // While held, the export waits before it writes its file; a stop ends it with nothing,
            // unless the file is to be left all the same.
            rendering = true;
            o.progress_callback(5);
            if (export_restarts && o.restart_callback) {
                o.restart_callback();
                o.progress_callback(0);
            }
            while ((render_hold || hold_export) && !o.stop_event->is_set())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (o.stop_event->is_set() && !render_done_at_stop) return renderer::RenderResult{};
            if (export_fails) throw std::runtime_error("No space left on the output drive.");
            write_file(out, "video");
            o.progress_callback(100);
            std::lock_guard g(lock);
            exported.push_back(out);
            renderer::RenderResult result;
            result.audio_missing = export_silent;
            return result;
        };
        s.render.write_record = [this](const AnalysisResult&, const export_record::ExportFacts& f) {
            if (record_fails) return std::optional<QString>();
            const QString path = export_record::report_path(f.output_path);
            write_file(path, "record");
            return std::optional<QString>(path);
        };
        return s;
    }
};

// A window with a fresh output folder and files dropped onto its list.
struct Batch
{
    QTemporaryDir dir;
    FakeEngine engine;
    double clock = 1000.0;
    std::unique_ptr<AppWindow> window;
    std::vector<QString> dialog_titles;
    std::unique_ptr<dialogs::ScopedDialogScript> script;

    // `adjust` changes the window's services before the window is made.
    explicit Batch(bool fake = true, const std::function<void(AppServices&)>& adjust = {})
    {
        answer_dialogs({.dialog = [this](QDialog& d) {
            dialog_titles.push_back(d.windowTitle());
            return int(QDialog::Rejected);
        }});
        QSettings().setValue(QStringLiteral("detection/use_gpu"), false);
        AppServices services = fake ? engine.services(&clock) : [] {
            AppServices s = AppServices::real();
            s.clean_hdr = {};
            s.clean_previews = {};
            s.clean_downloads = {};
            s.clean_partials = {};
            return s;
        }();
        if (adjust) adjust(services);
        window = std::make_unique<AppWindow>(std::move(services));
        window->resize(940, 680);
        setup()->engine_card()->use_gpu->setChecked(false);
        setup()->output_dir->setText(dir.filePath("out"));
        QDir().mkpath(dir.filePath("out"));
    }
    // Closing the window ends what its pages still run (the engine probe among them).
    ~Batch()
    {
        // Closing lets go of the work in memory without saving it.
        answer_dialogs({.dialog = pressing([](QMessageBox& box) {
            const QString discard = QStringLiteral("Close without saving");
            return shown_box(box).buttons.contains(discard) ? discard : QStringLiteral("Stop and close");
        })});
        if (window) window->close();
        // The page's engine probes run on threads of their own; the probe's lock is free once
        // none is inside it any more, so the process never ends under a probe. A probe that
        // keeps the lock fails the test here rather than hanging it.
        auto probed = std::make_shared<Event>();
        std::thread([probed] {
            try {
                face_detector::probe(true);
                face_detector::probe(false);
            } catch (...) {
            }
            probed->set();
        }).detach();
        EXPECT_TRUE(probed->wait_for(60.0)) << "an engine probe still held the engine's lock after 60 s";
    }
    SetupPage* setup() const { return window->setup_page; }
    // From now on the window's dialogs are answered by `answers`, in place of the answers before.
    void answer_dialogs(dialogs::DialogScript answers)
    {
        script.reset(); // the answers before go first, so that going they do not undo these
        script = std::make_unique<dialogs::ScopedDialogScript>(std::move(answers));
    }
    QString file(const QString& name, const QByteArray& bytes = "data")
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        write_file(path, bytes);
        return path;
    }
    // Drops the files onto the list, as from a file browser.
    void drop(const QStringList& paths)
    {
        const int before = setup()->files()->queue_count();
        Q_EMIT setup()->files()->queue_list->filesDropped(paths);
        EXPECT_EQ(setup()->files()->queue_count(), before + paths.size()) << "every dropped file is listed";
    }
    void press_start() { QTest::mouseClick(setup()->start_btn, Qt::LeftButton); }
    bool wait_phase(Phase phase)
    {
        return wait_until([&] { return window->batch_run().phase() == phase && !window->batch_run().work_running(); });
    }
    // Confirms every file of the review and presses "Export all".
    void export_all()
    {
        ReviewHub* hub = window->batch_run().review_hub();
        ASSERT_TRUE(hub);
        for (int i = 0; i < hub->entry_count() && !hub->render_all_btn->isEnabled(); ++i) {
            ASSERT_TRUE(hub->page());
            QTest::mouseClick(hub->page()->continue_btn, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(hub->render_all_btn->isEnabled());
        QTest::mouseClick(hub->render_all_btn, Qt::LeftButton);
    }
};

// A video pass whose every second of work waits for the test: second s runs `step(s, options)`
// once the test allows it, and the pass ends after `end` seconds.
struct ScriptedPass
{
    std::function<void(int second, const analyzer::VideoOptions&)> step;
    int end = 0;
    std::mutex lock;
    std::condition_variable changed;
    int allowed = 0;
    std::atomic<int> done{0};

    std::optional<AnalysisResult> run(const analyzer::VideoOptions& o)
    {
        for (int second = 1; second <= end; ++second) {
            {
                std::unique_lock hold(lock);
                changed.wait(hold, [&] { return allowed >= second || o.stop_event->is_set(); });
            }
            if (o.stop_event->is_set()) return std::nullopt;
            step(second, o);
            done = second;
        }
        return AnalysisResult(25.0, 64, 48, 10, FrameTracks(10), {});
    }

    void allow(int second)
    {
        {
            std::lock_guard hold(lock);
            allowed = second;
        }
        changed.notify_all();
    }
};

// The seconds of "~m:ss left" (or "~h:mm:ss left") on the time line, or none.
inline std::optional<int> seconds_left(const QString& line)
{
    const int tilde = line.indexOf(QLatin1Char('~'));
    if (tilde < 0 || !line.endsWith(QStringLiteral(" left"))) return std::nullopt;
    int total = 0;
    for (const QString& part : line.mid(tilde + 1).chopped(5).split(QLatin1Char(':'))) total = total * 60 + part.toInt();
    return total;
}

} // namespace veilmark::test
