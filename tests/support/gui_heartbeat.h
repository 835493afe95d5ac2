#pragma once

// A timer that beats every 10 ms on the GUI thread, for the benchmarks of the window: the
// largest time between two beats is how long the window went without answering. On a busy
// machine the thread also waits for a processor now and then; that wait is the machine's, not
// the program's, and `held` leaves it out (the kernel's run-queue time of the thread, from
// /proc): what remains is time the GUI thread spent working or blocked. `raw` is the plain gap.
//
// When a beat is later than `sample_after_ms`, a watch thread asks the GUI thread for its stack
// (a signal whose handler records the return addresses), so that a long hold tells where it was.
// The benchmark programs export their symbols, which names the frames.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace veilmark::test {

// Nanoseconds the calling thread has spent ready to run but waiting for a processor, or none
// where the kernel does not tell.
inline std::optional<long long> run_queue_wait_ns()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long on_cpu = 0;
    long long waiting = 0;
    if (!(stat >> on_cpu >> waiting)) return std::nullopt;
    return waiting;
}

namespace heartbeat_detail {

inline std::atomic<int> taken{0};
inline void* frames[64];
inline std::atomic<int> depth{0};

inline void on_signal(int)
{
    if (taken.load() != 1) return;
    depth = backtrace(frames, 64);
    taken = 2;
}

// "module(mangled+0x12)" -> the demangled function, or the line as it stands.
inline std::string frame_name(const char* line)
{
    std::string s(line);
    const auto open = s.find('(');
    const auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
    const std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? std::string(name) : mangled;
    std::free(name);
    if (out.size() > 160) out = out.substr(0, 157) + "...";
    return out;
}

} // namespace heartbeat_detail

class GuiHeartbeat
{
public:
    explicit GuiHeartbeat(int sample_after_ms = 60)
        : sample_after_ms_(sample_after_ms)
        , gui_(pthread_self())
    {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        struct sigaction action = {};
        action.sa_handler = heartbeat_detail::on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGURG, &action, nullptr);
        void* warm[4];
        backtrace(warm, 4); // loads what backtrace needs before a signal handler calls it
    }
    ~GuiHeartbeat() { stop(); }

    // Starts a step afresh.
    void start()
    {
        clock_.start();
        raw = held = 0;
        {
            std::lock_guard g(lock_);
            stacks_.clear();
            gap_stacks_.clear();
            longest_stacks_.clear();
        }
        restart();
        timer_.start();
        watching_ = true;
        watch_ = std::thread([this] { watch(); });
    }
    // The next gap starts now (after work of the benchmark's own).
    void restart()
    {
        last_ms_ = clock_.elapsed();
        last_wait_ns_ = run_queue_wait_ns().value_or(0);
    }
    void stop()
    {
        if (!watching_) return;
        beat();
        timer_.stop();
        watching_ = false;
        watch_.join();
    }

    long long raw = 0;  // the longest gap between two beats, in ms
    long long held = 0; // the same less the GUI thread's run-queue wait in it

    // The stacks taken during late beats, the most frequent first, as text; then those of the
    // longest hold alone.
    std::string stacks(int most = 3) const
    {
        std::lock_guard g(lock_);
        std::string out = most_frequent(stacks_, most);
        if (!longest_stacks_.empty())
            out += "    in the longest hold (" + std::to_string(held) + " ms) alone:\n" +
                   most_frequent(longest_stacks_, most);
        return out;
    }

private:
    using Counts = std::map<std::string, int>;

    static std::string most_frequent(const Counts& counts, int most)
    {
        std::vector<std::pair<int, std::string>> by_count;
        for (const auto& [text, count] : counts) by_count.emplace_back(count, text);
        std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::string out;
        for (int i = 0; i < std::min<int>(most, by_count.size()); ++i)
            out += "    taken " + std::to_string(by_count[i].first) + "x:\n" + by_count[i].second;
        return out;
    }

    void beat()
    {
        const long long now = clock_.elapsed();
        const long long wait = run_queue_wait_ns().value_or(0);
        raw = std::max(raw, now - last_ms_);
        const long long this_held = now - last_ms_ - (wait - last_wait_ns_) / 1000000;
        {
            std::lock_guard g(lock_);
            if (this_held > held && !gap_stacks_.empty()) longest_stacks_ = gap_stacks_;
            gap_stacks_.clear();
        }
        held = std::max(held, this_held);
        last_ms_ = now;
        last_wait_ns_ = wait;
        beat_at_ = now;
    }

    void watch()
    {
        using namespace heartbeat_detail;
        long long sampled_gap = -1;
        while (watching_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const long long last = beat_at_.load();
            const long long late = clock_.elapsed() - last;
            // One sample every 20 ms of a late gap.
            if (late < sample_after_ms_ || (sampled_gap == last && late < next_sample_)) continue;
            next_sample_ = sampled_gap == last ? next_sample_ + 20 : late + 20;
            sampled_gap = last;
            taken = 1;
            pthread_kill(gui_, SIGURG);
            for (int i = 0; i < 100 && taken.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (taken.load() != 2) {
                taken = 0;
                continue;
            }
            char** names = backtrace_symbols(frames, depth);
            std::string text;
            // The first frames are the handler's and the signal's own.
            for (int i = 2, shown = 0; i < depth && shown < 14; ++i) {
                const std::string name = frame_name(names[i]);
                if (name.find("GuiHeartbeat") != std::string::npos) continue;
                text += "      " + name + "\n";
                ++shown;
            }
            std::free(names);
            taken = 0;
            std::lock_guard g(lock_);
            ++stacks_[text];
            ++gap_stacks_[text];
        }
    }

    const int sample_after_ms_;
    const pthread_t gui_;
    QTimer timer_;
    QElapsedTimer clock_;
    long long last_ms_ = 0;
    long long last_wait_ns_ = 0;
    std::atomic<long long> beat_at_{0};
    long long next_sample_ = 0;
    std::atomic<bool> watching_{false};
    std::thread watch_;
    mutable std::mutex lock_;
    Counts stacks_;
    Counts gap_stacks_;     // those of the gap under way
    Counts longest_stacks_; // those of the longest hold so far
};

} // namespace veilmark::test
