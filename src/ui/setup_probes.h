#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "detection/engine_probe.h"
#include "ui/queue_item.h"

// What the setup page asks of the engine off the GUI thread: the detection engine, a file's
// size and length, its HDR transfer and its row thumbnail. The page takes them as one set, so
// tests can put fakes in place of the engine's.
namespace veilmark::setup_probes {

struct Probes
{
    std::function<face_detector::EngineInfo(bool use_gpu)> engine_probe;
    std::function<void()> reset_gpu;
    // (width, height, duration) of a video from its container; (0, 0, 0.0) when unreadable.
    std::function<MediaMeta(const QString& path)> probe_video;
    // A still image's size from its header, or none when it cannot be read.
    std::function<std::optional<QSize>(const QString& path)> still_size;
    // "pq" or "hlg" for an HDR video, none otherwise.
    std::function<std::optional<QString>(const QString& path)> hdr_transfer;
    // The row picture of a file (RGB888, within the thumbnail box), or none.
    std::function<std::optional<QImage>(const QString& path)> thumbnail;
    // How long a normal close waits for a probe of the engine that is still running.
    double close_wait_seconds = 3.0;
};

// The engine's own probes.
std::shared_ptr<const Probes> engine_probes();

// The thumbnail size of a still image of this size: shrunk to fit the box with its aspect
// ratio kept (the free side rounded to the neighbour nearer the ratio, at least 1), never
// enlarged.
QSize still_thumb_size(QSize image);
// The thumbnail size of a video frame: scaled to touch the box, enlarged when smaller.
QSize video_thumb_size(QSize frame);

std::optional<QImage> still_thumbnail(const QString& path);
std::optional<QImage> video_thumbnail(const QString& path);

} // namespace veilmark::setup_probes
