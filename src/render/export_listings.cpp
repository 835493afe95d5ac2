/*
 * Serves the facts an export needs about its files from one cached listing per path. A path moves
 * from pending_, while a thread reads it, to listings_ when it is first asked for, and the fact
 * getters below all go through listing(). The reader threads touch no member, so the maps have no
 * lock and the object is for one thread at a time.
 */
#include "render/export_listings.h"

#include "render/audio_streams.h"
#include "render/encoder_args.h"
#include "media/ffmpeg_run.h"

namespace veilmark::renderer {
namespace {

// The time limits the listing readers use by default.
constexpr double LISTING_SECONDS = 30;
constexpr double LOUDNESS_SECONDS = 600;

} // namespace

void ExportListings::prefetch(const QString& path)
{
    const QString key = media::input_argument(path);
    if (listings_.count(key) || pending_.count(key)) return;
    // Counted at the start of the read; listing() does not count it again when it collects the
    // result.
    ++reads_;
    // The path is captured by value because the thread can outlive the caller's string.
    pending_.emplace(key, std::async(std::launch::async, [path] { return media::listing(path, LISTING_SECONDS); }));
}

const std::optional<QString>& ExportListings::listing(const QString& path)
{
    const QString key = media::input_argument(path);
    auto found = listings_.find(key);
    if (found == listings_.end()) {
        std::optional<QString> text;
        if (auto ahead = pending_.find(key); ahead != pending_.end()) {
            // Whatever the reader raised is raised here, as a read at this point would have.
            std::future<std::optional<QString>> read = std::move(ahead->second);
            // Removed before get(), so that if the read raised, the next call starts a new one.
            pending_.erase(ahead);
            text = read.get();
        } else {
            ++reads_;
            text = media::listing(path, LISTING_SECONDS);
        }
        // A listing that came back as none is kept as well and not retried until forget().
        found = listings_.emplace(key, std::move(text)).first;
    }
    return found->second;
}

void ExportListings::forget(const QString& path)
{
    const QString key = media::input_argument(path);
    listings_.erase(key);
    // Dropping a future made by std::async waits for its thread, so this can block until the read
    // ends.
    pending_.erase(key);
}

void ExportListings::refresh(const QString& path)
{
    // Must come first: prefetch does nothing for a path it still knows.
    forget(path);
    prefetch(path);
}

std::optional<QStringList> ExportListings::stream_lines(const QString& path)
{
    return media::detail::stream_lines_in(listing(path));
}

std::optional<QString> ExportListings::field_order(const QString& path)
{
    const auto& text = listing(path);
    if (!text) return std::nullopt;
    return detail::parse_field_order(*text);
}

SourceColour ExportListings::source_colour(const QString& path) { return source_colour_in(listing(path)); }

std::optional<double> ExportListings::source_bitrate(const QString& path, double duration)
{
    const auto& text = listing(path);
    return detail::source_bitrate_from(text ? detail::parse_header_bitrate(*text) : std::nullopt, path, duration);
}

std::optional<bool> ExportListings::has_audio_stream(const QString& path)
{
    return media::detail::audio_stream_in(stream_lines(path));
}

std::optional<std::pair<QString, QString>> ExportListings::audio_layout(const QString& path, int track)
{
    return detail::layout_in(stream_lines(path), path, track, LISTING_SECONDS);
}

std::optional<std::pair<QString, int>> ExportListings::audio_codec(const QString& path, int track)
{
    return detail::codec_of(audio_layout(path, track));
}

std::pair<int, int> ExportListings::audio_track(const QString& path)
{
    return detail::track_of(path, LOUDNESS_SECONDS, [&] { return stream_lines(path); });
}

} // namespace veilmark::renderer
