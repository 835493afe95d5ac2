#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/free_memory.h"

namespace veilmark::platform {
namespace {

long long resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "VmRSS:") return words[1].toLongLong() / 1024;
    }
    return -1;
}

// Work threads that allocate at the same time (decoding, inference, the analysis itself) and
// then end: what they freed goes back to the system once asked, in a process set up as the
// program sets itself up (the test programs make the same heap setting at their start).
TEST(FreeMemory, WhatEndedWorkThreadsFreedGoesBackToTheSystem)
{
    share_few_heaps(); // as the program does; a repeat changes nothing
    release_free_memory();
    const long long before = resident_mb();
    ASSERT_GT(before, 0) << "this system shows no resident memory";

    // One large buffer freed, as a decoded frame or a tensor is, raises the size below which
    // the allocator keeps blocks in its heaps instead of mapping them apart.
    constexpr int LARGE_MB = 24;
    auto* large = static_cast<volatile char*>(std::malloc(LARGE_MB << 20));
    ASSERT_TRUE(large);
    for (int at = 0; at < (LARGE_MB << 20); at += 4096) large[at] = 1;
    std::free(const_cast<char*>(large));

    constexpr int THREADS = 4;
    constexpr int BLOCKS = 40; // of 1 MB each, every page written
    std::barrier all_hold(THREADS + 1);
    std::barrier all_freed(THREADS + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
        workers.emplace_back([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < BLOCKS; ++i) {
                auto* p = static_cast<volatile char*>(std::malloc(1 << 20));
                if (p)
                    for (int at = 0; at < (1 << 20); at += 4096) p[at] = 2;
                blocks.push_back(const_cast<char*>(p));
            }
            all_hold.arrive_and_wait();
            for (void* p : blocks) std::free(p);
            all_freed.arrive_and_wait();
        });
    all_hold.arrive_and_wait();
    const long long held = resident_mb();
    all_freed.arrive_and_wait();
    for (auto& w : workers) w.join();
    release_free_memory();
    const long long after = resident_mb();

    // The second heap may keep its free end, below twice the largest block freed; with a heap
    // for each thread every one of them keeps its own.
    EXPECT_LE(after - before, 2 * LARGE_MB + 4)
        << "held " << held - before << " MB more, still " << after - before << " MB more once freed and released";
}

} // namespace
} // namespace veilmark::platform
