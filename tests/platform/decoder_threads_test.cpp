#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "platform/decoder_threads.h"

namespace veilmark::platform {
namespace {

// The processor count a decoder sizes itself by is the scope's on its own thread only, nested
// scopes give back the outer count, and a count below one keeps the machine's.
TEST(DecoderThreads, TheScopesCountHoldsOnItsThreadUntilItEnds)
{
    const long machine = sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GE(machine, 1);
    {
        const DecoderThreads outer(3);
        EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), 3);
        long elsewhere = 0;
        std::thread([&elsewhere] { elsewhere = sysconf(_SC_NPROCESSORS_ONLN); }).join();
        EXPECT_EQ(elsewhere, machine);
        {
            const DecoderThreads inner(1);
            EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), 1);
        }
        EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), 3);
        {
            const DecoderThreads none(0);
            EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), 3);
        }
        // Every other question still gets the system's answer.
        EXPECT_EQ(sysconf(_SC_PAGESIZE), getpagesize());
    }
    EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), machine);
}

} // namespace
} // namespace veilmark::platform
