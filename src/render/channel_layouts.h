#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

// The channel names of an audio stream and the pan filter that mixes a stream of more than six
// channels down to 5.1 without dropping any channel. Named layouts are resolved through
// ffmpeg's own table of standard layouts, read at most once per process.
namespace veilmark::renderer {

// Channel names of a stream from its layout description and channel count, or none when they
// cannot be told or do not number `channels`.
std::optional<QStringList> channel_names(const QString& layout, int channels);

// "pan=5.1|FL<...|FR<...|FC<...|LFE<...|BL<...|BR<..." for a stream of more than six channels,
// or none when there is nothing to mix down (six channels or fewer, or more than
// MAX_LISTED_CHANNELS). Built from channel indices and the six output names only.
std::optional<QString> downmix_filter(const QString& layout, int channels);

namespace detail {

// ffmpeg's standard layouts, name to channel names; empty when the read failed. Read once.
const std::map<QString, QStringList>& standard_layouts();
// Parses the "-layouts" listing of ffmpeg.
std::map<QString, QStringList> parse_layouts(const QString& text);
// Forgets the table so that the next lookup reads it again (tests only).
void reset_standard_layouts();

} // namespace detail
} // namespace veilmark::renderer
