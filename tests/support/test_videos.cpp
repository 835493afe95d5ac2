/*
 * Builds the test clips by handing ffmpeg argument lists and filter graphs, and reads results back
 * from frames and files. Most clips come from a single ffmpeg run over generated sources and
 * fixture pictures; the moving faces are drawn here frame by frame, written as numbered PNGs and
 * encoded at the end, with the true boxes recorded along the way. Graphs name their inputs by
 * number, so the order in which inputs are added to the list must match the graph. Two pairs must
 * stay in step: the block pattern with its reader, and the variable timing formula with the list
 * of expected times.
 */
#include "support/test_videos.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/child_process.h"
#include "support/test_env.h"

namespace veilmark::test {

namespace {

// Equals the default block width of read_frame_index. A 320-pixel frame holds 10 blocks, enough
// for frame numbers up to 1023.
constexpr int BLOCK = 32;

// Each column group shows one bit of N: for frame 5, floor(5/1), floor(5/2) and floor(5/4) are 5,
// 2 and 1, so blocks 0 and 2 are white and block 1 is black.
QString band_filter()
{
    // Top half: the frame number's bits; chroma neutral there.
    return QStringLiteral(
        "geq=lum='if(lt(Y,H/2),255*mod(floor(N/pow(2,floor(X/%1))),2),lum(X,Y))'"
        ":cb='if(lt(Y,H/2),128,cb(X,Y))':cr='if(lt(Y,H/2),128,cr(X,Y))'")
        .arg(BLOCK);
}

} // namespace

// Has to give the same times as the setpts expression in make_indexed_video. At 25 fps the step is
// 40 ms: frames 0 to 3 fall at 0, 40, 80 and 200, since the integer division n / 3 adds 80 ms at
// each third frame. With 60 frames, frame 29 is at 1880 and frame 30 at 3000.
std::vector<double> variable_pts_ms(int frames, int fps)
{
    const double step = 1000.0 / fps;
    std::vector<double> pts;
    for (int n = 0; n < frames; ++n)
        pts.push_back(n * step + 2 * step * (n / 3) + (n >= frames / 2 ? 1000.0 : 0.0));
    return pts;
}

bool make_indexed_video(const QString& path, const IndexedVideo& v)
{
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(v.width).arg(v.height).arg(v.fps);
    QString filters = QStringLiteral("format=yuv420p,") + band_filter();
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                     QStringLiteral("-frames:v"), QString::number(v.frames)};
    switch (v.kind) {
    case VideoKind::ConstantMp4:
        // A keyframe comes at least every 12 frames. The faststart flag moves the MP4 index to the
        // front, so cutting bytes off the end does not remove it first.
        args << QStringLiteral("-vf") << filters << QStringLiteral("-c:v") << QStringLiteral("libx264")
             << QStringLiteral("-g") << QStringLiteral("12") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
             << QStringLiteral("-movflags") << QStringLiteral("+faststart");
        break;
    case VideoKind::VariableMp4: {
        const double step = 1000.0 / v.fps;
        // The expression is in milliseconds; dividing by 1000 and by TB turns it into ticks of the
        // 1 ms time base set just before. The quotes keep the comma inside gte() from ending the
        // filter.
        filters += QStringLiteral(",settb=1/1000,setpts='(%1*N+%2*floor(N/3)+1000*gte(N,%3))/1000/TB'")
                       .arg(step).arg(2 * step).arg(v.frames / 2);
        // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, and the
        // track timescale of 1000 lets the MP4 hold the millisecond times as they are.
        args << QStringLiteral("-vf") << filters << QStringLiteral("-fps_mode") << QStringLiteral("passthrough")
             << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-g") << QStringLiteral("12")
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-video_track_timescale")
             << QStringLiteral("1000");
        break;
    }
    case VideoKind::TransportStream:
        args << QStringLiteral("-vf") << filters << QStringLiteral("-c:v") << QStringLiteral("libx264")
             << QStringLiteral("-g") << QStringLiteral("15") << QStringLiteral("-bf") << QStringLiteral("3")
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-f") << QStringLiteral("mpegts");
        break;
    }
    args << path;
    return ffmpeg(args);
}

