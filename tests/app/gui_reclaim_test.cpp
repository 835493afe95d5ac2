// The GUI-thread reclamation of references that work threads parked.
#include <gtest/gtest.h>
#include <thread>

#include "app/gui_reclaim.h"

namespace veilmark {
namespace {

// The Tracked temporary that make_shared copies from dies on the worker, so died_on holds the
// worker's id first. Only the death of the parked copy can replace it with the id of the ticking
// thread.
struct Tracked
{
    std::thread::id* died_on;
    ~Tracked() { *died_on = std::this_thread::get_id(); }
};

TEST(GuiReclaim, ParkedReferencesDieOnTheTickingThreadAtItsCadence)
{
    double now = 100.0;
    gui_reclaim::Reclaimer reclaimer([&] { return now; }, 60.0, 2);
    std::thread::id died_on;
    std::thread worker([&] { gui_reclaim::park(std::make_shared<Tracked>(Tracked{&died_on})); });
    worker.join();

    now = 159.0;
    EXPECT_EQ(reclaimer.tick(), 0) << "one waiting, threshold 2, no full pass before 60 s";
    gui_reclaim::park(std::make_shared<int>(1));
    EXPECT_EQ(reclaimer.tick(), 0) << "a count equal to the threshold starts nothing";
    gui_reclaim::park(std::make_shared<int>(2));
    EXPECT_EQ(reclaimer.tick(), 1) << "one above it starts a young pass";
    EXPECT_EQ(died_on, std::this_thread::get_id());
    EXPECT_EQ(gui_reclaim::parked(), 0);

    // 160 is 100 + 60: the full pass is due although the young pass ran at 159, so a young pass
    // does not restart the 60 s.
    now = 160.0;
    EXPECT_EQ(reclaimer.tick(), 2) << "60 s after the start";
    // 219 is 59 s after the full pass at 160, and 220 is the full 60.
    now = 219.0;
    EXPECT_EQ(reclaimer.tick(), 0) << "a full pass restarts the count";
    now = 220.0;
    EXPECT_EQ(reclaimer.tick(), 2);
}

} // namespace
} // namespace veilmark
