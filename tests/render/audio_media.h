#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "support/test_env.h"

// Sound made by the audio tests with the system ffmpeg (sine and silence sources) and
// espeak-ng, and the measurements they read back: sample peaks and tone energy.
namespace veilmark::audio_test {

inline const QString SYSTEM_FFMPEG = QStringLiteral("/usr/bin/ffmpeg");

inline QString lavfi_sine(double freq, double seconds, const QString& extra = {})
{
    return QStringLiteral("sine=f=%1:d=%2:r=48000%3").arg(freq).arg(seconds).arg(extra);
}

// A short testsrc2 picture with the given lavfi audio sources as its audio streams, in order,
// with `audio_args` (codecs, layouts, dispositions) before the output path.
inline bool make_av(const QString& path, const QStringList& audio_sources, const QStringList& audio_args,
                    double seconds = 2.0)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=160x120:rate=25:duration=%1").arg(seconds)};
    for (const QString& a : audio_sources) args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << a;
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int i = 0; i < audio_sources.size(); ++i) args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i + 1);
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    args << audio_args << QStringLiteral("-t") << QString::number(seconds) << path;
    return test::ffmpeg(args);
}

// A silent picture alone, the kind of file the video export leaves before its audio stage.
inline bool make_silent_video(const QString& path, double seconds = 2.0)
{
    return test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=160x120:rate=25:duration=%1").arg(seconds),
                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

// Spoken words from espeak-ng as a WAV file.
inline bool make_speech(const QString& path, const QString& words)
{
    try {
        const auto r = run_child(QStringLiteral("/usr/bin/espeak-ng"), {QStringLiteral("-w"), path, words}, 30);
        return r.returncode == 0;
    } catch (const ChildRunError&) {
        return false;
    }
}

// The listing ffmpeg prints for a file (standard error of "ffmpeg -i").
inline std::string listing(const QString& path)
{
    return run_child(SYSTEM_FFMPEG, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), path}, 30).err;
}

// Mono samples at 48 kHz of audio stream `track`, from `start` for `seconds` (all when negative).
inline std::vector<float> decode(const QString& path, int track = 0, double start = 0.0, double seconds = -1.0)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(track)};
    QStringList filters{QStringLiteral("atrim=start=%1").arg(start, 0, 'f', 6)};
    if (seconds >= 0) filters[0] += QStringLiteral(":duration=%1").arg(seconds, 0, 'f', 6);
    args << QStringLiteral("-af") << filters.join(QLatin1Char(',')) << QStringLiteral("-ac") << QStringLiteral("1")
         << QStringLiteral("-ar") << QStringLiteral("48000") << QStringLiteral("-f") << QStringLiteral("f32le")
         << QStringLiteral("-");
    const auto r = run_child(SYSTEM_FFMPEG, args, 60);
    std::vector<float> samples(r.out.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

// The loudest sample of a stretch in dB relative to full scale (-inf for digital silence).
inline double peak_dbfs(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
}

// The share of a stretch's energy that lies at `freq` (a Goertzel filter on Hann-windowed
// blocks of 4800 samples, 10 Hz resolution), from 0 to about 1.
inline double tone_share(const std::vector<float>& samples, double freq, double rate = 48000.0)
{
    const size_t block = 4800;
    double tone = 0.0, total = 0.0;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        const double w = 2.0 * M_PI * freq / rate;
        double s1 = 0, s2 = 0, energy = 0, wsum = 0;
        for (size_t i = 0; i < block; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / (block - 1));
            const double x = samples[at + i] * hann;
            const double s = x + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
            energy += x * x;
            wsum += hann * hann;
        }
        (void)wsum;
        const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
        // A Hann-windowed sine of energy E gives a Goertzel power of about E * block / 3 at its frequency.
        tone += power * 3.0 / block;
        total += energy;
    }
    return total > 0 ? tone / total : 0.0;
}

} // namespace veilmark::audio_test
