#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "review/review_entry.h"
#include "ui/relay.h"

class QWidget;

namespace veilmark::review {

// Where one file's project is written.
struct SaveTarget
{
    ReviewEntry entry;
    QString path;
};

// What one save job wrote: the projects written and the files whose work they hold, and the
// projects that failed with the error's text, each in target order.
struct SaveReport
{
    int job = 0;
    QStringList saved;
    std::vector<std::pair<QString, QString>> failed;
    std::vector<int> done;
};

// Saves the work of one or several files of a batch as project files: asks where (one file asks
// for a name; several ask once how), warns before replacing existing projects, writes on a
// background thread, records each written file's work as saved, and says how it went in a toast
// before calling the caller back. What a job writes is taken on the GUI thread when it starts,
// so edits made while it writes are not in it and leave their files unsaved.
class ProjectSaver : public QObject
{
    Q_OBJECT
public:
    // ok is true exactly when nothing failed.
    using Finished = std::function<void(bool ok, const std::vector<int>& done, const QStringList& saved,
                                        const std::vector<std::pair<QString, QString>>& failed)>;

    // A child of `widget`, which parents every dialog and toast. A failed save is logged through
    // the logger `logger_name`: the review's, or that of the part that saves through it.
    explicit ProjectSaver(QWidget* widget, const char* logger_name = "review_player");
    ~ProjectSaver() override;

    // Asks where and starts writing. False when a dialog was cancelled or replacing was not
    // confirmed: nothing is written and `finished` is never called. True when a job started:
    // `finished` is called once, on the GUI thread, after every file was attempted. `near` is the
    // file whose folder the dialogs start in (the first entry's when none).
    bool save(const std::vector<ReviewEntry>& entries, const ReviewStateMap& states, Finished finished = {},
              const ReviewEntry* near = nullptr);

    // The project path of every entry, next to its source or in `folder`; names that would
    // collide within one call (letter case and slash direction aside) get " (2)", " (3)"...
    static std::vector<SaveTarget> targets(const std::vector<ReviewEntry>& entries, const QString& folder = {});

private:
    struct Pending
    {
        Finished finished;
        // Queue index to the file's analysis and the fingerprint of its work when the job started.
        std::map<int, std::pair<std::shared_ptr<AnalysisResult>, QString>> fingerprints;
        // Queue index to the file's path, which the report counts by kind.
        std::map<int, QString> sources;
        // Queue index to the project file it is written to.
        std::map<int, QString> projects;
    };

    void start(const std::vector<SaveTarget>& targets, const ReviewStateMap& states, Finished finished,
               const std::optional<QString>& container = std::nullopt);
    void on_written(const SaveReport& report);
    bool confirm_replace(const QStringList& existing);
    // A chosen name with the project extension, asking before a file the name did not show is
    // replaced; none when the user declines.
    std::optional<QString> with_extension(const QString& chosen);

    QWidget* widget_;
    const char* logger_name_;
    int next_ = 0;
    std::map<int, Pending> callbacks_;
    RelayPtr relay_;
};

} // namespace veilmark::review
