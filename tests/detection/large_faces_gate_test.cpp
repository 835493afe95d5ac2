#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "detection/fake_detector.h"
#include "detection/large_faces_gate.h"

namespace veilmark {
namespace {

using analyzer::LargeFacesGate;

// A frame is let through when one of the frames of the hold before it held a face near the
// band's edge; frames told after it, or further back, do not count.
TEST(LargeFacesGate, AFrameIsLetThroughByTheFramesOfTheHoldBeforeIt)
{
    constexpr int HOLD = 6;
    struct Case
    {
        const char* name;
        long near;   // the one frame that held a near face
        long asked;  // the frame asked about once frames 0-19 have told
        bool through;
    };
    const Case cases[] = {
        {"the frame just before", 9, 10, true},
        {"as far back as the hold", 4, 10, true},
        {"beyond the hold", 3, 10, false},
        {"the frame itself", 10, 10, false},
        {"a frame after it", 11, 10, false},
    };
    for (const Case& c : cases) {
        LargeFacesGate gate(HOLD);
        // Told out of order, as the lanes finish.
        for (long i = 19; i >= 0; --i) gate.tell(i, i == c.near);
        EXPECT_EQ(gate.held_before(c.asked), c.through) << c.name;
    }
}

// The hold is never shorter than LARGE_FACES_HOLD, whatever the tracker's grace.
TEST(LargeFacesGate, TheHoldIsAtLeastTheLeastHold)
{
    LargeFacesGate gate(1);
    for (long i = 0; i < 10; ++i) gate.tell(i, i == 0);
    EXPECT_TRUE(gate.held_before(analyzer::LARGE_FACES_HOLD));
    EXPECT_FALSE(gate.held_before(analyzer::LARGE_FACES_HOLD + 1));
}

// A frame waits for every frame before it to tell, and once the gate is closed for none.
TEST(LargeFacesGate, WaitsForTheFramesBeforeUntilClosed)
{
    {
        LargeFacesGate gate(5);
        gate.tell(0, false);
        std::atomic<bool> answered = false;
        bool through = false;
        std::thread asker([&] {
            through = gate.held_before(3);
            answered = true;
        });
        gate.tell(2, false);
        EXPECT_FALSE(answered) << "frame 1 has not told";
        gate.tell(1, true);
        asker.join();
        EXPECT_TRUE(through);
    }
    {
        LargeFacesGate gate(5);
        std::thread asker([&] { EXPECT_FALSE(gate.held_before(4)); });
        gate.close();
        asker.join();
    }
}

TEST(LargeFacesGate, AFaceIsNearTheBandsEdgeFromItsWidth)
{
    using analyzer::LARGE_FACES_NEAR;
    const float near = LARGE_FACES_NEAR;
    EXPECT_FALSE(analyzer::near_band_edge(std::nullopt));
    EXPECT_FALSE(analyzer::near_band_edge(test::face_rows({test::face_row(0, 0, near - 1, near + 50, 0.9f)})));
    EXPECT_TRUE(analyzer::near_band_edge(
        test::face_rows({test::face_row(0, 0, 40, 40, 0.9f), test::face_row(100, 0, near, near, 0.3f)})));
}

} // namespace
} // namespace veilmark