namespace {

// The options stand before "-i" because ffmpeg applies them to the input that follows. The list is
// taken by value and returned longer, so in nested calls the inner picture gets the lower input
// number. The "-t" bounds a picture that would otherwise repeat without end.
QStringList looped(QStringList args, const char* picture, int fps, int seconds)
{
    args << "-loop" << "1" << "-framerate" << QString::number(fps) << "-t" << QString::number(seconds) << "-i"
         << fixture(QString::fromLatin1(picture));
    return args;
}

// The graph with its output, "[out]", set in the frame as `framing` says.
QString framed(QString graph, Framing framing)
{
    if (framing == Framing::Whole) return graph;
    // The graph must end in exactly "[out]": its last five characters are cut off unchecked and
    // the label is put back after the added padding.
    graph.chop(QStringLiteral("[out]").size());
    // The bars are 218 pixels above and 220 below the 202-pixel picture. The other frame centres
    // 640x360 in 960x540, hence the offsets 160 and 90.
    return graph + (framing == Framing::PortraitBars ? QStringLiteral("[pic];[pic]scale=360:202,pad=360:640:0:218:black[out]")
                                                     : QStringLiteral("[pic];[pic]pad=960:540:160:90:0x2e4a32[out]"));
}

// The graph has to label its result "[out]", the one stream mapped into the file. The frame limit
// sets the clip's length even where the inputs run longer.
bool encode(QStringList args, const QString& graph, const QString& path, int frames, Framing framing = Framing::Whole)
{
    args << "-filter_complex" << framed(graph, framing) << "-map" << "[out]" << "-frames:v" << QString::number(frames) << "-c:v"
         << "libx264" << "-preset" << "veryfast" << "-pix_fmt" << "yuv420p" << path;
    return ffmpeg(args);
}

} // namespace

bool make_shot_cut_video(const QString& path, Framing framing)
{
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x5a7088:s=640x360:r=%1:d=3").arg(SHOT_CUT_FPS)};
    args = looped(looped(args, "astronaut.png", SHOT_CUT_FPS, 3), "grace_hopper_512x512.jpg", SHOT_CUT_FPS, 3);
    // Here n counts frames and t seconds, so 5*t drifts half a pixel a frame. The sum of the two
    // conditions acts as "or", and between() includes both ends, so exactly one picture is shown
    // on every frame.
    return encode(args,
                  QStringLiteral("[2:v]scale=394:394[g];"
                                 "[0:v][1:v]overlay=x='97+5*t':y=60:enable='lt(n,10)+gte(n,20)'[t1];"
                                 "[t1][g]overlay=x='115+5*t':y=23:enable='between(n,10,19)'[out]"),
                  path, SHOT_CUT_FRAMES, framing);
}

bool make_interview_cut_video(const QString& path, Framing framing)
{
    QStringList args = looped({}, "chelsea.png", 25, 2);
    args = looped(looped(args, "astronaut.png", 25, 2), "grace_hopper_512x512.jpg", 25, 2);
    // Both heads are cropped to 300x330 and scaled to 220x242 with the same position formula, so
    // at frame 25 only the person changes. Their lower edge is 118+242 = 360, the bottom of the
    // frame. Stretching the room picture to 640x360 would leave it with non-square pixels;
    // setsar=1 resets that.
    return encode(args,
                  QStringLiteral("[0:v]scale=640:360,setsar=1[bg];[1:v]crop=300:330:73:0,scale=220:242[a];"
                                 "[2:v]crop=300:330:116:40,scale=220:242[b];"
                                 "[bg][a]overlay=x='210+8*sin(t*3)':y=118:enable='lt(n,25)'[t1];"
                                 "[t1][b]overlay=x='210+8*sin(t*3)':y=118:enable='gte(n,25)'[out]"),
                  path, 50, framing);
}

