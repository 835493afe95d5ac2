#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <set>

#include "detection/preview_reader.h"
#include "detection/video_analysis.h"
#include "core/log.h"
#include "support/face_coverage.h"
#include "support/test_env.h"
#include "support/test_videos.h"

// The video analysis on the real detection engine, over a video made from the picture fixtures.
namespace veilmark {
namespace {

// Five frames a second keep the test short; the track grace of 0.3 s holds a face 2 frames.
constexpr int FPS = 5;
constexpr int FRAMES = 10 * FPS;
constexpr int HOLD = 2;
constexpr int LEAVES = 4 * FPS;   // the second face is outside the picture from 4 s
constexpr int RETURNS = 5 * FPS;  // to 5 s

// Where the centre of each face is in frame i of the video below.
double a_centre_x(int i) { return 40 + 60.0 * i / FPS + 100; }
constexpr double A_CENTRE_Y = 60 + 109;
double b_centre_x(int i) { return 1000 - 40.0 * i / FPS + 78; }
constexpr double B_CENTRE_Y = 400 + 90;
bool b_visible(int i) { return i < LEAVES || i >= RETURNS; }

// Ten seconds of 1280x720 on a plain background (the cat picture, enlarged, reads as a
// face to the network): the astronaut's face moves right
// along the top, Grace Hopper's moves left along the bottom and leaves the picture for one
// second from 4 s.
bool make_two_faces_video(const QString& path)
{
    const QString graph = QStringLiteral(
        "[1:v]crop=200:220:123:10[a];"
        "[2:v]crop=260:300:136:61,scale=156:180[b];"
        "[0:v][a]overlay=x='40+60*t':y=60[t1];"
        "[t1][b]overlay=x='if(gte(t,4)*lt(t,5),1500,1000-40*t)':y=400[out]");
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x5a7088:s=1280x720:r=%1:d=10").arg(FPS)};
    for (const char* picture : {"astronaut.png", "grace_hopper_512x512.jpg"})
        args << "-loop" << "1" << "-framerate" << QString::number(FPS) << "-t" << "10" << "-i" << test::fixture(picture);
    args << "-filter_complex" << graph << "-map" << "[out]" << "-frames:v" << QString::number(FRAMES) << "-c:v"
         << "libx264" << "-preset" << "veryfast" << "-pix_fmt" << "yuv420p" << path;
    return test::ffmpeg(args);
}

struct TrackSpan
{
    std::vector<int> entries;   // frames with an entry of the track
    std::vector<int> detected;  // frames where a detection gave the box
    double y_sum = 0.0;
    double mean_y() const { return y_sum / static_cast<double>(entries.size()); }
};

TEST(VideoAnalysisEngine, TwoFacesOneLeavingAndComingBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two faces.mp4"));
    ASSERT_TRUE(make_two_faces_video(path));

    analyzer::VideoOptions options;
    options.make_preview = true;
    const auto r = analyzer::analyze_video(path, options);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->frame_count, FRAMES);
    EXPECT_EQ(r->width, 1280);
    EXPECT_EQ(r->height, 720);
    EXPECT_NEAR(r->fps, FPS, 0.01);

    std::map<int, TrackSpan> tracks;
    for (int i = 0; i < FRAMES; ++i) {
        for (const TrackEntry& e : r->frames[i]) {
            TrackSpan& t = tracks[e.id];
            t.entries.push_back(i);
            if (e.score) t.detected.push_back(i);
            t.y_sum += (e.box.y1 + e.box.y2) / 2.0;
            if (!e.score) continue;
            // Every detected box sits on the face it belongs to.
            const double cx = (e.box.x1 + e.box.x2) / 2.0;
            const double cy = (e.box.y1 + e.box.y2) / 2.0;
            const bool top = cy < 360;
            EXPECT_NEAR(cx, top ? a_centre_x(i) : b_centre_x(i), 30) << "frame " << i << " track " << e.id;
            EXPECT_NEAR(cy, top ? A_CENTRE_Y : B_CENTRE_Y, 30) << "frame " << i << " track " << e.id;
            if (!top) { EXPECT_TRUE(b_visible(i)) << "a detection of the second face on frame " << i; }
        }
    }

    std::vector<const TrackSpan*> top, bottom;
    for (const auto& [id, t] : tracks) (t.mean_y() < 360 ? top : bottom).push_back(&t);

    // The face that stays in the picture is one track over every frame.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->entries.size(), static_cast<size_t>(FRAMES));
    EXPECT_GE(top[0]->detected.size(), static_cast<size_t>(FRAMES - 5));

