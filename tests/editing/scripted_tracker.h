#pragma once

// Test helpers for the object tracking tests: a picture sequence whose frames carry their own
// number, a scripted tracker that follows an object by that number, and a capture of the
// "object_tracking" log lines.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "core/log.h"
#include "editing/object_tracking.h"

namespace veilmark::follow_test {

using object_tracking::BoxF;

// The frame number painted into the first pixel of every frame of a sequence.
inline int frame_number(const cv::Mat& frame)
{
    const cv::Vec3b p = frame.at<cv::Vec3b>(0, 0);
    return p[0] + 256 * p[1];
}

// A flat grey frame; in the second shot its upper half is bright, so that the frame where that
// shot begins is a hard cut.
inline cv::Mat numbered_frame(int n, int width, int height, bool second_shot = false)
{
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(60, 60, 60));
    if (second_shot) frame(cv::Rect(0, 0, width, height / 2)).setTo(cv::Scalar(200, 200, 200));
    frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(static_cast<uchar>(n % 256), static_cast<uchar>(n / 256), 0);
    return frame;
}

// A lossless picture sequence that OpenCV's capture opens like a video ("f_%04d.png"), one shot
// or, with `cut_at`, two shots of which the second begins on that frame.
class NumberedSequence
{
public:
    NumberedSequence(int count, int width = 320, int height = 240, int cut_at = -1)
    {
        for (int n = 0; n < count; ++n)
            cv::imwrite(QDir(dir_.path()).filePath(QStringLiteral("f_%1.png").arg(n, 4, 10, QLatin1Char('0')))
                            .toStdString(),
                        numbered_frame(n, width, height, cut_at >= 0 && n >= cut_at));
    }
    QString path() const { return QDir(dir_.path()).filePath(QStringLiteral("f_%04d.png")); }

private:
    QTemporaryDir dir_;
};

// What the scripted trackers see: where the object is on each frame, the frames on which it
// cannot be seen, and a look-alike that a tracker following frame by frame jumps to.
struct World
{
    std::function<BoxF(int)> object;
    std::function<bool(int)> hidden;
    std::function<BoxF(int)> decoy;
    int jump_at = -1;
    // A tracker that skips forward over frames and lands on this frame lands on the decoy.
    int skip_to_decoy_at = -1;

    // What the trackers were asked for and saw.
    QStringList engines_asked;
    int trackers_made = 0;
    int highest_seen = -1;
    QString engine_name = QStringLiteral("vit");

    object_tracking::TrackerMaker maker();
};

inline double centre_distance(const BoxF& a, const BoxF& b)
{
    return std::hypot((a.x1 + a.x2 - b.x1 - b.x2) / 2.0, (a.y1 + a.y2 - b.y1 - b.y2) / 2.0);
}

// Follows the world's object, or the decoy once it has been taken in; loses the object on hidden
// frames. A box started off the object keeps its offset.
class ScriptedTracker : public object_tracking::ObjectTracker
{
public:
    explicit ScriptedTracker(World& w) : w_(w) {}
    QString name() const override { return w_.engine_name; }

    void start(const cv::Mat& frame, const BoxF& box) override
    {
        last_ = frame_number(frame);
        on_decoy_ = w_.decoy && centre_distance(box, w_.decoy(last_)) < centre_distance(box, w_.object(last_));
        const BoxF ref = on_decoy_ ? w_.decoy(last_) : w_.object(last_);
        offset_ = BoxF(box.x1 - ref.x1, box.y1 - ref.y1, box.x2 - ref.x2, box.y2 - ref.y2);
    }

    std::optional<BoxF> update(const cv::Mat& frame) override
    {
        const int i = frame_number(frame);
        w_.highest_seen = std::max(w_.highest_seen, i);
        const int prev = last_;
        const bool next_one = i == prev + 1;
        last_ = i;
        if (!on_decoy_ && w_.decoy && next_one && i == w_.jump_at) on_decoy_ = true;
        if (!on_decoy_ && w_.decoy && i > prev + 1 && i == w_.skip_to_decoy_at) on_decoy_ = true;
        if (!on_decoy_ && w_.hidden && w_.hidden(i)) return std::nullopt;
        const BoxF b = on_decoy_ ? w_.decoy(i) : w_.object(i);
        return BoxF(b.x1 + offset_.x1, b.y1 + offset_.y1, b.x2 + offset_.x2, b.y2 + offset_.y2);
    }

private:
    World& w_;
    int last_ = -1;
    bool on_decoy_ = false;
    BoxF offset_;
};

inline object_tracking::TrackerMaker World::maker()
{
    return [this](const QString& engine) -> std::unique_ptr<object_tracking::ObjectTracker> {
        engines_asked << engine;
        ++trackers_made;
        return std::make_unique<ScriptedTracker>(*this);
    };
}

// One logged line of the "object_tracking" logger: its level and its message.
struct LogLine
{
    std::string level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << " " << l.message; }

// Collects what the "object_tracking" logger writes while it lives.
class CapturedLog
{
public:
    std::vector<LogLine> lines() const
    {
        std::vector<LogLine> out;
        for (const log::Record& r : capture_.records())
            if (r.name == "object_tracking") out.push_back({log::level_name(r.level), r.message});
        return out;
    }

private:
    log::Capture capture_;
};

} // namespace veilmark::follow_test
