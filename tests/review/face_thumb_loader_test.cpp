// The face-picture loader without a page: where each face is pictured, what a load delivers,
// and that a stopped or closed loader delivers nothing more.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <list>
#include <memory>
#include <mutex>

#include "review/counting_capture.h"
#include "review/face_thumb_loader.h"
#include "review/review_page_fixture.h"

namespace veilmark::review {
namespace {

using test::CountingCapture;

const Box FACE{10, 10, 60, 110};
const Box DRAWN{100, 20, 140, 60};
const Box DETECTED{12, 14, 62, 114};

TEST(MissingPictures, TakesFacesWithoutAPictureAtTheirFirstDetectionAndBoxesWhereTheyStart)
{
    const FirstSeen first_seen{{1, {3, FACE}}, {2, {5, FACE}}, {3, {7, FACE}}, {-1, {4, DRAWN}}};
    // Faces 1 and 3 begin with held boxes and are first detected later; a hand-drawn box never
    // takes a detection's place.
    const FirstSeen picture_at{{1, {6, DETECTED}}, {3, {9, DETECTED}}, {-1, {8, DETECTED}}};
    std::map<int, QPixmap> have;
    have[2] = QPixmap(4, 4);
    struct Case
    {
        std::vector<int> ids;
        FirstSeen expected;
    };
    const std::vector<Case> cases{
        {{1, 2, 3, -1}, {{1, {6, DETECTED}}, {3, {9, DETECTED}}, {-1, {4, DRAWN}}}},
        {{2}, {}},                 // it has its picture
        {{9, -7}, {}},             // never seen: nothing to cut
        {{-1, 9}, {{-1, {4, DRAWN}}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(missing_pictures(cases[i].ids, have, first_seen, picture_at), cases[i].expected) << i;
    // A detected face the scan found no detection for is pictured where it is first seen.
    EXPECT_EQ(missing_pictures({2}, {}, first_seen, picture_at), (FirstSeen{{2, {5, FACE}}}));
}

// A loader on a 100-frame clip whose captures are flat greys noting what is asked of them; each
// read first waits for `go_on` when that is given. Each capture notes into a log of its own,
// since two loads may read at once.
struct LoaderOnClip
{
    std::shared_ptr<AnalysisResult> analysis = test::clip();
    std::mutex logs_mutex;
    std::list<std::vector<std::string>> logs;
    EventPtr go_on;
    EventPtr reading = std::make_shared<Event>();
    std::vector<std::string>* new_log()
    {
        const std::lock_guard lock(logs_mutex);
        return &logs.emplace_back();
    }
    // What every capture noted, capture after capture.
    std::vector<std::string> events()
    {
        const std::lock_guard lock(logs_mutex);
        std::vector<std::string> all;
        for (const auto& log : logs) all.insert(all.end(), log.begin(), log.end());
        return all;
    }
    FaceThumbLoader loader{analysis, QStringLiteral("/media/clip.mp4"), [this](const QString&) {
                               auto cap = std::make_unique<CountingCapture>(new_log());
                               cap->on_read = [go = go_on, at = reading](long) {
                                   at->set();
                                   if (go) go->wait();
                               };
                               return cap;
                           }};
    QSignalSpy batches{&loader, &FaceThumbLoader::batchLoaded};
    QSignalSpy ends{&loader, &FaceThumbLoader::finished};
};

TEST(FaceThumbLoader, DeliversEachPictureThenEndsAndCountsItsLoads)
{
    LoaderOnClip clip;
    EXPECT_TRUE(clip.loader.idle());
    clip.loader.start({{1, {9, FACE}}, {2, {12, FACE}}});
    clip.loader.start({});
    EXPECT_FALSE(clip.loader.idle());
    QTRY_COMPARE_WITH_TIMEOUT(clip.ends.count(), 2, 5000);
    EXPECT_TRUE(clip.loader.idle());
    std::map<int, QImage> got;
    for (const QList<QVariant>& batch : clip.batches)
        for (const auto& [id, image] : batch.at(0).value<std::map<int, QImage>>()) got[id] = image;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(qRed(got.at(2).pixel(got.at(2).width() / 2, got.at(2).height() / 2)), 24) << "cut from frame 12";
    EXPECT_TRUE(clip.loader.wait(0.0));

    // A load with nothing to cut starts no thread.
    clip.loader.load_missing({1, 2}, {{1, QPixmap(4, 4)}, {2, QPixmap(4, 4)}}, {{1, {9, FACE}}, {2, {12, FACE}}}, {});
    EXPECT_TRUE(clip.loader.idle());
}

TEST(FaceThumbLoader, AStopMidLoadDeliversNothingMoreAndTheWaitCoversTheDecode)
{
    LoaderOnClip clip;
    clip.go_on = std::make_shared<Event>();
    clip.loader.start({{1, {9, FACE}}, {2, {40, FACE}}});
    ASSERT_TRUE(clip.reading->wait_for(5.0));
    clip.loader.request_stop();
    EXPECT_FALSE(clip.loader.wait(0.05)) << "the load is still inside its read";
    clip.go_on->set();
    EXPECT_TRUE(clip.loader.wait(5.0));
    QTRY_COMPARE_WITH_TIMEOUT(clip.ends.count(), 1, 5000);
    EXPECT_EQ(clip.batches.count(), 0);
    const std::vector<std::string> events = clip.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "R"), 1);
}

TEST(FaceThumbLoader, AClosedLoaderHearsNothingOfALoadThatEndsLater)
{
    LoaderOnClip clip;
    clip.go_on = std::make_shared<Event>();
    clip.loader.start({{1, {9, FACE}}});
    ASSERT_TRUE(clip.reading->wait_for(5.0));
    clip.loader.close();
    clip.go_on->set();
    // The load posts its end before it counts itself out, so nothing can still be on its way.
    EXPECT_TRUE(clip.loader.wait(5.0));
    QCoreApplication::processEvents();
    EXPECT_EQ(clip.batches.count(), 0);
    EXPECT_EQ(clip.ends.count(), 0);
    EXPECT_FALSE(clip.loader.idle()) << "its end never came back";
}

} // namespace
} // namespace veilmark::review
