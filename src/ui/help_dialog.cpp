/*
 * Builds the help window from a static table. ROWS lists the content from top to bottom, and the
 * HelpDialog constructor walks it once, turning each row into a widget in a scrolling column above
 * a Close button. Table texts are stored untranslated, marked with N_, and go through _ while a
 * dialog is being built; the phase texts come from PhaseOverview::PHASES(), which translates on
 * its first call and keeps the result. Widgets are made without a parent and get their owner when
 * a layout or the scroll area takes them in.
 */
#include "ui/help_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>

#include "core/i18n.h"
#include "ui/common.h"
#include "ui/concept_diagram.h"
#include "ui/icons.h"

namespace veilmark {

namespace {

// Returned without a parent, so the caller must add it to a layout, which then gives it an owner.
// The text format stays at QLabel's automatic detection, so a title that looks like HTML would be
// rendered as HTML.
QLabel* bold_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return label;
}

// Wrapping makes the label's height depend on its width, so a long paragraph grows downwards
// instead of forcing the whole column wide. Like bold_label(), it has no owner until a layout
// takes it.
QLabel* wrapped_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// One row of the help content, top to bottom.
struct Row
{
    // Decides which of the other fields the dialog reads: heading takes the title, intro the text,
    // item both of them and the optional diagram, phases and divider none.
    enum Kind { heading, phases, intro, item, divider } kind;
    // Must be set for heading and item rows, whose titles are handed to _ without a null check.
    const char* title = nullptr;
    // Must be set for intro and item rows, for the same reason as the title.
    const char* text = nullptr;
    // Read for item rows alone; on another kind it would have no effect.
    std::optional<DiagramKind> diagram = std::nullopt;
};

// The order here is the order on screen. Dividers are rows of their own and are not added by a
// heading, so a new section needs both. The table is initialised before main runs, too early for a
// language to be chosen, which is why its strings are marked with N_ and not translated on the
// spot. Figures inside the texts, such as 0.70, 0.75 and 0.85 for the thresholds, are plain parts
// of the literals, so nothing here updates them when a setting changes.
const Row ROWS[] = {
    {Row::heading, N_("How it works")},
    {Row::phases},
    {Row::intro, nullptr,
     N_("Veilmark works on every file in your list together: it finds the faces in all of them, then you review "
        "them all at once, then it exports them. Videos and still images can share the same list.")},
    {Row::item, N_("Trim…"),
     N_("Keep only part of a video in your list: pick where it starts and ends (the I and O keys work too). Only "
        "that stretch is analysed and exported, so trimming first also makes the analysis faster. One stretch per "
        "video - Veilmark isn't a video editor. Double-click a video in the list to open it.")},
    {Row::item, N_("Review again"),
     N_("Spotted something in a file you already exported? Select it in the list and press Review again (or "
        "right-click it). With the settings unchanged it goes straight back to its review, every choice as you "
        "left it; change a detection setting first and the faces are found again. The new export is saved beside "
        "the old one, never over it.")},
    {Row::divider},
    {Row::heading, N_("Detection settings")},
    {Row::item, N_("Sensitivity"),
     N_("How sure Veilmark must be before counting something as a face. Thorough finds more faces, including "
        "turned or moving ones, but may also blur a few things that aren't faces. Balanced is right for most "
        "videos. Precise blurs only clear faces, so it may miss some: check the review carefully. \"Custom\" means "
        "the threshold was set by hand under Advanced. Picking one also puts the tracking settings under Advanced "
        "back to their defaults, so the choice describes the whole of what will run.")},
    {Row::item, N_("Threshold (under Advanced)"),
     N_("The same choice as a number, for when none of the three fits. Lower finds more faces but may also blur "
        "things that aren't faces; higher is stricter. Thorough is 0.70, Balanced 0.75, Precise 0.85."),
     DiagramKind::gauge},
    {Row::item, N_("Faster detection (under Advanced)"),
     N_("A much quicker analysis of large videos (Full HD, 4K), but very small faces may be missed. Off by "
        "default.")},
    {Row::item, N_("Use the graphics card (GPU)"),
     N_("Makes analysis and export faster. The result is the same either way. The line under the switch says "
        "whether it is in use. On by default - turn it off if something goes wrong. It works through Windows' own "
        "graphics components, which may report technical usage data to Microsoft according to your Windows "
        "diagnostic settings; turned off, they are not used.")},
    {Row::item, N_("Skip detection (add all faces manually)"),
     N_("Skips face detection entirely and takes you straight to review with an empty timeline, so you draw every "
        "box by hand with Add face / Track. Useful when the detector struggles (masks, backs of heads, extreme "
        "angles) or when you're only covering things that aren't faces - plates, badges, signs.")},
    {Row::item, N_("Tracking persistence (under Advanced)"),
     N_("How long a face stays blurred after the detector briefly loses it (occlusion, extreme angle), so a short "
        "gap doesn't flash the face unblurred. Off by default (0s)."),
     DiagramKind::gap},
    {Row::item, N_("Track matching (under Advanced)"),
     N_("How closely a face's predicted position must overlap a detection to still count as the same face between "
        "frames. Lower helps fast-moving subjects; too low can merge two nearby faces into one track."),
     DiagramKind::overlap},
    {Row::divider},
    {Row::heading, N_("Covering faces (review)")},
    {Row::item, N_("Changing several faces at once"),
     N_("Ctrl+click rows in the face list to pick them one by one, or Shift+click to pick every row between two. "
        "Then switching Blur on or off, choosing a cover type or a picture on any of them changes all of them. A "
        "plain click or Esc clears the selection. \"Show\" above the list narrows it to the faces to check, the "
        "blurred ones or the ones left visible.")},
    {Row::item, N_("Joining a face that was lost for a moment"),
     N_("When a face disappears for a few frames and comes back as a new row, right-click its row and choose Join "
        "with… to make the two one face. The gap between them is covered by a box that moves in a straight line, "
        "hatched on the timeline so you can check it. Separate undoes it.")},
    {Row::item, N_("Intensity & box margin"),
     N_("Intensity sets how strong the blur is; margin adds extra padding around each face so hair or ears don't "
        "peek out. There is one margin per cover type, because the padding a rectangle needs is not the one an eye "
        "strip needs - setting one no longer disturbs the others."),
     DiagramKind::margin},
    {Row::item, N_("Cover style"),
     N_("Chosen per face: a rectangle, an oval, a thin band over just the eyes, or an emoji/image laid over the "
        "face."),
     DiagramKind::shapes},
    {Row::item, N_("Cover image (emoji or picture)"),
     N_("For the emoji/image cover you pick one picture for the whole video (built-in emoji or your own file). The "
        "face is always blurred underneath the picture, so nothing shows through if the picture has transparent "
        "areas or the box shifts."),
     DiagramKind::sticker},
    {Row::item, N_("Blur all / Blur none / Cover (bulk)"),
     N_("Set every face at once, then fix the exceptions individually - the usual way to handle a crowded video. "
        "Bulk changes also reach faces whose rows haven't finished loading yet.")},
    {Row::divider},
    {Row::heading, N_("Fixing what the detector missed")},
    {Row::item, N_("Add face"),
     N_("If the tracker misses a face for a stretch of frames, patch it in yourself: drag on the video to place a "
        "box, then at a later frame drag the box to move it or drag its handles to resize it as the face shifts or "
        "changes size, and \"Remove from here\" when it's no longer needed. Each change holds from that frame until "
        "the next, so the face stays covered in between."),
     DiagramKind::manual},
    {Row::item, N_("Track"),
     N_("Draw a box around anything the face detector won't catch - a plate, a badge, a screen - and it follows "
        "the object frame by frame. If it loses the object the box holds its last position (stays covered) until "
        "you say the object leaves the shot."),
     DiagramKind::track},
    {Row::item, N_("Coverage timeline"),
     N_("The lanes under the scrubber show where things are covered: a solid stretch is genuinely tracked, a "
        "faded one is only held in place - that's where an object could be slipping out of cover, so it's worth a "
        "look. Click or drag a lane to seek."),
     DiagramKind::timeline},
    {Row::divider},
    {Row::heading, N_("Audio")},
    {Row::item, N_("Voice disguise"),
     N_("\"Add voice disguise\" disguises the voice from the playhead so the speaker can't be recognised by ear; "
        "adjust its ends and pick its tone on its row in the Audio tab - a different tone for each speaker keeps "
        "them apart. \"Whole track\" disguises all of it. Nothing marked, nothing disguised. Playing the video "
        "plays the original voice; press ▶ on a stretch's row, or Listen, to hear it exactly as it will export, "
        "before you commit."),
     DiagramKind::audio},
    {Row::item, N_("Silence a stretch"),
     N_("\"Add silence\" mutes a stretch from the playhead completely - for a name, address or phone number that a "
        "voice disguise would leave perfectly audible. Every stretch is listed in the Audio tab, where its ends are "
        "moved or it is removed on its own, and a lane under the timeline shows where it is.")},
    {Row::divider},
    {Row::heading, N_("Saving & proving your work")},
    {Row::item, N_("Projects"),
     N_("\"Save project\" stores the whole analysis and every decision in a small file beside the video, so you "
        "can reopen it days later and go straight back to review with no re-detection. The Project button on the "
        "Add files page reopens one, and saves the faces found there too - after an export, for instance. Ctrl+S "
        "saves from either page.")},
    {Row::item, N_("Anonymisation record"),
     N_("Optionally write a text record beside each export listing what was detected, blurred and left visible, "
        "the settings used, and the SHA-256 of the source and the output. \"Check a record…\" re-verifies one. "
        "It's a description of what was done, not a certificate or proof of legal compliance.")},
};

} // namespace