    // The face that leaves is one track until it leaves and one after it is back: a track
    // outlives an absence only as long as the track grace, and the review
    // joins the two tracks when the user says they are one person.
    ASSERT_EQ(bottom.size(), 2u);
    const TrackSpan& before = *bottom[0];
    const TrackSpan& after = *bottom[1];
    EXPECT_EQ(before.detected.front(), 0);
    EXPECT_EQ(before.detected.back(), LEAVES - 1);
    EXPECT_GE(before.detected.size(), static_cast<size_t>(LEAVES - 2));
    EXPECT_EQ(after.detected.front(), RETURNS);
    EXPECT_EQ(after.detected.back(), FRAMES - 1);
    EXPECT_GE(after.detected.size(), static_cast<size_t>(FRAMES - RETURNS - 2));
    for (int i = 0; i < LEAVES; ++i) EXPECT_TRUE(std::count(before.entries.begin(), before.entries.end(), i)) << i;
    for (int i = RETURNS; i < FRAMES; ++i) EXPECT_TRUE(std::count(after.entries.begin(), after.entries.end(), i)) << i;
    // Held for the grace after leaving and reached back at most two blind steps before
    // returning, no further.
    EXPECT_LE(before.entries.back(), LEAVES - 1 + HOLD);
    EXPECT_GE(after.entries.front(), RETURNS - 2);

    // The preview copy holds every analysed frame.
    ASSERT_TRUE(r->preview_path);
    preview_copy::PreviewReader reader(*r->preview_path, r->width, r->height);
    EXPECT_EQ(reader.w(), 1280);
    EXPECT_EQ(reader.h(), 720);
    for (int i : {0, FRAMES / 2, FRAMES - 1}) EXPECT_TRUE(reader.read(i)) << i;
    EXPECT_FALSE(reader.read(FRAMES));
}

// Two hard cuts between two pictures whose faces stand at one place: every shot has tracks of its
// own, and no track, held box, filled gap or box added in front of a detection crosses a cut. So
// too when the pictures are set between still bars, and when they slide in turn over a plain
// ground of the bars' colour, each face taking up where the last one left off: a shot's last
// frames carry no box of the face of the next one.
TEST(VideoAnalysisEngine, NoTrackCrossesAHardCut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cuts.mp4"));
    struct Clip
    {
        const char* name;
        std::function<bool(const QString&)> make;
        int frames;
        std::vector<int> cuts;
    };
    const auto framed = [](test::Framing framing) {
        return [framing](const QString& p) { return test::make_shot_cut_video(p, framing); };
    };
    const Clip clips[] = {
        {"filling the frame", framed(test::Framing::Whole), test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"in a portrait frame", framed(test::Framing::PortraitBars), test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"inside a larger frame", framed(test::Framing::InsideFrame), test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"sliding over a plain ground of the bars' grey",
         [](const QString& p) { return test::make_sliding_picture_video(p, test::Slide::Cuts); }, test::SLIDING_FRAMES,
         test::SLIDING_CUT_STARTS},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        // The shot of a frame: 0 up to the number of cuts.
        const auto shot_of = [&clip](int frame) {
            int shot = 0;
            for (int start : clip.cuts) shot += frame >= start ? 1 : 0;
            return shot;
        };
        ASSERT_TRUE(clip.make(path));
        analyzer::VideoOptions options;
        options.use_gpu = false;
        log::Capture capture;
        const auto r = analyzer::analyze_video(path, options);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->frame_count, clip.frames);

        std::map<int, std::set<int>> shots_of_track;
        std::set<int> shots_with_faces;
        for (int i = 0; i < r->frame_count; ++i)
            for (const TrackEntry& e : r->frames[std::size_t(i)]) {
                shots_of_track[e.id].insert(shot_of(i));
                if (e.score) shots_with_faces.insert(shot_of(i));
            }
        // The face is found in every shot, and each track lies wholly inside one.
        std::set<int> every_shot;
        for (int shot = 0; shot <= static_cast<int>(clip.cuts.size()); ++shot) every_shot.insert(shot);
        EXPECT_EQ(shots_with_faces, every_shot);
        for (const auto& [id, shots] : shots_of_track) EXPECT_EQ(shots.size(), 1u) << "track " << id;
        EXPECT_GE(shots_of_track.size(), every_shot.size());

        const std::string ended = fmt::format("tracks ended at {} hard cuts", clip.cuts.size());
        bool logged = false;
        for (const std::string& m : capture.messages("analyzer")) logged |= m.find(ended) != std::string::npos;
        EXPECT_TRUE(logged) << ended;
    }
}

