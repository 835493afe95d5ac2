/*
 * Finds files whose export would cover no face because detection was skipped, and words the notice
 * and the two questions about them. Both forms of left_bare share one scan and differ only in how
 * they look up the decision for a box. The two questions share one message box and differ in their
 * text. The functions only answer; acting on the answer is left to the caller.
 */
#include "review/bare_files.h"

#include <QMessageBox>
#include <QPushButton>

#include "core/fill.h"
#include "core/i18n.h"
#include "render/covering.h"
#include "ui/dialog_seam.h"

namespace veilmark::review {

namespace {

// Takes the rule for "is this id covered" as a callable, so each container of decisions can bring
// its own lookup. A file whose detection ran is never bare, even if it found nobody. One covered
// box in any frame settles the answer, and a skipped file without any boxes is bare.
template <typename Covered> bool covers_nothing(const AnalysisResult& analysis, Covered covered)
{
    if (!analysis.detection_skipped) return false;
    for (const std::vector<TrackEntry>& entries : analysis.frames)
        for (const TrackEntry& e : entries)
            if (covered(e.id)) return false;
    return true;
}

// A warning whose default button goes back to the review, as do Escape and closing it; true
// when `go_on_text` was pressed.
bool ask_go_on(QWidget* parent, const QString& text, const QString& info, const QString& go_on_text)
{
    QMessageBox box(parent);
    box.setWindowTitle(_("Nothing will be covered"));
    box.setIcon(QMessageBox::Warning);
    // Plain text keeps a file name that contains markup characters from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(info);
    // The box owns both buttons, so the pointers are good only while it lives; the comparison at
    // the end happens before it goes.
    QPushButton* go_on = box.addButton(go_on_text, QMessageBox::AcceptRole);
    QPushButton* back = box.addButton(_("Go back"), QMessageBox::RejectRole);
    box.setDefaultButton(back);
    box.setEscapeButton(back);
    // Only the go-on button gives true, so every other way out of the box counts as going back.
    return dialogs::ask(box) == go_on;
}

} // namespace

bool left_bare(const AnalysisResult& analysis, const std::map<int, TrackSettings>& decisions)
{
    // An id without a decision counts as covered, so a newly drawn box is enough to make the file
    // not bare.
    return covers_nothing(analysis, [&](int id) {
        const auto it = decisions.find(id);
        return it == decisions.end() || it->second.enabled;
    });
}

bool left_bare(const AnalysisResult& analysis, const std::vector<std::pair<int, TrackSettings>>& decisions)
{
    // How an id without an entry is treated is left to settings_for, so the answer follows the
    // renderer's own lookup.
    return covers_nothing(analysis, [&](int id) { return renderer::settings_for(decisions, id).enabled; });
}

QString bare_notice(bool still)
{
    // Photo and video get complete sentences instead of a swapped word, which lets translations
    // inflect around the noun.
    return still ? _("Detection was skipped: nothing in this photo will be covered unless you draw a box over each "
                     "face with Add box.")
                 : _("Detection was skipped: nothing in this video will be covered unless you draw a box over each "
                     "face with Add box.");
}

bool confirm_bare_file(QWidget* parent, const QString& name)
{
    return ask_go_on(parent,
                     fill(_("Detection was skipped for {file} and no box is drawn on it: it would be exported with "
                            "every face showing."),
                          {{"file", name}}),
                     _("Go back and draw a box over each face with Add box, or confirm it with nothing covered."),
                     _("Confirm with nothing covered"));
}

bool export_bare_files(QWidget* parent, const QStringList& names)
{
    const long long n = names.size();
    // At most three names are listed so the message stays short. Five files read "a, b, c, …", and
    // the plural text gives the full count of 5.
    QString listed = names.mid(0, 3).join(QStringLiteral(", "));
    if (n > 3) listed += QStringLiteral(", \u2026");
    return ask_go_on(parent,
                     fill(ngettext("Detection was skipped for {files} and no box is drawn on it: it would be written "
                                   "with every face showing.",
                                   "Detection was skipped for {files} and no box is drawn on them: {n_files} files "
                                   "would be written with every face showing.",
                                   n),
                          {{"files", listed}, {"n_files", n}}),
                     _("Go back and draw a box over each face with Add box, or export with nothing covered."),
                     _("Export with nothing covered"));
}

} // namespace veilmark::review
