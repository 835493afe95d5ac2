#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <chrono>

#include "detection/video_analysis.h"
#include "support/face_coverage.h"
#include "support/test_env.h"
#include "support/test_videos.h"

// How much of the faces of small, fast, motion-smeared faces the analysis covers, on clips of
// 1280x720 at 25 fps with a hard cut every 2 s and two faces 40 to 60 pixels wide that move 20
// pixels a frame at each cut and slow to 10, smeared over 2.5 times their motion at the cut
// and over their motion once slowed (see make_moving_faces_video), three clips of six shots. Run at the engine's defaults (argument 0) and at the settings the program's
// Balanced preset gives (1: a new track at 0.75, no track grace, small faces left to the
// probe). Reports the share of face-frames covered, the longest bare run of one face (and
// of those that begin at a cut), and the boxes added in front of tracks: all of them, those
// on no face and those on the other side of a cut (and, to judge the rule for "on a face", the
// detected boxes it puts on none). VEILMARK_CLIPS names a folder that keeps
// the clips, and next to each clip, per argument, the boxes of its faces and of the analysis
// ("<clip>.boxes-<argument>.txt", one line a box: frame, "face" and x1 y1 x2 y2, or frame,
// "track", id, x1 y1 x2 y2 and the detection's score, none for an added entry).
namespace veilmark {
namespace {

constexpr int CLIPS = 3;

test::MovingFaces clip_spec(unsigned seed)
{
    test::MovingFaces c;
    c.width = 1280;
    c.height = 720;
    c.shots = 6;
    c.faces = 2;
    c.seed = seed;
    c.smear_start = 2.5;
    return c;
}

struct Clip
{
    QString path;
    test::FaceTruth truth;
};

const std::vector<Clip>& clips()
{
    static QTemporaryDir temp;
    static const std::vector<Clip> made = [] {
        const QString keep = qEnvironmentVariable("VEILMARK_CLIPS");
        const QDir dir(keep.isEmpty() ? temp.path() : keep);
        std::vector<Clip> out;
        for (unsigned seed = 1; seed <= CLIPS; ++seed) {
            const QString path = dir.filePath(QStringLiteral("moving faces %1.mp4").arg(seed));
            if (auto truth = test::make_moving_faces_video(path, clip_spec(seed))) out.push_back({path, std::move(*truth)});
        }
        return out;
    }();
    return made;
}

void keep_boxes(const QString& path, const FrameTracks& frames, const test::FaceTruth& truth)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
    QTextStream out(&file);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i < truth.boxes.size())
            for (const auto& b : truth.boxes[i]) out << i << " face " << b[0] << ' ' << b[1] << ' ' << b[2] << ' ' << b[3] << '\n';
        for (const TrackEntry& e : frames[i]) {
            out << i << " track " << e.id << ' ' << e.box.x1 << ' ' << e.box.y1 << ' ' << e.box.x2 << ' ' << e.box.y2;
            if (e.score) out << ' ' << *e.score;
            out << '\n';
        }
    }
}

void BM_MovingFaces_Coverage(benchmark::State& state)
{
    if (clips().size() != CLIPS) {
        state.SkipWithError("the clips could not be made");
        return;
    }
    analyzer::VideoOptions options;
    options.use_gpu = false;
    if (state.range(0) == 1) {
        options.confidence_threshold = 0.75;
        options.track_grace_seconds = 0.0;
        options.iou_threshold = 0.30;
        options.small_faces = std::nullopt;
    }
    test::FaceCoverage sum;
    double seconds = 0.0;
    for (auto _ : state) {
        sum = {};
        for (const Clip& clip : clips()) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = analyzer::analyze_video(clip.path, options);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!result) continue;
            const test::FaceCoverage c = test::face_coverage(result->frames, clip.truth);
            if (!qEnvironmentVariable("VEILMARK_CLIPS").isEmpty())
                keep_boxes(clip.path + QStringLiteral(".boxes-%1.txt").arg(state.range(0)), result->frames, clip.truth);
            sum.face_frames += c.face_frames;
            sum.covered += c.covered;
            sum.longest_bare = std::max(sum.longest_bare, c.longest_bare);
            sum.longest_bare_after_cut = std::max(sum.longest_bare_after_cut, c.longest_bare_after_cut);
            sum.added += c.added;
            sum.added_off_face += c.added_off_face;
            sum.added_across_cut += c.added_across_cut;
            sum.detected_off_face += c.detected_off_face;
        }
    }
    state.counters["covered_pct"] = sum.fraction() * 100.0;
    state.counters["face_frames"] = sum.face_frames;
    state.counters["longest_bare"] = sum.longest_bare;
    state.counters["longest_bare_after_cut"] = sum.longest_bare_after_cut;
    state.counters["added"] = sum.added;
    state.counters["added_off_face"] = sum.added_off_face;
    state.counters["added_across_cut"] = sum.added_across_cut;
    state.counters["detected_off_face"] = sum.detected_off_face;
}

BENCHMARK(BM_MovingFaces_Coverage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace veilmark