bool make_no_cut_video(const QString& path, Framing framing)
{
    const QStringList args = looped(looped({}, "astronaut.png", 25, 2), "grace_hopper_512x512.jpg", 25, 2);
    // The pan stops at x = 640 from frame 27 on, the last place where a 640-wide window fits in
    // 1280. zoompan's d=1 gives one output frame for each input frame instead of a long run from
    // every one. The flash is at frames 30 and 31 of the second half, which are 80 and 81 of the
    // joined clip.
    return encode(args,
                  QStringLiteral("[0:v]scale=1280:1280,crop=640:360:x='min(640,n*24)':y=300,"
                                 "fade=t=out:st=1.4:d=0.6[a];"
                                 "[1:v]scale=1280:1280,zoompan=z='1+0.02*on':x='iw/2-(iw/zoom/2)':"
                                 "y='ih/3-(ih/zoom/2)':d=1:s=640x360:fps=25,fade=t=in:st=0:d=0.6,"
                                 "eq=brightness=0.45:enable='between(n,30,31)'[b];"
                                 "[a][b]concat=n=2:v=1[out]"),
                  path, 100, framing);
}

bool make_sliding_picture_video(const QString& path, Slide slide)
{
    constexpr int FPS = 10;
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x808080:s=540x304:r=%1:d=4").arg(FPS)};
    args = looped(looped(args, "astronaut.png", FPS, 4), "grace_hopper_512x512.jpg", FPS, 4);
    // A label in a filter graph can be read only once, so each picture is split into the two
    // copies that the four shots need.
    QString graph = QStringLiteral("[1:v]scale=180:180,split=2[a0][a1];[2:v]scale=180:180,split=2[g0][g1];");
    if (slide == Slide::Cuts) {
        // Each shot its own stretch of ground, joined end to end.
        graph += QStringLiteral("[0:v]split=4[b0][b1][b2][b3];");
        const char* pictures[] = {"a0", "g0", "a1", "g1"};
        for (int k = 0; k < 4; ++k)
            graph += QStringLiteral("[b%1][%2]overlay=x='%3+9*n':y=62,trim=end_frame=10,setpts=PTS-STARTPTS[s%1];")
                         .arg(k)
                         .arg(QString::fromLatin1(pictures[k]))
                         .arg(90 * k);
        graph += QStringLiteral("[s0][s1][s2][s3]concat=n=4[pic];");
    } else {
        // With the setting-off formula x stays 20 through frame 12 and is 38 at frame 13. From
        // frame 31 (x = 362) the 180-pixel picture runs past the right edge of the 540-pixel
        // ground and is clipped there.
        const QString x = slide == Slide::OnePicture ? QStringLiteral("9*n") : QStringLiteral("20+18*max(0,n-12)");
        // ffmpeg refuses a graph with outputs left unconnected, so the copies this clip does not
        // show are sent to nullsink.
        graph += QStringLiteral("[g0]nullsink;[g1]nullsink;[a1]nullsink;[0:v][a0]overlay=x='%1':y=62[pic];").arg(x);
    }
    // The ground is 304 high, so 328 pixels go above and below it to fill 960, in the same grey.
    graph += QStringLiteral("[pic]pad=540:960:0:328:0x808080[out]");
    return encode(args, graph, path, SLIDING_FRAMES);
}

bool make_portrait_face_video(const QString& path)
{
    // The looped picture never ends by itself; shortest=1 ends the overlay with the one-second
    // grey source. The face moves 2 pixels a frame, from y = 90 to 108, centred by x = 35 in the
    // 180-pixel width.
    return ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=180x320:r=10:d=1", "-loop", "1", "-i",
                   fixture("astronaut.png"), "-filter_complex",
                   "[1:v]scale=110:110[f];[0:v][f]overlay=x=35:y='90+t*20':shortest=1", "-frames:v", "10", "-c:v",
                   "libx264", "-pix_fmt", "yuv420p", path});
}

// The face advances 10 pixels a frame; with the defaults it goes from x = 40 to 180 in 15 frames
// and stays inside the 480-pixel picture.
bool make_walking_face_video(const QString& path, const WalkingFace& walk)
{
    const QString seconds = QString::number(walk.seconds);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=gray:s=%1x%2:r=10:d=%3").arg(walk.width).arg(walk.height).arg(seconds),
                     "-loop", "1", "-i", fixture("astronaut.png")};
    // The tone has to be added third, after the grey source and the picture, because the audio
    // mapping below refers to it as input 2.
    if (walk.tone) args << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds};
    args << QStringList{"-filter_complex",
                        QStringLiteral("[1:v]scale=%1:%1[f];[0:v][f]overlay=x='40+t*100':y=%2:shortest=1")
                            .arg(walk.face)
                            .arg(walk.top),
                        "-map", "0:v"};
    if (walk.tone) args << QStringList{"-map", "2:a", "-c:a", "aac"};
    args << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-t", seconds, path};
    return ffmpeg(args);
}