// Small faces smeared by their fast motion after each cut, which the detector finds only once
// they have slowed: every face is covered from its shot's first frame, and nothing is added on
// the other side of a cut or where no face is.
// A clip of fast smeared faces (see make_moving_faces_video) and its analysis at the engine's
// defaults; none where either fails.
struct FastFaces
{
    std::optional<test::FaceTruth> truth;
    std::optional<AnalysisResult> result;
};

FastFaces analyse_fast_faces(const test::MovingFaces& clip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fast faces.mp4"));
    FastFaces out;
    out.truth = test::make_moving_faces_video(path, clip);
    if (!out.truth) return out;
    analyzer::VideoOptions options;
    options.use_gpu = false;
    out.result = analyzer::analyze_video(path, options);
    return out;
}

TEST(VideoAnalysisEngine, FastSmearedFacesAreCoveredFromTheFirstFrameOfTheirShot)
{
    test::MovingFaces clip;
    clip.smear_start = 2.5;
    clip.seed = 1;
    const FastFaces made = analyse_fast_faces(clip);
    ASSERT_TRUE(made.truth);
    ASSERT_TRUE(made.result);
    const auto& truth = made.truth;
    const auto& r = made.result;
    ASSERT_EQ(r->frame_count, clip.shots * clip.shot_frames);

    // The detector finds each face more than 15 frames after its cut, further than a walk of
    // weak detections and blind steps reaches.
    for (int start : truth->shot_starts) {
        int first = -1;
        for (int i = start; i < start + clip.shot_frames && first < 0; ++i)
            for (const TrackEntry& e : r->frames[std::size_t(i)])
                if (e.score) first = i;
        EXPECT_GT(first - start, 15) << "shot from " << start;
    }
    const test::FaceCoverage c = test::face_coverage(r->frames, *truth);
    EXPECT_EQ(c.covered, c.face_frames);
    EXPECT_EQ(c.longest_bare_after_cut, 0);
    EXPECT_EQ(c.added_across_cut, 0);
    EXPECT_EQ(c.added_off_face, 0);
}

TEST(VideoAnalysisEngine, CrossingFacesAreFollowedBehindEachOtherNotOntoEachOther)
{
    // Two fast smeared faces in each of three shots: in the first, one goes behind the other's
    // head a few frames after the cut and is found only once past it.
    test::MovingFaces clip;
    clip.smear_start = 2.5;
    clip.faces = 2;
    clip.shots = 3;
    clip.seed = 3;
    // Coded alike on every computer: the coded picture, and at the margin what the detector
    // finds in it, changes with the encoder's threads.
    clip.encoder_threads = 1;
    const FastFaces made = analyse_fast_faces(clip);
    ASSERT_TRUE(made.truth);
    ASSERT_TRUE(made.result);
    const test::FaceCoverage c = test::face_coverage(made.result->frames, *made.truth);
    EXPECT_EQ(c.added_off_face, 0);
    EXPECT_EQ(c.added_across_cut, 0);
    // Walks that ended where the faces met left 18 of the 300 face-frames bare (9 now).
    EXPECT_GE(c.covered, c.face_frames - 12);
}

TEST(VideoAnalysisEngine, AGroupThatSlidesTogetherIsCoveredFromTheFirstFrameOfItsShot)
{
    // Three faces of one picture, smeared as it slides fast after each cut and slows: each face
    // moves in step with its neighbours, and some are found only well into their shot.
    test::MovingFaces clip;
    clip.smear_start = 2.5;
    clip.faces = 3;
    clip.together = true;
    clip.seed = 5;
    clip.encoder_threads = 1;
    const FastFaces made = analyse_fast_faces(clip);
    ASSERT_TRUE(made.truth);
    ASSERT_TRUE(made.result);
    const AnalysisResult& r = *made.result;
    // In each shot the last face to be found is found more than 15 frames after the cut.
    std::map<int, int> first_found; // by track
    for (int i = 0; i < r.frame_count; ++i)
        for (const TrackEntry& e : r.frames[std::size_t(i)])
            if (e.score) first_found.emplace(e.id, i);
    for (int start : made.truth->shot_starts) {
        int latest = -1;
        for (const auto& [id, first] : first_found)
            if (first >= start && first < start + clip.shot_frames) latest = std::max(latest, first);
        EXPECT_GT(latest - start, 15) << "shot from " << start;
    }
    // Walks cut where the faces moved in step left 58 of the 300 face-frames bare, up to 17
    // from a cut.
    const test::FaceCoverage c = test::face_coverage(r.frames, *made.truth);
    EXPECT_EQ(c.longest_bare_after_cut, 0);
    EXPECT_EQ(c.covered, c.face_frames);
    EXPECT_EQ(c.added_off_face, 0);
    EXPECT_EQ(c.added_across_cut, 0);
}

} // namespace
} // namespace veilmark
