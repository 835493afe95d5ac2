#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "detection/analysis_result.h"
#include "model/review_state.h"

// Project files: a whole review (every file's analysis, decisions, hand-drawn boxes and
// joins) kept as gzip-compressed JSON beside the footage, saved, loaded, and pointed at
// sources that moved. Logs through the logger "project".
namespace veilmark::project {

inline constexpr const char* EXTENSION = ".veilmark";
// The highest format number this build reads.
inline constexpr int SCHEMA = 3;
// The content of a project file is refused beyond this size once decompressed.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t(1) << 30;
// The most JSON values the reader builds from one project file; it stops there. A two-hour
// video at 60 frames a second with ten faces in every frame holds about 48 million.
inline constexpr std::size_t MAX_VALUES = std::size_t(1) << 27;

// Anything that stops a project from being read; the message is one translated sentence.
class ProjectError : public UserError
{
public:
    using UserError::UserError;
};

// A project that could not be written; the earlier file at the target is untouched and no
// temporary file is left. The message is the system's text, or a translated sentence when
// another program held the file open.
class SaveError : public UserError
{
public:
    using UserError::UserError;
};

// Fixes the translated base name of a project of several files; call once after the
// interface language is installed. Without it the name is translated on first use.
void setup();
// "Veilmark project" in the interface language of setup().
QString default_project_name();

// The file name (no folder) of a one-file project: the source's base name with its last
// extension replaced by EXTENSION.
QString default_name(const QString& source_path);
// default_project_name() followed by EXTENSION.
QString default_many_name();

// One file of a save, as the caller holds it.
struct SaveItem
{
    QString source_path;
    const AnalysisResult* analysis = nullptr;
    std::optional<ReviewState> review_state;
};

// What a save writes, taken whole on the caller's thread (copies of every analysis and
// state), so that writing can run on another thread while the review goes on editing.
// Snapshots of one target path are written in the order they were taken: a snapshot taken
// before another that has already landed is not written over it.
class SaveSnapshot
{
public:
    // Throws std::out_of_range for an empty items list.
    static SaveSnapshot take(const QString& path, const std::vector<SaveItem>& items,
                             const QString& app_version = {}, const QString& note = {});

    SaveSnapshot(SaveSnapshot&&) noexcept;
    SaveSnapshot& operator=(SaveSnapshot&&) noexcept;
    ~SaveSnapshot();

    const QString& path() const;
    // Writes the project file; returns the path. Throws SaveError.
    QString write() const;

private:
    SaveSnapshot();
    struct Data;
    std::unique_ptr<Data> d_;
};

// Writes a one-file project to exactly path and returns it. Throws SaveError.
QString save(const QString& path, const QString& source_path, const AnalysisResult& analysis,
             const std::optional<ReviewState>& review_state, const QString& app_version = {},
             const QString& note = {});
// One project for every file (a list of one is written as save() writes it). Throws
// std::out_of_range for an empty list (nothing is written), SaveError otherwise.
QString save_many(const QString& path, const std::vector<SaveItem>& items, const QString& app_version = {},
                  const QString& note = {});

// One file of a loaded project.
struct LoadedEntry
{
    std::optional<QString> source_path;
    // The recorded file name without any folder.
    std::optional<QString> source_name;
    std::optional<std::int64_t> source_size;
    AnalysisResult analysis;
    ReviewState review;
};

// A loaded project: every file in saved order (never empty) and the file's own notes.
struct LoadedProject
{
    std::vector<LoadedEntry> files;
    std::optional<QString> saved_at;
    std::optional<QString> app_version;
    std::optional<QString> note;

    // The first file, for callers that handle one.
    const LoadedEntry& first() const { return files.front(); }
    LoadedEntry& first() { return files.front(); }
};

// Reads the project file at path. Throws ProjectError.
LoadedProject load(const QString& path);

// Where the entry's source is now: the recorded path when it is a regular file, else the
// recorded name beside the project file, else none.
std::optional<QString> resolve_source(const LoadedEntry& loaded, const QString& project_path);
// True when the file at source_path is plausibly not the one analysed. With the identity the
// analysis keeps: the file has another size or content, or cannot be read. Without one (a
// project saved before identities were kept): a size was recorded and the file's size differs
// from it or cannot be read.
bool source_changed(const LoadedEntry& loaded, const QString& source_path);
// Records new places of moved sources (recorded path, else recorded name, to the new path)
// in the project file, rewriting only their source blocks. False when nothing was to be
// recorded or the file cannot be read or written back (logged); never throws.
bool relocate_many(const QString& project_path, const std::map<QString, QString>& moved);

namespace detail {
// load() with other bounds on the decompressed size and the values built.
LoadedProject load(const QString& path, std::size_t max_bytes, std::size_t max_values = MAX_VALUES);
} // namespace detail

} // namespace veilmark::project