// Has no parent yet; the layout that receives it becomes responsible for its lifetime through the
// widget it belongs to.
QFrame* help_divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The first call fixes the language of these texts for the rest of the run, so it must come after
// the translations are loaded. The reference stays valid until the program ends, which lets
// callers iterate without copying.
const std::array<std::pair<QString, QString>, 4>& PhaseOverview::PHASES()
{
    // The outer braces initialise the std::array and the inner ones the plain array it wraps. The
    // array size is part of the declared type, so adding a phase means changing the 4 in the
    // header too.
    static const std::array<std::pair<QString, QString>, 4> phases{{
        {_("① Add files"), _("Add your videos or photos and pick the settings.")},
        {_("② Find faces"), _("The app finds and tracks every face automatically.")},
        {_("③ Review"), _("Decide which faces to blur; patch anything it missed.")},
        {_("④ Export"), _("Get your finished, blurred files.")},
    }};
    return phases;
}

// Lays the phases out as parallel columns, one per entry of PHASES(), so the number of columns
// follows the array.
PhaseOverview::PhaseOverview(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // No margins of its own, so the left edge lines up with the other rows of the dialog, whose
    // layout already supplies the outer spacing.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const auto& [title, caption] : PHASES()) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(bold_label(title));
        column->addWidget(wrapped_label(caption));
        // Takes up the spare height below the caption. Without it, a column with a short caption
        // would spread its labels apart when a neighbour's caption wraps to more lines, and the
        // titles would no longer line up.
        column->addStretch(1);
        // Equal stretch factors share the width evenly whatever the length of the texts, as long
        // as no label needs more. At a width of 496, three gaps of 12 leave 460, so a column gets
        // 115.
        row->addLayout(column, 1);
    }
}

