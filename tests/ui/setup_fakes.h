#pragma once

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/toasts.h"
#include "ui/common.h"
#include "ui/setup_probes.h"
#include "ui/toast.h"

// Fakes of the setup page's background probes: they record the threads they run on, can be
// held on a latch, and answer what the test tells them.
namespace veilmark::test {

// A latch that holds callers until it is opened.
class Gate
{
public:
    explicit Gate(bool open = true) : open_(open) {}
    void open()
    {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void close()
    {
        std::lock_guard lock(m_);
        open_ = false;
    }
    void pass()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_;
};

struct FakeProbes
{
    std::thread::id gui = std::this_thread::get_id();
    Gate media_gate;  // holds every size, HDR and thumbnail probe
    std::atomic<int> busy{0};
    std::atomic<int> most_busy{0};
    std::atomic<int> on_gui{0};
    std::atomic<int> hdr_calls{0};
    std::atomic<int> media_calls_done{0};
    std::mutex m;
    std::set<std::thread::id> media_threads;
    std::map<QString, QString> hdr_of;  // path -> transfer

    // The engine: each call takes the next ticket and waits on that ticket's gate.
    std::deque<Gate> engine_gates;  // none: every call passes at once
    std::atomic<int> engine_tickets{0};
    std::atomic<int> engine_done{0};
    std::function<face_detector::EngineInfo(bool)> engine_answer = [](bool on) {
        return face_detector::EngineInfo{QStringLiteral("cpu"), QString(),
                                         on ? QStringLiteral("GPU not supported by this build, using the processor")
                                            : QString(),
                                         false};
    };
    std::vector<std::pair<std::string, std::thread::id>> engine_log;  // "reset" / "probe on" / "probe off"

    double close_wait = 3.0;

    std::shared_ptr<const setup_probes::Probes> make(const std::shared_ptr<FakeProbes>& self)
    {
        auto p = std::make_shared<setup_probes::Probes>();
        std::weak_ptr<FakeProbes> weak = self;
        auto media = [self](auto&& fn) {
            const int now = ++self->busy;
            int seen = self->most_busy.load();
            while (now > seen && !self->most_busy.compare_exchange_weak(seen, now)) {
            }
            if (std::this_thread::get_id() == self->gui) ++self->on_gui;
            {
                std::lock_guard lock(self->m);
                self->media_threads.insert(std::this_thread::get_id());
            }
            self->media_gate.pass();
            auto result = fn();
            --self->busy;
            ++self->media_calls_done;
            return result;
        };
        p->probe_video = [media](const QString&) { return media([] { return MediaMeta{640, 360, 12.0}; }); };
        p->still_size = [media](const QString&) { return media([] { return std::optional<QSize>(QSize(400, 300)); }); };
        p->hdr_transfer = [media, self](const QString& path) {
            ++self->hdr_calls;
            return media([&]() -> std::optional<QString> {
                const auto it = self->hdr_of.find(path);
                if (it == self->hdr_of.end()) return std::nullopt;
                return it->second;
            });
        };
        p->thumbnail = [media](const QString&) {
            return media([] {
                QImage image(64, 36, QImage::Format_RGB888);
                image.fill(QColor(200, 60, 30));
                return std::optional<QImage>(image);
            });
        };
        p->engine_probe = [self](bool on) {
            const int ticket = self->engine_tickets++;
            {
                std::lock_guard lock(self->m);
                self->engine_log.emplace_back(on ? "probe on" : "probe off", std::this_thread::get_id());
            }
            Gate* gate = nullptr;
            {
                std::lock_guard lock(self->m);
                if (ticket < static_cast<int>(self->engine_gates.size())) gate = &self->engine_gates[ticket];
            }
            if (gate) gate->pass();
            auto answer = self->engine_answer(on);
            ++self->engine_done;
            return answer;
        };
        p->reset_gpu = [self] {
            std::lock_guard lock(self->m);
            self->engine_log.emplace_back("reset", std::this_thread::get_id());
        };
        p->close_wait_seconds = close_wait;
        return p;
    }
};

inline std::shared_ptr<FakeProbes> fake_probes() { return std::make_shared<FakeProbes>(); }

// Runs the event loop until the condition holds; false after the time limit.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 10000)
{
    return QTest::qWaitFor(done, limit_ms);
}

// The warning texts of the toasts now on a widget, oldest first; removes the toasts.
inline QStringList take_warnings(QWidget& page)
{
    QStringList texts = take_toasts(page, ToastText::Markup);
    for (QString& text : texts) text.remove(QStringLiteral("<b>Warning</b> &nbsp; "));
    return texts;
}

} // namespace veilmark::test
