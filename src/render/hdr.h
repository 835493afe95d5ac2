#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/errors.h"
#include "core/event.h"

// High-dynamic-range sources: telling PQ and HLG apart from ffmpeg's listing, converting such a
// source once into a standard-range BT.709 working copy, reusing that copy while its source is
// unchanged, and deleting the copies again. The copies show the faces bare, so they live in a
// private folder of the program's cache folder, never beside the outputs the user ships.
namespace veilmark::hdr {

inline constexpr const char* PQ = "pq";
inline constexpr const char* HLG = "hlg";
inline constexpr const char* WORK_DIR_NAME = "hdr-work";
// The hidden folder inside an output folder where earlier versions kept the copies.
inline constexpr const char* LEGACY_DIR_NAME = ".veilmark-hdr-work";

// Display name of a transfer kind ("HDR10 (PQ)", "HDR (HLG)"); not translated. Empty for others.
QString label(const QString& kind);

// A conversion that failed; carries the sentence the user reads.
class ConversionError : public UserError
{
public:
    using UserError::UserError;
};

// The copy would not fit on the cache folder's drive; raised before anything is started.
class NotEnoughSpace : public ConversionError
{
public:
    using ConversionError::ConversionError;
};

using ProgressCallback = std::function<void(int)>;

// "pq", "hlg" or none (standard range, or a file ffmpeg cannot read), from the first video
// stream of the listing. Never raises.
std::optional<QString> transfer(const QString& path, double timeout = 30);

// Writes the working copy of `src` to `dst`. True when the copy is complete, false when it was
// stopped (no file is left at `dst`). Raises NotEnoughSpace or ConversionError.
bool convert(const QString& src, const QString& dst, const QString& kind, int width, int height, double fps,
             double duration, const ProgressCallback& progress_callback = {}, const EventPtr& stop_event = {},
             bool use_gpu = true, std::optional<double> until = std::nullopt);

// What a reader of a video should decode.
struct Prepared
{
    std::optional<QString> kind; // none: standard range; read the source itself
    std::optional<QString> path; // the finished working copy; none with a kind: stopped
};

// Converts an HDR source, or finds its copy of this run, before its pictures are read.
Prepared prepare(const QString& src, std::optional<double> until = std::nullopt,
                 const ProgressCallback& progress_callback = {}, const EventPtr& stop_event = {},
                 bool use_gpu = true);

// The work folder in the program's cache folder, created (owner-only) with its missing parents.
// Raises when it cannot be made or is not fit to use (a link, another user's).
QString work_dir();
// At start: deletes the files of the work folder last changed more than `older_than_s` ago, then
// the hidden folders that earlier versions left inside each of `output_folders`, whatever the
// age of what they hold. Links go as links; folders inside are kept. Never raises.
void clean_stale(const QStringList& output_folders = {}, double older_than_s = 86400);
// Deletes the working copies this process made (and the work folder if left empty), then
// forgets them. Copies of other running instances stay. Never raises.
void clean_session();

namespace detail {

// The longest duration and the highest frame rate a listing is believed; a value above either
// (a forged or broken header) reads as not given.
inline constexpr double MAX_LISTED_SECONDS = 1e8;
inline constexpr double MAX_LISTED_FPS = 10000;

// The header facts of a listing; the defaults stand for what it does not give.
struct HeaderFacts
{
    std::optional<QString> kind;
    double duration = 0.0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    bool operator==(const HeaderFacts&) const = default;
};

HeaderFacts probe(const QString& path, double timeout = 30);
HeaderFacts parse_listing(const QString& listing);
std::optional<QString> parse_transfer(const QString& listing);

// Bytes a conversion of this size and length asks to be free, with its margin and reserve.
long long space_needed(int width, int height, double fps, double duration);
// The working copy's file name for a source's key.
QString copy_name(const QString& abs_path, double mtime, long long size);
// The ffmpeg arguments of a conversion (the program itself not included).
QStringList convert_args(const QString& src, const QString& dst, const QString& kind, const QString& encoder,
                         int width, int height, double fps, std::optional<double> until);
// Deletes a file, ignoring every error.
void remove(const QString& path);

// Replaces how free space is read (tests); an empty function restores the real one.
void set_free_space_probe(std::function<long long(const QString& dir)> probe);

} // namespace detail
} // namespace veilmark::hdr