bool make_crossed_video(const QString& path)
{
    // The two pictures begin to overlap at frame 20 and share the same x at frame 30 (20+90 =
    // 200-90), where they are 5 pixels apart in height. The second overlay is drawn last, so Grace
    // Hopper's picture covers the first one. One encoder thread keeps the coded picture from
    // depending on the number of processors.
    return ffmpeg({"-loop", "1", "-i", fixture("chelsea.png"), "-i", fixture("astronaut.png"), "-i",
                   fixture("grace_hopper_512x512.jpg"), "-filter_complex",
                   "[0]scale=320:240,setsar=1,fps=25[bg];[1]scale=64:64[p];[2]scale=64:64[q];"
                   "[bg][p]overlay=x='20+3*n':y=80[a];[a][q]overlay=x='200-3*n':y='70+n/2'",
                   "-frames:v", QString::number(CROSSED_FRAMES), "-c:v", "libx264", "-preset", "ultrafast",
                   "-threads", "1", "-pix_fmt", "yuv420p", "-g", "10", path});
}

std::optional<int> read_frame_index(const cv::Mat& frame, int block)
{
    if (frame.empty() || frame.type() != CV_8UC3 || frame.rows < 16 || frame.cols < block) return std::nullopt;
    const int blocks = frame.cols / block;
    const int top = 4;
    const int bottom = frame.rows / 2 - 4;
    int value = 0;
    for (int k = 0; k < blocks; ++k) {
        // Only the middle half of a block is averaged, and 4 pixels are left off at the top and
        // bottom, so that colour bled across the edges by compression does not count. For block 1
        // at width 32 that is x from 40 to 55.
        const cv::Rect cell(k * block + block / 4, top, block / 2, bottom - top);
        const cv::Scalar m = cv::mean(frame(cell));
        const double level = (m[0] + m[1] + m[2]) / 3.0;
        // White blocks set their bit, so white at 0 and 2 gives 1 + 4 = 5. Levels from 64 to 192
        // are taken as unreadable and void the whole number, since one wrong bit would name
        // another frame.
        if (level > 192)
            value |= 1 << k;
        else if (level >= 64)
            return std::nullopt;
    }
    return value;
}

bool store_turned(const QString& upright, const QString& path, int clockwise, TurnMark mark)
{
    // The pixels are turned against the later display: to be shown a quarter clockwise they are
    // stored a quarter counter-clockwise. Whatever is neither 90 nor 270 is stored turned by 180.
    const QString back = clockwise == 90    ? QStringLiteral("transpose=cclock")
                         : clockwise == 270 ? QStringLiteral("transpose=clock")
                                            : QStringLiteral("hflip,vflip");
    const bool matrix = mark == TurnMark::DisplayMatrix;
    const QString stored = path + (matrix ? QStringLiteral(".stored.mp4") : QStringLiteral(".stored.mkv"));
    // The turn is done in a run of its own because it has to encode, while the mark below is added
    // in a pure stream copy. The quantizer of 0 makes that encode lossless.
    if (!ffmpeg({"-i", upright, "-map", "0", "-vf", back, "-c:v", "libx264", "-qp", "0", "-c:a", "copy", stored}))
        return false;
    // This ffmpeg writes a "rotate" value given to a stream it copies as the display matrix of an
    // MP4, counted counter-clockwise as the matrix counts; spelt in capitals it stays a plain tag.
    const QString marking = matrix ? QStringLiteral("rotate=%1").arg((360 - clockwise) % 360)
                                   : QStringLiteral("ROTATE=%1").arg(clockwise);
    // A clockwise turn of 90 is written as rotate=270 for the matrix but as ROTATE=90 for the tag.
    // ffmpeg picks the container from the file name, so the extension of path has to suit the
    // mark.
    const bool ok = ffmpeg({"-i", stored, "-map", "0", "-c", "copy", "-metadata:s:v:0", marking, path});
    QFile::remove(stored);
    return ok;
}