// Stacks title, drawing and description. The item takes over the diagram passed in, because adding
// it to the layout makes this widget its parent; the caller must not delete it or share it with
// another item.
HelpItem::HelpItem(const QString& title, const QString& description, ConceptDiagram* diagram, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    // Distance to the neighbouring items comes from the dialog's own row spacing, so margins here
    // would be added on top of it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(bold_label(title));
    // A null diagram is skipped altogether, so an entry without a drawing has no empty gap between
    // title and description.
    if (diagram) layout->addWidget(diagram);
    layout->addWidget(wrapped_label(description));
}

// Builds the complete content up front. The table texts are translated during this constructor and
// not refreshed later, so they show the language that was active when the dialog was made.
HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(_("Help"));
    // A starting size, not a limit: the user can resize the window, and content taller than the
    // view scrolls.
    resize(560, 640);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);

    auto* scroll = new QScrollArea;
    // Lets the scroll area fit the content to the width of the view. The wrapped labels depend on
    // this: their lines break at the width they are given, and they rewrap when the dialog is
    // resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The stretch factor hands spare height to the scroll area, so the button row added below
    // keeps its natural height and stays visible while the text scrolls.
    outer->addWidget(scroll, 1);

    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    // Clearly wider than the spacing of 4 inside a HelpItem, so a title, its drawing and its
    // description read as one group.
    rows->setSpacing(18);
    // There is no default branch, so a new Row::Kind needs a case here; without one its rows would
    // leave no trace in the dialog.
    for (const Row& row : ROWS) {
        switch (row.kind) {
        case Row::heading: rows->addWidget(subtitle_label(_(row.title))); break;
        case Row::phases: rows->addWidget(new PhaseOverview); break;
        case Row::intro: rows->addWidget(wrapped_label(_(row.text))); break;
        case Row::item:
            // The condition tests whether a diagram was given, not its value, so the enumerator
            // with value 0 would still be drawn. A new ConceptDiagram is made for each such row
            // and handed to its HelpItem, which owns it from then on.
            rows->addWidget(
                new HelpItem(_(row.title), _(row.text), row.diagram ? new ConceptDiagram(*row.diagram) : nullptr));
            break;
        case Row::divider: rows->addWidget(help_divider()); break;
        }
    }
    // When the content is shorter than the view, the extra height gathers here at the bottom
    // instead of being spread between the rows.
    rows->addStretch(1);
    // The scroll area takes ownership of the content. The content must already have its layout at
    // this point, as Qt needs the layout in place before setWidget().
    scroll->setWidget(content);

    auto* buttons = new QHBoxLayout;
    // Pushes the button to the right edge.
    buttons->addStretch(1);
    auto* close_btn = with_icon(new QPushButton(_("Close")), QStringLiteral("close"));
    // Ends the dialog with the Accepted result, whereas Esc goes through QDialog's reject. Neither
    // result carries a choice, since the dialog has nothing to confirm.
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_btn);
    outer->addLayout(buttons);
}

} // namespace veilmark
