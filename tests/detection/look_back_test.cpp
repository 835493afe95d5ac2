#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/look_back.h"
#include "support/test_env.h"

// Following a face's picture backwards from its first detection through the kept frames.
namespace veilmark {
namespace {

constexpr int W = 320;
constexpr int H = 240;
constexpr int FACE = 48;

struct Scene
{
    int enters_at = -1000; // frames before this one have no face
    int x0 = -30;          // left edge of the face on frame 0, moving 12 px a frame right
    int copy_below = 0;    // when not 0, a still copy of the face this far below where it enters
};

int face_x(const Scene& s, int frame) { return s.x0 + 12 * frame; }
constexpr int FACE_Y = 90;

cv::Mat face_picture()
{
    const cv::Mat astronaut = cv::imread(test::fixture(QStringLiteral("astronaut.png")).toStdString());
    cv::Mat face;
    cv::resize(astronaut(cv::Rect(123, 10, 200, 220)), face, {FACE, FACE * 220 / 200}, 0, 0, cv::INTER_AREA);
    return face;
}

cv::Mat frame_of(const Scene& s, int n)
{
    static const cv::Mat face = face_picture();
    static const cv::Mat background = [] {
        cv::Mat coarse(6, 8, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(220));
        cv::Mat out;
        cv::resize(coarse, out, {W, H}, 0, 0, cv::INTER_CUBIC);
        return out;
    }();
    cv::Mat frame = background.clone();
    if (s.copy_below != 0) face.copyTo(frame(cv::Rect(face_x(s, s.enters_at - 1), FACE_Y + s.copy_below, face.cols, face.rows)));
    if (n < s.enters_at) return frame;
    const cv::Rect at(face_x(s, n), FACE_Y, face.cols, face.rows);
    const cv::Rect shown = at & cv::Rect(0, 0, W, H);
    face(cv::Rect(shown.x - at.x, shown.y - at.y, shown.width, shown.height)).copyTo(frame(shown));
    return frame;
}

Box face_box(const Scene& s, int n) { return {face_x(s, n), FACE_Y, face_x(s, n) + FACE, FACE_Y + FACE * 220 / 200}; }

TEST(LookBack, FollowsTheFaceBackUntilItIsNotInThePicture)
{
    struct Case
    {
        const char* name;
        Scene scene;
        std::size_t shot_start;
        double fps;
        int earliest;      // the earliest frame with a box
        bool exact;        // no box before it either
        bool left_picture;
    };
    const Case cases[] = {
        // Enters from the left edge: wholly inside from frame 3, less than half from frame 0.
        {"walks in from the edge", {}, 0, 25.0, 3, false, true},
        // Appears from nothing in frame 6 (in the middle of the picture).
        {"appears", {6, 20}, 0, 25.0, 6, true, false},
        // ... with a like picture beside its way, which the search reaches but the face does not.
        {"appears beside a like picture", {6, 20, 34}, 0, 25.0, 6, true, false},
        // The shot begins at frame 10.
        {"shot start", {}, 10, 25.0, 10, true, false},
        // At 2 frames a second 3 s of frames are kept besides the one of the detection: back to frame 9.
        {"frames kept", {}, 0, 2.0, 9, true, false},
    };
    constexpr int FOUND = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracking::LookBack look(W, H, c.fps, 0);
        for (int n = 0; n <= FOUND; ++n) look.keep(frame_of(c.scene, n));
        const tracking::FrontSighting seen = look.follow(FOUND, face_box(c.scene, FOUND), c.shot_start);
        if (c.exact) { ASSERT_EQ(static_cast<int>(seen.boxes.size()), FOUND - c.earliest); }
        ASSERT_GE(static_cast<int>(seen.boxes.size()), FOUND - c.earliest);
        EXPECT_EQ(seen.left_picture, c.left_picture);
        for (std::size_t k = 0; k < seen.boxes.size(); ++k) {
            const int n = FOUND - 1 - static_cast<int>(k);
            const Box truth = face_box(c.scene, n);
            const Box& got = seen.boxes[k];
            EXPECT_EQ(got.x2 - got.x1, FACE);
            EXPECT_NEAR(got.y1, truth.y1, 2) << "frame " << n;
            // On the face where it is wholly in the picture; where it is partly out, the box
            // stays inside on the part that shows, which is most of the face.
            if (truth.x1 >= 0) {
                EXPECT_NEAR(got.x1, truth.x1, 2) << "frame " << n;
            } else {
                EXPECT_EQ(got.x1, 0) << "frame " << n;
                EXPECT_GE(truth.x2, FACE / 2 * 3 / 2) << "a box on frame " << n << ", where the face is mostly out";
            }
        }
    }
}

// Grace Hopper's head, scaled so that her face is `width` wide: the picture and the face in it.
struct Head
{
    cv::Mat picture;
    cv::Rect face;
};

Head hopper_head(int width)
{
    const cv::Mat hopper = cv::imread(test::fixture(QStringLiteral("grace_hopper_512x512.jpg")).toStdString());
    const double zoom = width / 160.0;
    Head head;
    cv::resize(hopper(cv::Rect(136, 61, 260, 300)), head.picture,
               {int(std::lround(260 * zoom)), int(std::lround(300 * zoom))}, 0, 0, cv::INTER_AREA);
    head.face = cv::Rect(int(std::lround(54 * zoom)), int(std::lround(69 * zoom)), width, int(std::lround(180 * zoom)));
    return head;
}

// The background of frame_of with `head` drawn at `at` (its top left) over the scene's face.
cv::Mat with_head(cv::Mat frame, const Head& head, cv::Point at)
{
    const cv::Rect place = cv::Rect(at, head.picture.size()) & cv::Rect(0, 0, W, H);
    head.picture(cv::Rect(place.x - at.x, place.y - at.y, place.width, place.height)).copyTo(frame(place));
    return frame;
}

Box box_of(const cv::Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

TEST(LookBack, AFaceCrossingBehindAnotherHeadIsFollowedBeyondItAndNotOntoIt)
{
    // The face walks right 12 px a frame from x = 10; the other head, a track of its own, walks
    // left 14 px a frame in front of it and hides it wholly on frame 10, partly on 8 to 12. The
    // face is found on frame 15, clear of the head.
    const Scene scene{-1000, 10};
    const Head head = hopper_head(56);
    const auto head_at = [](int n) { return cv::Point(250 - 14 * n, 70); };
    constexpr int FOUND = 15;
    tracking::LookBack look(W, H, 25.0, 0);
    for (int n = 0; n <= FOUND; ++n) {
        look.keep(with_head(frame_of(scene, n), head, head_at(n)));
        TrackEntry other;
        other.id = 2;
        other.box = box_of(head.face + head_at(n));
        look.note_tracks(static_cast<std::size_t>(n), {other});
    }
    const tracking::FrontSighting seen = look.follow(FOUND, face_box(scene, FOUND), 0, 1);
    ASSERT_EQ(static_cast<int>(seen.boxes.size()), FOUND) << "followed back to the shot's first frame";
    EXPECT_FALSE(seen.left_picture);
    for (std::size_t k = 0; k < seen.boxes.size(); ++k) {
        const int n = FOUND - 1 - static_cast<int>(k);
        const Box truth = face_box(scene, n);
        // Behind the head its way is carried on, so a few pixels off at most; seen, on it.
        const int slack = n >= 8 && n <= 12 ? 6 : 2;
        EXPECT_NEAR(seen.boxes[k].x1, truth.x1, slack) << "frame " << n;
        EXPECT_NEAR(seen.boxes[k].y1, truth.y1, slack) << "frame " << n;
    }
}

TEST(LookBack, APathThatMovesWithAnotherHeadBesideItIsNotTheFace)
{
    // Only the head is in the picture, moving 10 px right and 4 down a frame. The box followed
    // covers its chin and what is below: the path moves with the head. A track whose box is on
    // that very picture moves with it as well, and is no reason to doubt it.
    const Head head = hopper_head(56);
    const auto head_at = [](int n) { return cv::Point(20 + 10 * n, 40 + 4 * n); };
    const cv::Point beside(20, 35);
    struct Case
    {
        const char* name;
        cv::Point other_offset; // of the other track's box from the head's face
        bool followed;
    };
    const Case cases[] = {
        {"another track's box above it", {0, 0}, false},
        {"another track's box on it", beside, true},
    };
    constexpr int FOUND = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracking::LookBack look(W, H, 25.0, 0);
        const Scene empty{1000, 0};
        for (int n = 0; n <= FOUND; ++n) {
            look.keep(with_head(frame_of(empty, n), head, head_at(n)));
            TrackEntry other;
            other.id = 2;
            other.box = box_of(head.face + head_at(n) + c.other_offset);
            look.note_tracks(static_cast<std::size_t>(n), {other});
        }
        const Box found = box_of(head.face + head_at(FOUND) + beside);
        const tracking::FrontSighting seen = look.follow(FOUND, found, 0, 1);
        EXPECT_EQ(seen.boxes.size(), c.followed ? std::size_t(FOUND) : std::size_t(0));
    }
}

TEST(LookBack, AFaceOfAGroupThatMovesTogetherIsFollowedBackWhileItsPictureIsTheFaces)
{
    // One picture of three heads slides right 6 px a frame, as under a pan: the face between
    // the other two, tracks of their own, is found on frame 15. Its neighbours move in step
    // with it, as a group does. Where the place followed turns, frame by frame back from the
    // detection, into another picture (a cat's), it has left the face, and moving with the
    // heads beside it ends the walk before it would have lost that picture on its own.
    static const cv::Mat face = face_picture();
    static const cv::Mat cat = [] {
        cv::Mat out;
        cv::resize(cv::imread(test::fixture(QStringLiteral("chelsea.png")).toStdString())(cv::Rect(120, 40, 200, 220)),
                   out, face.size(), 0, 0, cv::INTER_AREA);
        return out;
    }();
    const Head head = hopper_head(56);
    const auto face_at = [](int n) { return cv::Point(96 + 6 * n, FACE_Y); };
    // The neighbours' heads, from the face's top left: their faces 74 px left of it and 70 right.
    const cv::Point left = cv::Point(-74, 0) - head.face.tl();
    const cv::Point right = cv::Point(70, 0) - head.face.tl();
    constexpr int FOUND = 15;
    const Scene empty{1000, 0};
    // The walk over frames where the middle picture is the face's for `turning` = 0, else that
    // much less of it on each frame back; with the neighbours noted as tracks or not.
    const auto walk = [&](double turning, bool neighbours) {
        tracking::LookBack look(W, H, 25.0, 0);
        for (int n = 0; n <= FOUND; ++n) {
            const cv::Point at = face_at(n);
            cv::Mat frame = with_head(with_head(frame_of(empty, n), head, at + left), head, at + right);
            const double share = std::max(0.0, 1.0 - turning * (FOUND - n));
            cv::addWeighted(face, share, cat, 1.0 - share, 0.0, frame(cv::Rect(at, face.size())));
            look.keep(frame);
            TrackEntry a, b;
            a.id = 2;
            a.box = box_of(head.face + at + left);
            b.id = 3;
            b.box = box_of(head.face + at + right);
            look.note_tracks(static_cast<std::size_t>(n), neighbours ? std::vector<TrackEntry>{a, b}
                                                                     : std::vector<TrackEntry>{});
        }
        return look.follow(FOUND, box_of(cv::Rect(face_at(FOUND), face.size())), 0, 1);
    };

    const tracking::FrontSighting seen = walk(0.0, true);
    ASSERT_EQ(static_cast<int>(seen.boxes.size()), FOUND) << "followed back to the shot's first frame";
    for (std::size_t k = 0; k < seen.boxes.size(); ++k) {
        const int n = FOUND - 1 - static_cast<int>(k);
        EXPECT_NEAR(seen.boxes[k].x1, face_at(n).x, 2) << "frame " << n;
        EXPECT_NEAR(seen.boxes[k].y1, FACE_Y, 2) << "frame " << n;
    }

    const std::size_t alone = walk(0.07, false).boxes.size();
    const std::size_t in_group = walk(0.07, true).boxes.size();
    EXPECT_LE(in_group + tracking::LOOK_IN_STEP_FRAMES, alone);
}

TEST(LookBack, LargeFramesAreKeptSmallAndBoxesComeBackInFramePixels)
{
    // The same scene at three times the size: kept at 1280 pixels wide, followed there.
    constexpr int SCALE = 3;
    const Scene scene{6, 20};
    tracking::LookBack look(W * SCALE, H * SCALE, 25.0, 0);
    for (int n = 0; n <= 15; ++n) {
        cv::Mat big;
        cv::resize(frame_of(scene, n), big, {W * SCALE, H * SCALE}, 0, 0, cv::INTER_CUBIC);
        look.keep(big);
    }
    const Box found = face_box(scene, 15);
    const tracking::FrontSighting seen =
        look.follow(15, {found.x1 * SCALE, found.y1 * SCALE, found.x2 * SCALE, found.y2 * SCALE}, 0);
    ASSERT_EQ(seen.boxes.size(), 9u);
    EXPECT_NEAR(seen.boxes.back().x1, face_box(scene, 6).x1 * SCALE, 4);
    EXPECT_NEAR(seen.boxes.back().y1, FACE_Y * SCALE, 4);
}

} // namespace
} // namespace veilmark