// PNG keeps the decoded pixels exact. The picture is fully in memory before the temporary
// directory is deleted on return.
cv::Mat ffmpeg_first_frame(const QString& path)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("first.png"));
    if (!ffmpeg({"-i", path, "-frames:v", "1", picture})) return {};
    return cv::imread(picture.toStdString(), cv::IMREAD_COLOR);
}

std::vector<double> probed_times(const QString& path)
{
    // With csv=p=0 each line is the bare time without a section name, so it converts directly. If
    // nothing is printed the list is empty.
    const auto run = run_child("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                    "frame=pts_time", "-of", "csv=p=0", path}, 60);
    std::vector<double> times;
    for (const QString& line : QString::fromUtf8(run.out.data(), static_cast<qsizetype>(run.out.size())).split('\n'))
        if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
    std::sort(times.begin(), times.end());
    return times;
}

bool join_clips(const QStringList& clips, const QString& path)
{
    // The concat protocol strings the files together as bytes before they are demuxed, which
    // MPEG-TS allows. The bar separates the names, so no clip path may contain one. Only video is
    // mapped, so any sound is dropped.
    return ffmpeg({"-i", QStringLiteral("concat:") + clips.join(QLatin1Char('|')), "-map", "0:v", "-c", "copy", path});
}

// A missing or empty file has size 0 and gives false. The share is meant to lie between 0 and 1:
// 0.5 of 1001 bytes keeps 500, while more than 1 would lengthen the file.
bool truncate_file(const QString& path, double keep_fraction)
{
    QFile f(path);
    const qint64 size = f.size();
    return size > 0 && f.resize(static_cast<qint64>(std::floor(size * keep_fraction)));
}

} // namespace veilmark::test

