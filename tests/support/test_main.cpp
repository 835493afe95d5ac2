#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__linux__)
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/terminate_now.h"
#include "support/test_env.h"

namespace {

// Every test starts from an empty settings store, whatever the tests before it in the same
// process stored (a window closed with "Skip face detection" on, a language picked...).
class CleanSettings : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        QSettings store;
        store.clear();
        store.sync();
    }
};

// A test that runs this long (VEILMARK_TEST_HANG_SECONDS, 300 by default) is taken to hang, where
// ctest would wait 600 s: the program names the test, prints where its main thread waits and aborts.
std::chrono::seconds hang_limit()
{
    const char* given = std::getenv("VEILMARK_TEST_HANG_SECONDS");
    const int seconds = given ? std::atoi(given) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

#if defined(__linux__)
pthread_t main_thread;

void print_stack(int)
{
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}
#endif

class HangWatch : public ::testing::EmptyTestEventListener
{
public:
    HangWatch()
    {
#if defined(__linux__)
        main_thread = pthread_self();
        std::signal(SIGUSR2, print_stack);
        void* warm[1];
        backtrace(warm, 1); // loads the unwinder now, not inside the handler
#endif
        std::thread([this] { watch(); }).detach();
    }

private:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard guard(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = std::chrono::steady_clock::now() + limit_;
        ++serial_;
        changed_.notify_one();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard guard(mutex_);
        name_.clear();
        ++serial_;
        changed_.notify_one();
    }
    void watch()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !name_.empty(); });
            const int serial = serial_;
            if (changed_.wait_until(lock, deadline_, [&] { return serial_ != serial; })) continue;
            std::fprintf(stderr, "\n%s has run for %lld s and is taken to hang; the main thread waits in (addr2line -Cfe names the program's own frames):\n",
                         name_.c_str(), static_cast<long long>(limit_.count()));
#if defined(__linux__)
            pthread_kill(main_thread, SIGUSR2);
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
            std::abort();
        }
    }

    const std::chrono::seconds limit_ = hang_limit();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_;
    int serial_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    veilmark::test::init_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanSettings);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    // The program ends this way too: background work that a page leaves detached (an engine
    // probe still loading its runtime, say) must not meet torn-down statics.
    veilmark::platform::terminate_now(result);
}
