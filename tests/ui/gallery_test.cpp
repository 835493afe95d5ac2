/*
 * Builds one page with the shared widgets and icon buttons in their various states, and renders it
 * once in the light and once in the dark scheme. The pictures are saved for looking at; the
 * assertions cover the page background and the arrow on a combo box in Qt's file dialog. The
 * scheme and the icon cache are shared by the process, so they are set before a page is built and
 * put back at the end. The page itself is shown and laid out before its toast is raised.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "ui/badge.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

// Each string serves both as the icon name and as the button's text, so a wrong or missing glyph
// can be matched to its role in the picture.
const char* const ROLES[] = {"add-files", "remove",  "remove-from-here", "clear",    "folder-open", "folder",
                             "open",      "save",    "start",            "play",     "pause",       "stop",
                             "prev-frame", "next-frame", "listen",       "silence",  "check",       "trim",
                             "review-again", "blur-all", "blur-none",    "cover",    "add-face",    "track",
                             "confirm",   "cancel",  "close",            "discard",  "help",        "about",
                             "update",    "disguise", "language"};

// Every shared widget and every button role on one page, as a user would see them together.
std::unique_ptr<QWidget> make_gallery()
{
    auto page = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(page.get());
    grid->addWidget(subtitle_label(QStringLiteral("Look and feel")), 0, 0, 1, 6);
    int i = 0;
    for (const char* role : ROLES) {
        auto* b = with_icon(new QPushButton(QString::fromLatin1(role)), QString::fromLatin1(role));
        // Six buttons to a row, starting below the title in row 0: index 7 lands in row 2, column
        // 1.
        grid->addWidget(b, 1 + i / 6, i % 6);
        ++i;
    }
    // After the loop i is the number of roles. With 33 the last button is in row 1 + 32 / 6 = 6
    // and the next widgets start in row 2 + 33 / 6 = 7. A full multiple of six would leave one
    // empty row between them.
    int row = 2 + i / 6;
    auto* primary = make_primary(with_icon(new QPushButton(QStringLiteral("Start")), QStringLiteral("start")));
    auto* disabled_primary = make_primary(with_icon(new QPushButton(QStringLiteral("Export all")), QStringLiteral("confirm")));
    disabled_primary->setEnabled(false);
    auto* checked = with_icon(new QPushButton(QStringLiteral("Draw a box")), QStringLiteral("add-face"));
    // A button has to be checkable before setChecked has an effect.
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* disabled = with_icon(new QPushButton(QStringLiteral("Disabled")), QStringLiteral("save"));
    disabled->setEnabled(false);
    grid->addWidget(primary, row, 0);
    grid->addWidget(disabled_primary, row, 1);
    grid->addWidget(checked, row, 2);
    grid->addWidget(disabled, row, 3);
    ++row;
    const std::pair<StatusLevel, const char*> levels[] = {{StatusLevel::Info, "info"},
                                                          {StatusLevel::Accent, "accent"},
                                                          {StatusLevel::Success, "success"},
                                                          {StatusLevel::Warning, "warning"},
                                                          {StatusLevel::Error, "error"}};
    // The badges get a row widget of their own, so their widths do not follow the grid's columns.
    // The stretch at the end keeps them together at the left.
    auto* badges = new QWidget;
    auto* badge_row = new QHBoxLayout(badges);
    for (const auto& [level, name] : levels) badge_row->addWidget(new Badge(QString::fromLatin1(name), level));
    badge_row->addStretch();
    grid->addWidget(badges, row++, 0, 1, 6);

    auto* off = new Switch(QStringLiteral("Off switch"));
    auto* on = new Switch(QStringLiteral("On switch"));
    on->setChecked(true);
    auto* off_disabled = new Switch(QStringLiteral("Disabled off"));
    off_disabled->setEnabled(false);
    auto* on_disabled = new Switch(QStringLiteral("Disabled on"));
    on_disabled->setChecked(true);
    on_disabled->setEnabled(false);
    auto* wrapped = new Switch(QStringLiteral("A switch whose label is long enough to wrap onto a second line"));
    // The fixed width forces the label to wrap; in a wide column it could stay on one line.
    wrapped->setFixedWidth(200);
    grid->addWidget(off, row, 0);
    grid->addWidget(on, row, 1);
    grid->addWidget(off_disabled, row, 2);
    grid->addWidget(on_disabled, row, 3);
    grid->addWidget(wrapped, row++, 4, 1, 2);

    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Placeholder text"));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Rectangle"), QStringLiteral("Oval")});
    auto* spin = new QSpinBox;
    spin->setValue(42);
    auto* progress = new QProgressBar;
    progress->setValue(60);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(30);
    grid->addWidget(edit, row, 0, 1, 2);
    grid->addWidget(combo, row, 2);
    grid->addWidget(spin, row, 3);
    grid->addWidget(progress, row, 4);
    grid->addWidget(slider, row++, 5);

    auto* list = new QListWidget;
    list->addItems({QStringLiteral("clip.mp4"), QStringLiteral("photo.jpg"), QStringLiteral("party.mkv")});
    list->setCurrentRow(1);
    list->setMaximumHeight(100);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("reviewTabs"));
    auto* audio = new QWidget;
    auto* audio_rows = new QVBoxLayout(audio);
    for (const bool selected : {false, true}) {
        auto* r = new QFrame;
        r->setObjectName(QStringLiteral("audioRangeRow"));
        // The property is set before the page is first shown, so a style rule that selects on it
        // finds the value when the row is first polished. Changing it later would need the style
        // applied again.
        r->setProperty("selected", selected);
        auto* l = new QHBoxLayout(r);
        l->addWidget(new QLabel(selected ? QStringLiteral("0:12 - 0:20 (selected)") : QStringLiteral("0:03 - 0:07")));
        audio_rows->addWidget(r);
    }
    tabs->addTab(audio, QStringLiteral("Audio"));
    tabs->addTab(new QWidget, QStringLiteral("Faces"));
    tabs->addTab(new QWidget, QStringLiteral("Blur"));
    tabs->setMaximumHeight(130);
    grid->addWidget(list, row, 0, 1, 2);
    grid->addWidget(tabs, row, 2, 1, 2);
    auto* note = new WrapLabel(QStringLiteral(
        "A wrapping note: its minimum height follows the lines it needs at the width it is given."));
    grid->addWidget(note, row++, 4, 1, 2);
    auto* toast_host = new QWidget;
    // An empty widget takes no height of its own in the grid, so this reserves the space in which
    // the toast appears.
    toast_host->setMinimumHeight(60);
    grid->addWidget(toast_host, row++, 0, 1, 6);
    page->resize(980, 760);
    page->show();
    // The pending layout work is done first, so toast_host has its final place and size when the
    // toast is put on it.
    QApplication::processEvents();
    show_toast(toast_host, QStringLiteral("Settings restored"), QStringLiteral("the defaults are back"));
    return page;
}

TEST(Gallery, EveryWidgetAndRoleInBothSchemes)
{
    for (const bool dark : {false, true}) {
        detail::set_dark(dark);
        // The buttons take their icons while the page is being built. Without dropping the cache
        // first, the second pass could show glyphs drawn for the light scheme.
        detail::reset_icon_cache();
        std::unique_ptr<QWidget> page = make_gallery();
        QApplication::processEvents();
        const QImage shot = page->grab().toImage();
        // The point (2, 2) lies in the margin of the page's layout, outside the widgets, so it
        // shows the bare background.
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(QString::fromLatin1(dark ? "#1E1F22" : "#F1F4F8")));
        test::save_shot(page.get(), QStringLiteral("gallery-") + QString::fromLatin1(dark ? "dark" : "light"));

        // The toolkit's own file dialog: its "Files of type" box carries the chevron too.
        QFileDialog files(nullptr, QStringLiteral("Select videos or images"), QDir::tempPath(),
                          QStringLiteral("Videos (*.mp4 *.mkv);;All Files (*)"));
        // A native dialog would have no Qt child widgets to find or grab. The option has to be set
        // before the dialog is shown.
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.resize(720, 440);
        files.show();
        QApplication::processEvents();
        // This is the object name Qt itself gives the box. The assertion after it stops the test
        // before a null pointer is used.
        auto* types = files.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(types);
        const QImage box = types->grab().toImage();
        const QColor text = QApplication::palette().color(QPalette::ButtonText);
        int ink = 0;
        // Looks at the strip where the arrow is drawn: from 24 to 4 pixels before the right edge,
        // with 4 rows left out at top and bottom so that the frame is not counted.
        for (int y = 4; y < box.height() - 4; ++y)
            for (int x = box.width() - 24; x < box.width() - 4; ++x) {
                const QColor c = box.pixelColor(x, y);
                // The comparison binds last, so each pixel adds 1 or 0: 1 when its three channel
                // differences from the text colour come to 120 or less. Being off by 40 in each
                // channel still counts, by 41 in each does not.
                ink += std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
                           std::abs(c.blue() - text.blue()) <= 120;
            }
        // A handful of pixels is enough to tell a drawn arrow from an empty strip, without fixing
        // its exact shape.
        EXPECT_GE(ink, 6) << (dark ? "dark" : "light");
        test::save_shot(&files, QStringLiteral("gallery-file-dialog-") + QString::fromLatin1(dark ? "dark" : "light"));
    }
    // Later tests in the same process expect the light scheme, and must not get icons cached in
    // the dark pass.
    detail::set_dark(false);
    detail::reset_icon_cache();
}

} // namespace
} // namespace veilmark
