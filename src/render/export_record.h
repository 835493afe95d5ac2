#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/covering.h"
#include "render/export_record_summary.h"
#include "render/video_export.h"

// The export record: a plain-text account written beside an exported file, with the SHA-256
// digests of the source and the output and a summary of what was covered and what was done to
// the sound. It is always English, states counts only, and is not signed (its text says so);
// the digests let anyone holding the two files confirm that the record describes them.
namespace veilmark::export_record {

// The read size of file_digest.
inline constexpr qint64 CHUNK = 1048576;

// The inputs of build_report after the first seven, with their defaults.
struct ReportOptions
{
    // The video's default cover picture.
    std::optional<CoverKey> cover;
    // Whether the exported file carries sound: false for a still image or when the output's
    // stream listing shows no audio, none when that could not be told.
    std::optional<bool> audio_muxed = true;
    std::optional<QString> voice_mode;
    // Silenced and disguised stretches in frames of the output's timeline, end excluded.
    std::vector<MuteRange> mute_ranges;
    std::vector<renderer::VoiceRange> voice_ranges;
    // The export encoded the sound anew instead of copying the source's stream.
    bool audio_reencoded = false;
    // (carried source track from 0, audio tracks in the source).
    std::optional<std::pair<int, int>> audio_track;
    // (source channels, exported channels) when the sound was mixed down.
    std::optional<std::pair<int, int>> audio_channels;
    // Frames in the exported video; none: the analysis' count.
    std::optional<long long> frames_written;
    // The exported picture's size where it is not the source's (odd sides made even).
    std::optional<std::pair<int, int>> picture_size;
    // When the record is built; none: now, in local time.
    std::optional<QDateTime> stamp;
};

// The whole record as text, each line ending in "\n". Reads the analysis, the decisions and the
// two files (size and digest) and changes nothing. May throw on values it cannot read.
QString build_report(const QString& input_path, const QString& output_path, const AnalysisResult& analysis,
                     const renderer::TrackSettingsMap& track_settings, int blur_strength, const blur::Margin& margin,
                     const QString& app_version, const ReportOptions& options = {});

// Writes `text` as UTF-8 (with the platform's line ends) to report_path(output_path) and returns
// that path; none (with a warning in the log) when it could not be written. The text goes to a
// ".part" file beside it first and replaces the record only when complete, so an interrupted
// write never leaves a truncated record. A record name held by another output
// (record_name_held) is never written over. Never throws.
std::optional<QString> write_report(const QString& output_path, const QString& text);

// True when the record name of `output_path` is another output's: a file stands there that is no
// record, or a record of another output file (as its OUTPUT block names it). A record of this
// very output name, left by an earlier export, is not another's: it is replaced with its output.
bool record_name_held(const QString& output_path);

// The output path without its extension, followed by "_record.txt"; "\" and "/" both separate
// folders, and the dots a file name begins with are no extension.
QString report_path(const QString& output_path);

// The SHA-256 of the file's content as 64 lower-case hexadecimal characters, read in CHUNK
// reads; none (with a warning in the log) when the file cannot be opened or read.
std::optional<QString> file_digest(const QString& path);

// What the export knows when it finishes a file, for write_for_export.
struct ExportFacts
{
    QString input_path;
    QString output_path;
    bool still = false;
    renderer::TrackSettingsMap track_settings;
    int blur_strength = 35;
    blur::Margin margin;
    std::optional<CoverKey> cover;
    std::optional<QString> voice_mode;
    std::vector<MuteRange> mute_ranges;
    std::vector<renderer::VoiceRange> voice_ranges;
    // What a video export returned; none for a still image.
    std::optional<renderer::RenderResult> result;
};

// Builds and writes the record of a finished export and returns its path; called on the export's
// work thread after the file is complete (never after a stopped video export). The sound is
// stated from the exported file itself (its stream listing), not from what was asked for.
// Nothing here fails the export: any failure is logged and gives none.
std::optional<QString> write_for_export(const AnalysisResult& analysis, const ExportFacts& facts);

namespace detail {

// The file's size as "1,234,567 bytes"; "unavailable" when it cannot be read.
QString size(const QString& path);

// Every line break a pasted text may carry: LF, CR, CR LF, VT, FF, the separators 0x1C-0x1E, NEL
// and the Unicode line and paragraph separators. The record never writes one inside a line, and
// its reader splits lines at each of them.
bool is_line_break(char16_t c);

} // namespace detail
} // namespace veilmark::export_record
