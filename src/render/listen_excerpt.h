#pragma once

#include <QString>
#include <vector>

#include "render/voice.h"

// A short excerpt of a source's sound, redacted exactly as the export will carry it, written
// as a mono 44.1 kHz file (WAV by the output's extension) for the review to play.
namespace veilmark::renderer {

struct ListenOptions
{
    // The file's tone: the whole-track disguise when there are no disguised stretches, and the
    // tone of stretches without one of their own.
    voice::Tone voice_mode;
    // Merged silenced stretches in seconds on the export's timeline.
    std::vector<voice::Stretch> mute_ranges;
    // Where the export's timeline begins in the source.
    double source_offset = 0.0;
    double timeout = 120;
    // Disguised stretches in seconds on the export's timeline.
    std::vector<voice::ToneStretch> voice_ranges;
    // The audio stream to decode, among the source's audio streams.
    int track = 0;
};

// Writes `duration` seconds from `start_seconds` (export timeline) to `output_path`. True only
// when ffmpeg finished normally and left a non-empty file. Refuses (false, with a warning) when
// a disguise is asked for that no filter can be built for, rather than play the original voice.
bool extract_audio_preview(const QString& input_path, const QString& output_path, double start_seconds,
                           double duration, const ListenOptions& options = {});

} // namespace veilmark::renderer
