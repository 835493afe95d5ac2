#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

#include "detection/trim_span.h"
#include "project/project.h"

// What opening a project decides without a window: the answers of a file's preparation, the
// names and texts the open shows, the span the frame-time scan and the HDR copy must cover,
// and the rewrite of the project file with the sources the user located.
namespace veilmark::project_open {

// How one file of the project opens: from `source` (relocated when the user located it during
// this open), left out (`skip`), or listed to be analysed again (`analyse_again`, with its
// `source`: it changed after its analysis, whose boxes are dropped). The open is abandoned by an
// empty optional instead.
struct PreparedEntry
{
    std::optional<QString> source;
    bool relocated = false;
    bool skip = false;
    bool analyse_again = false;
    bool operator==(const PreparedEntry&) const = default;
};

// The user chose to leave the file out.
struct SkipFile
{
    bool operator==(const SkipFile&) const = default;
};
inline constexpr SkipFile SKIP_FILE{};

// The answer of the location question: none (abandon the open), the chosen path, or SKIP_FILE.
using SourceAnswer = std::variant<std::monostate, QString, SkipFile>;

// The name a left-out file is listed by: its recorded name, else "a file".
QString display_name(const project::LoadedEntry& entry);

// The name the location question speaks of: the recorded name, else "the source file".
QString question_name(const project::LoadedEntry& entry);

// Source frames from the file's first frame to the end of the analysed stretch.
int covered_frames(const AnalysisResult& analysis);
// How far the frame-time scan must read, in seconds of the source (a video: fps above 0).
double scan_seconds(const AnalysisResult& analysis);
// How far an HDR source's working copy must reach: the analysed stretch and two seconds more.
double hdr_until(const AnalysisResult& analysis);

// The trim a reopened analysis was made for: from its first frame's time to the time where its
// stretch ends (none: to the end of the file); none for an analysis of the whole file. Turned
// into frames again it gives the analysed stretch, so the row that shows it keys the analysis.
std::optional<TrimSpan> trim_of(const AnalysisResult& analysis);

// The progress dialog's label: `what`, the file's position when the project has several, "…".
QString progress_label(const QString& what, int at, int total);

// The stored save time as the toast shows it: "T" as a blank, cut to the minute.
QString saved_at_text(const QString& iso);

// The content of the "Project opened" toast (plain text; escape it for a toast); `opened` are
// the paths of the files that opened, counted by kind.
QString opened_detail(bool many, const QStringList& opened, const QString& project_name,
                      const std::optional<QString>& saved_at, const QStringList& skipped);

// What the user answers when a located file does not match the analysis.
enum class MismatchAnswer { another_file, leave_out, cancel };

// What the user answers when a file changed after its analysis.
enum class ChangedAnswer { analyse_again, leave_out, cancel };

// Why a located file is not the one the analysis was made of, as a sentence, or none when it is.
// It is what the export compares: the file must give the frames the analysis covers (one fewer
// at most) in pictures of the analysed size. `frames_read` is how many frames a scan of the file
// read from its start (up to a second past the analysed stretch); `width` and `height` its
// picture's size (0 when unknown: the file could not be read). `other_content`: the analysis
// identifies the file it was made from, and this one's content is another.
std::optional<QString> mismatch_of(const AnalysisResult& analysis, int frames_read, int width, int height,
                                   bool other_content = false);

} // namespace veilmark::project_open
