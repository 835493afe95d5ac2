#pragma once

#include <QString>
#include <QStringList>
#include <future>
#include <map>
#include <optional>
#include <utility>

#include "render/stream_colour.h"

// The stream listings one export reads. Each file's listing is read once, on first use, and
// the field order, the bitrate and the sound facts of that file are all taken from it, with
// the same answers as the functions that read the listing themselves. One export owns one;
// it forgets everything when it goes.
namespace veilmark::renderer {

class ExportListings
{
public:
    // Starts reading the listing of `path` on a thread of its own, so that it is at hand, or
    // nearly, when it is first asked for; nothing when it is read or being read already.
    void prefetch(const QString& path);
    // The listing of `path` as listing() gives it.
    const std::optional<QString>& listing(const QString& path);
    // Reads `path` anew on its next use: the export has rewritten it.
    void forget(const QString& path);
    // Reads `path` anew, starting at once on a thread of its own: the export has just written it.
    void refresh(const QString& path);

    std::optional<QString> field_order(const QString& path);
    SourceColour source_colour(const QString& path);
    std::optional<double> source_bitrate(const QString& path, double duration);
    std::optional<bool> has_audio_stream(const QString& path);
    std::optional<std::pair<QString, QString>> audio_layout(const QString& path, int track = 0);
    std::optional<std::pair<QString, int>> audio_codec(const QString& path, int track = 0);
    std::pair<int, int> audio_track(const QString& path);

    // Files listed so far (tests).
    int reads() const { return reads_; }

private:
    std::optional<QStringList> stream_lines(const QString& path);

    std::map<QString, std::optional<QString>> listings_; // by the path as ffmpeg is given it
    std::map<QString, std::future<std::optional<QString>>> pending_; // read ahead, not yet asked for
    int reads_ = 0;
};

} // namespace veilmark::renderer