namespace veilmark::test {

namespace {

// A smooth picture of random colours, different for every seed: a few large blobs and some
// smaller ones, so that the hard-cut finder sees every shot as a picture of its own.
cv::Mat shot_background(int width, int height, cv::RNG& rng)
{
    // Mat takes rows first, so these are grids of 8x5 and 32x18 colours; at 640x360 one cell grows
    // to 80x72 and 20x20 pixels. The generator is passed by reference and moves on with each call,
    // which is what makes the next shot's background differ.
    cv::Mat coarse(5, 8, CV_8UC3), fine(18, 32, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(226));
    rng.fill(fine, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(30));
    cv::Mat a, b;
    cv::resize(coarse, a, {width, height}, 0, 0, cv::INTER_CUBIC);
    cv::resize(fine, b, {width, height}, 0, 0, cv::INTER_CUBIC);
    cv::Mat out;
    cv::addWeighted(a, 0.8, b, 1.0, 0.0, out);
    return out;
}

} // namespace

// One generator seeded from the clip supplies the backgrounds, sizes, places and directions in a
// fixed order, so the same settings draw the same frames. Adding, removing or reordering a draw
// changes every later one for that seed.
std::optional<FaceTruth> make_moving_faces_video(const QString& path, const MovingFaces& clip)
{
    const cv::Mat astronaut = cv::imread(fixture(QStringLiteral("astronaut.png")).toStdString());
    const cv::Mat hopper = cv::imread(fixture(QStringLiteral("grace_hopper_512x512.jpg")).toStdString());
    if (astronaut.empty() || hopper.empty()) return std::nullopt;
    // Each head with the face inside it, which the face width is measured on.
    struct Head
    {
        cv::Mat picture;
        cv::Rect face;
    };
    const std::array<Head, 2> heads{Head{astronaut(cv::Rect(123, 10, 200, 220)), cv::Rect(52, 65, 110, 125)},
                                    Head{hopper(cv::Rect(136, 61, 260, 300)), cv::Rect(54, 69, 160, 180)}};

    QTemporaryDir frames_dir;
    cv::RNG rng(clip.seed);
    FaceTruth truth;
    struct Face
    {
        cv::Mat picture;
        cv::Rect face;   // in the picture
        cv::Point2d pos; // top left
        cv::Point2d dir; // unit
    };
    // What the faces' pictures cover.
    const auto group_rect = [](const std::vector<Face>& faces) {
        cv::Rect2d all(faces[0].pos, cv::Size2d(faces[0].picture.size()));
        for (const Face& face : faces) all |= cv::Rect2d(face.pos, cv::Size2d(face.picture.size()));
        return all;
    };
    int n = 0;
    for (int shot = 0; shot < clip.shots; ++shot) {
        truth.shot_starts.push_back(n);
        const cv::Mat background = shot_background(clip.width, clip.height, rng);
        std::vector<Face> faces;
        for (int f = 0; f < clip.faces; ++f) {
            // The upper bound of uniform() is exclusive for integers, so the + 1 lets face_max
            // itself be drawn.
            const int w = rng.uniform(clip.face_min, clip.face_max + 1);
            const Head& head = heads[static_cast<std::size_t>(shot + f) % heads.size()];
            // The scale is set by the face, not the whole head: for the astronaut at w = 55 it is
            // 0.5, so the 200x220 head becomes 100x110 with its face starting at x = 26.
            const double zoom = static_cast<double>(w) / head.face.width;
            Face face;
            cv::resize(head.picture, face.picture,
                       {int(std::lround(head.picture.cols * zoom)), int(std::lround(head.picture.rows * zoom))}, 0, 0,
                       cv::INTER_AREA);
            face.face = cv::Rect(int(std::lround(head.face.x * zoom)), int(std::lround(head.face.y * zoom)), w,
                                 int(std::lround(head.face.height * zoom)));
            // The whole head picture has to fit in the frame for this range to make sense. Place
            // and angle are drawn for grouped faces too, though all but the first one's are then
            // replaced.
            face.pos = {rng.uniform(0.0, double(clip.width - face.picture.cols)),
                        rng.uniform(0.0, double(clip.height - face.picture.rows))};
            const double angle = rng.uniform(0.0, 2 * CV_PI);
            face.dir = {std::cos(angle), std::sin(angle)};
            faces.push_back(std::move(face));
        }
        if (clip.together && !faces.empty()) {
            // Each face begins where the one before it ends, its head's picture over the
            // margin of the one before; the row is placed wholly in the picture.
            for (std::size_t f = 1; f < faces.size(); ++f) {
                const Face& before = faces[f - 1];
                // Goes from left to right, since each place is worked out from the neighbour
                // already moved.
                faces[f].pos = {before.pos.x + before.face.x + before.face.width, faces[0].pos.y};
                faces[f].dir = faces[0].dir;
            }
            const cv::Rect2d row = group_rect(faces);
            const cv::Point2d shift(rng.uniform(0.0, double(clip.width - row.width)) - row.x,
                                    rng.uniform(0.0, double(clip.height - row.height)) - row.y);
            for (Face& face : faces) face.pos += shift;
        }
        for (int t = 0; t < clip.shot_frames; ++t, ++n) {
            // With the defaults the speed is 20 at t = 0, 15 at t = 15 and 10 from t = 30 on. The
            // max() avoids a division by zero when slow_frames is 0; the first frame then still
            // has the starting speed.
            const double slowed = std::min(1.0, static_cast<double>(t) / std::max(1, clip.slow_frames));
            const double speed = clip.speed_start + (clip.speed_end - clip.speed_start) * slowed;
            const double smear = clip.smear_start + (1.0 - clip.smear_start) * slowed;
            cv::Mat frame = background.clone();
            std::vector<std::array<int, 4>> boxes;
            if (clip.together) {
                // The row turns back as one where any of it would leave the picture.
                const cv::Rect2d row = group_rect(faces);
                const cv::Point2d step = faces[0].dir * speed;
                const bool turn_x = row.x + step.x < 0 || row.x + row.width + step.x > clip.width;
                const bool turn_y = row.y + step.y < 0 || row.y + row.height + step.y > clip.height;
                for (Face& face : faces) {
                    if (turn_x) face.dir.x = -face.dir.x;
                    if (turn_y) face.dir.y = -face.dir.y;
                }
            }
            for (Face& face : faces) {
                const cv::Size size = face.picture.size();
                // One frame's motion, turned back at the picture's edges.
                cv::Point2d next = face.pos + face.dir * speed;
                if (next.x < 0 || next.x + size.width > clip.width) {
                    face.dir.x = -face.dir.x;
                    next.x = face.pos.x + face.dir.x * speed;
                }
                if (next.y < 0 || next.y + size.height > clip.height) {
                    face.dir.y = -face.dir.y;
                    next.y = face.pos.y + face.dir.y * speed;
                }
                // The exposure: the picture at evenly spaced places along the smear, averaged.
                const cv::Point2d from = face.pos;
                const cv::Point2d to = face.pos + (next - face.pos) * smear;
                // About one layer for each pixel of smear, so the blur has no visible steps; a
                // motionless face still gets one.
                const int subs = std::max(1, static_cast<int>(std::ceil(speed * smear)));
                // Bounds the area swept by the picture, clipped to the frame because a smear
                // longer than the motion can reach past the edge even when the next place does
                // not. Pixels outside it are left as they were.
                const cv::Rect all = cv::Rect(cv::Point(int(std::floor(std::min(from.x, to.x))),
                                                        int(std::floor(std::min(from.y, to.y)))),
                                              cv::Point(int(std::ceil(std::max(from.x, to.x))) + size.width,
                                                        int(std::ceil(std::max(from.y, to.y))) + size.height)) &
                                     cv::Rect(0, 0, clip.width, clip.height);
                cv::Mat sum = cv::Mat::zeros(all.size(), CV_32FC3);
                for (int s = 0; s < subs; ++s) {
                    const cv::Point2d at = from + (to - from) * ((s + 0.5) / subs);
                    // Every layer starts from the frame as it stood before this face, so the
                    // average mixes the face with what is behind it, including faces drawn
                    // earlier. The frame must not be written until all layers are summed.
                    cv::Mat layer = frame(all).clone();
                    const cv::Rect place =
                        cv::Rect(cv::Point(int(std::lround(at.x)) - all.x, int(std::lround(at.y)) - all.y), size) &
                        cv::Rect(0, 0, all.width, all.height);
                    // Takes the matching part of the head when its place was clipped: with the
                    // picture at x = -3 and the area starting at 0, copying starts at column 3 of
                    // the picture.
                    face.picture(cv::Rect(place.x - (int(std::lround(at.x)) - all.x),
                                          place.y - (int(std::lround(at.y)) - all.y), place.width, place.height))
                        .copyTo(layer(place));
                    cv::accumulate(layer, sum);
                }
                // Size and type already match, so convertTo writes into the frame's own pixels
                // through this view instead of allocating a new picture.
                sum.convertTo(frame(all), CV_8UC3, 1.0 / subs);
                // The box belongs to the middle of the smear: at speed 20 and smear 1 it lies 10
                // pixels along from where the frame began. It is not clipped to the picture.
                const cv::Point2d mid = (from + to) * 0.5;
                const int x = int(std::lround(mid.x)) + face.face.x;
                const int y = int(std::lround(mid.y)) + face.face.y;
                boxes.push_back({x, y, x + face.face.width, y + face.face.height});
                // Moves on by the motion alone, not to the end of the smear, so a longer exposure
                // blurs more without making the face faster.
                face.pos = next;
            }
            truth.boxes.push_back(std::move(boxes));
            // n runs on across shots, giving the unbroken numbering from 00000 that ffmpeg's
            // "%05d" pattern reads, and it is also the index into truth.boxes.
            if (!cv::imwrite(frames_dir.filePath(QStringLiteral("%1.png").arg(n, 5, 10, QLatin1Char('0'))).toStdString(),
                             frame))
                return std::nullopt;
        }
    }
    QStringList args{"-framerate", QString::number(clip.fps), "-i", frames_dir.filePath(QStringLiteral("%05d.png")),
                     "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"};
    if (clip.encoder_threads > 0) args << "-threads" << QString::number(clip.encoder_threads);
    if (!ffmpeg(args << path)) return std::nullopt;
    return truth;
}

// The rectangle has to lie wholly inside both pictures; unlike in difference_outside it is not
// clipped. Channel differences of 30, 0 and 0 give 10.
double difference_inside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r)
{
    cv::Mat diff;
    cv::absdiff(a(r), b(r), diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

double difference_outside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r)
{
    // The mask is 255 where pixels count and 0 inside the clipped rectangle. If the rectangle
    // covers the whole picture, no pixel is left and cv::mean gives 0, which reads as no
    // difference.
    cv::Mat outside(a.size(), CV_8U, cv::Scalar(255));
    outside(r & cv::Rect(0, 0, a.cols, a.rows)).setTo(0);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff, outside);
    return (m[0] + m[1] + m[2]) / 3.0;
}

} // namespace veilmark::test
