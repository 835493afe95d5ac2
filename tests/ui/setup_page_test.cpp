/*
 * Drives a real SetupPage through its widgets, signals and public calls, and checks what it shows,
 * what it stores and what it hands to a run. Tests on the fixture start from an emptied settings
 * store, so a page comes up with its built-in values unless the test stores others before building
 * it. Rows come in through the fixture's helper with a status set by hand, so no real media files
 * are needed. The style sheet, colour scheme and interface language belong to the whole process,
 * so tests that change them put them back at the end. The two tests outside the fixture check the
 * column's height rule and the conversion of stored values without a page.
 */
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QToolButton>
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/toasts.h"
#include "ui/dialog_seam.h"
#include "ui/setup_fakes.h"
#include "ui/queue_list_widget.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "render/export_record.h"
#include "support/unwritable_folder.h"

namespace veilmark {
namespace {

namespace ss = setup_settings;
using test::take_toasts;
using test::ToastText;

// The page and the helpers meet only in the settings store: put and stored open it under the same
// organisation and application names that SetUp clears. A value put there reaches a page when the
// page is built or when load_settings is called, so a put after construction changes nothing on
// screen by itself.
class SetupPageTest : public ::testing::Test
{
protected:
    // Also called by hand inside a test that runs several cases, because GoogleTest calls it just
    // once per test and values from one case would otherwise leak into the next.
    void SetUp() override
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.clear();
        s.sync();
    }

    // Takes a QVariant so that a test can store what a page would not write itself, such as the
    // text "3x" where a whole number belongs. The sync writes the value out at once instead of
    // leaving it to a later turn of the event loop.
    static void put(const char* key, const QVariant& value)
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.setValue(QString::fromLatin1(key), value);
        s.sync();
    }
    // An absent key gives an invalid QVariant, which is how a test tells a key that was removed
    // from one that is stored as false.
    static QVariant stored(const char* key)
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        return s.value(QString::fromLatin1(key));
    }

    // Appends rows through the project road, then sets their statuses.
    static void add_rows(SetupPage& page, const std::vector<std::pair<QString, QueueStatus>>& rows)
    {
        // The status is set on the index add_missing_item returns, so a second call on the same
        // page carries on below the rows already there. After three rows and then four more, the
        // first of the new ones is row 3.
        for (const auto& [path, status] : rows) {
            const int i = page.files()->add_missing_item(path, QString());
            page.files()->set_status(i, status);
        }
    }
};

TEST_F(SetupPageTest, BuiltWithTheStartingValues)
{
    SetupPage page;
    page.resize(1000, 760);
    page.show();
    // Showing only posts much of the layout work. Visibility and widths mean something once those
    // events have been handled.
    QApplication::processEvents();

    EXPECT_EQ(page.threshold_label->text(), QStringLiteral("0.75"));
    EXPECT_EQ(page.track_grace_label->text(), QStringLiteral("0.0 s"));
    EXPECT_EQ(page.match_label->text(), QStringLiteral("0.30"));
    EXPECT_TRUE(page.preset_buttons.at(QStringLiteral("balanced"))->isChecked());
    EXPECT_FALSE(page.preset_buttons.at(QStringLiteral("thorough"))->isChecked());
    EXPECT_FALSE(page.preset_buttons.at(QStringLiteral("precise"))->isChecked());
    EXPECT_EQ(page.preset_note->text(), QStringLiteral("The right choice for most videos."));
    EXPECT_EQ(page.advanced_btn->text(), QStringLiteral("Advanced"));
    EXPECT_FALSE(page.advanced_btn->isChecked());
    EXPECT_FALSE(page.advanced_box->isVisible());
    EXPECT_EQ(page.advanced_btn->arrowType(), Qt::RightArrow);
    EXPECT_FALSE(page.skip_detect_note->isVisible());
    EXPECT_FALSE(page.small_faces->isVisible());
    EXPECT_FALSE(page.small_faces->isChecked());
    EXPECT_TRUE(page.record_check->isChecked());
    EXPECT_EQ(page.export_quality(), QStringLiteral("standard"));
    EXPECT_EQ(page.output_dir->text(), QString());
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Find faces"));
    EXPECT_EQ(page.start_btn->property("class").toString(), QStringLiteral("primary"));
    EXPECT_EQ(page.files()->queue_list->iconSize(), QSize(64, 40));
    EXPECT_EQ(page.queue_buttons.size(), 7u);

    // The settings column: 300 wide, its height measured at that width, never sideways.
    EXPECT_EQ(page.right_holder->width(), 300);
    // The column's texts wrap, so its height depends on its width. A minimum height taken at some
    // other width would not match what the column needs at 300.
    EXPECT_EQ(page.right_holder->minimumSizeHint().height(), page.right_holder->heightForWidth(300));
    EXPECT_EQ(page.right_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Hiding the bar does not stop the content from being wider than its viewport. A range that
    // ends at 0 shows that there is nothing to scroll sideways.
    EXPECT_EQ(page.right_scroll->horizontalScrollBar()->maximum(), 0);

    // Opening Advanced keeps the column's width, with or without a vertical scroll bar.
    page.advanced_btn->click();
    QApplication::processEvents();
    EXPECT_TRUE(page.advanced_box->isVisible());
    EXPECT_EQ(page.advanced_btn->arrowType(), Qt::DownArrow);
    EXPECT_EQ(page.right_holder->width(), 300);
    // At 420 high the column with Advanced open no longer fits, which brings in the vertical
    // scroll bar. The bar takes its room from the viewport, and the column must still be 300 wide.
    page.resize(1000, 420);
    QApplication::processEvents();
    // The second round handles what the first one posts, since a scroll bar that appears can cause
    // another layout.
    QApplication::processEvents();
    EXPECT_TRUE(page.right_scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(page.right_holder->width(), 300);
    EXPECT_EQ(page.right_scroll->horizontalScrollBar()->maximum(), 0);
}

TEST_F(SetupPageTest, OpeningAdvancedScrollsItIntoViewAndClosingLeavesTheScroll)
{
    SetupPage page;
    // The page is kept low so that the opened section lies below the visible part and there is
    // something to scroll to.
    page.resize(1000, 420);
    page.show();
    QApplication::processEvents();
    QScrollBar* bar = page.right_scroll->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    page.advanced_btn->click();
    EXPECT_EQ(bar->value(), 0);  // the scroll waits for the section's layout
    ASSERT_TRUE(test::wait_until([&] { return bar->value() > 0; }, 2000));
    // The section's bottom (plus the margin, as far as the range allows) is in view.
    const QRect shown = page.right_scroll->viewport()->rect();
    // Mapped into the viewport, the section's position already includes the scrolling, so it can
    // be compared directly with the visible rectangle.
    const QRect box(page.advanced_box->mapTo(page.right_scroll->viewport(), QPoint(0, 0)), page.advanced_box->size());
    // Either the bar stands at its end and can go no further, or the section ends at least 8
    // pixels above the lower edge. In a viewport 400 high the bottom is 399, so the section's
    // bottom may be 391 at most.
    EXPECT_TRUE(bar->value() == bar->maximum() || box.bottom() + 8 <= shown.bottom());
    const int scrolled = bar->value();
    page.advanced_btn->click();
    QApplication::processEvents();
    EXPECT_FALSE(page.advanced_box->isVisible());
    // Closing shortens the column and with it the bar's range, so Qt may pull the value down to
    // the new maximum. It may stay or fall but not rise, which is why this is not a test for
    // equality.
    EXPECT_LE(bar->value(), scrolled);
    EXPECT_EQ(page.advanced_btn->arrowType(), Qt::RightArrow);
}

TEST_F(SetupPageTest, AWidePageKeepsTheListButtonsAtTheirOwnWidths)
{
    SetupPage page;
    // Far wider than the buttons need, so a layout that shared out the spare width among them
    // would show up as a width above the size hint.
    page.resize(1900, 700);
    page.show();
    QApplication::processEvents();
    for (QPushButton* b : {page.files()->btn_add, page.files()->btn_open_project, page.files()->btn_trim, page.files()->btn_review_again,
                           page.files()->btn_remove, page.files()->btn_clear}) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_EQ(b->width(), b->sizeHint().width());
    }
    test::save_shot(&page, "setup_page_wide");
}

TEST_F(SetupPageTest, TheVideoQualityRowIsWholeInTheInterfaceLanguage)
{
    for (const bool pseudo : {false, true}) {
        SCOPED_TRACE(pseudo ? "pseudo" : "English");
        // Installed before the page is built, so that the page makes its texts in this language.
        // Only the second pass uses the pseudo language; the first runs in the language already
        // set.
        if (pseudo) i18n::install(QString::fromLatin1(i18n::PSEUDO));
        SetupPage page;
        page.resize(940, 900);
        page.show();
        QApplication::processEvents();
        QLabel* label = nullptr;
        // The page offers no member for this label, so it is found by its text. The lookup goes
        // through the same translation call and therefore matches in both passes.
        for (QLabel* l : page.findChildren<QLabel*>())
            if (l->text() == _("Video quality")) label = l;
        ASSERT_TRUE(label);
        // A label narrower than the advance of its own text would show it cut off, and the longer
        // pseudo text is the harder case.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_GE(page.quality_combo->width(), page.quality_combo->sizeHint().width());
        const QRect column = page.right_holder->rect();
        // The combo box is mapped into the column's coordinates, because its own geometry is
        // relative to its direct parent. The whole rectangle has to lie inside, not just its
        // corner.
        EXPECT_TRUE(column.contains(QRect(page.quality_combo->mapTo(page.right_holder, QPoint()),
                                          page.quality_combo->size())));
        if (pseudo) test::save_shot(page.right_holder, "setup_quality_row_pseudo");
    }
    // The language is shared by the process, so later tests would otherwise compare their English
    // texts with pseudo ones.
    i18n::detail::reset();
}

// The column may answer with a height measured for one width only when its width is pinned. These
// tests need no settings store and so stay outside the fixture.
TEST(FixedWidthColumn, MeasuresHeightOnlyAtAFixedWidth)
{
    auto make = [](FixedWidthColumn& column) {
        auto* layout = new QVBoxLayout(&column);
        auto* label = new QLabel(QStringLiteral("a long text that wraps over several lines when the column is "
                                                "narrow, and over fewer when it is wide enough"));
        // Wrapping is what makes the height depend on the width; without it both columns would
        // give the same answer at any width and the test would prove nothing.
        label->setWordWrap(true);
        layout->addWidget(label);
    };
    FixedWidthColumn fixed;
    make(fixed);
    fixed.setFixedWidth(300);
    EXPECT_EQ(fixed.minimumSizeHint().height(), fixed.heightForWidth(300));

    FixedWidthColumn loose;
    make(loose);
    // A minimum alone leaves the width open upwards, so there is no single width to measure at,
    // and the column has to fall back on the ordinary hint.
    loose.setMinimumWidth(100);
    // The qualified call skips the column's own override and gives the plain QWidget answer to
    // compare with.
    EXPECT_EQ(loose.minimumSizeHint(), loose.QWidget::minimumSizeHint());
}

TEST_F(SetupPageTest, RowTintsFollowTheStatusAndYieldToTheSelection)
{
    const QString saved_sheet = qApp->styleSheet();
    // The sheet applies to the whole application, so the old one is kept and set again at the end.
    // The block below makes sure the page is gone by then.
    qApp->setStyleSheet(detail::stylesheet());
    {
        SetupPage page;
        page.resize(1000, 760);
        page.show();
        add_rows(page, {{QStringLiteral("done.mp4"), QueueStatus::done},
                        {QStringLiteral("error.mp4"), QueueStatus::error},
                        {QStringLiteral("stopped.mp4"), QueueStatus::stopped},
                        {QStringLiteral("missing.mp4"), QueueStatus::missing},
                        {QStringLiteral("pending.mp4"), QueueStatus::pending},
                        {QStringLiteral("selected.mp4"), QueueStatus::done}});
        // Row 5 is "done" like row 0, so the only difference between the two is the selection.
        page.files()->queue_list->setCurrentRow(5);
        QApplication::processEvents();

        const QImage shot = page.files()->queue_list->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // Reads one pixel 4 units in from the row's right edge, at half its height, away from the
        // icon and the short names on the left. The grabbed image is in device pixels, so both
        // coordinates are scaled: at a ratio of 2, a right edge of 500 is read at x = 992.
        auto colour_of_row = [&](int row) {
            const QRect r = page.files()->queue_list->visualItemRect(page.files()->queue_list->item(row));
            return shot.pixelColor(static_cast<int>((r.right() - 4) * ratio), static_cast<int>(r.center().y() * ratio));
        };
        const QColor green(status_colors(ToastLevel::Success).background);
        const QColor red(status_colors(ToastLevel::Error).background);
        const QColor amber(status_colors(ToastLevel::Warning).background);
        EXPECT_EQ(colour_of_row(0), green);
        EXPECT_EQ(colour_of_row(1), red);
        EXPECT_EQ(colour_of_row(2), amber);
        EXPECT_EQ(colour_of_row(3), amber);
        EXPECT_NE(colour_of_row(4), green);
        EXPECT_NE(colour_of_row(4), amber);
        EXPECT_NE(colour_of_row(5), green);  // the selection wins

        // Back to "pending": the tint goes.
        page.files()->set_status(0, QueueStatus::pending);
        QApplication::processEvents();
        const QImage again = page.files()->queue_list->viewport()->grab().toImage();
        const QRect r0 = page.files()->queue_list->visualItemRect(page.files()->queue_list->item(0));
        // Row 4 has been "pending" all along, so its colour in the first picture is the untinted
        // background that row 0 must return to.
        EXPECT_EQ(again.pixelColor(static_cast<int>((r0.right() - 4) * ratio), static_cast<int>(r0.center().y() * ratio)),
                  colour_of_row(4));
        // The role itself has to be gone. A brush in the normal background colour would look the
        // same here but would still be set on the item.
        EXPECT_FALSE(page.files()->queue_list->item(0)->data(Qt::BackgroundRole).isValid());
    }
    qApp->setStyleSheet(saved_sheet);
}

TEST_F(SetupPageTest, PendingRowsAndTheReturnToSetup)
{
    SetupPage page;
    // With no pending row the answer is an empty optional, not -1 or 0, so a caller must test it
    // before using it as an index.
    EXPECT_EQ(page.files()->next_pending_index(), std::nullopt);
    EXPECT_EQ(page.files()->pending_count(), 0);

    add_rows(page, {{QStringLiteral("a.mp4"), QueueStatus::done},
                    {QStringLiteral("b.mp4"), QueueStatus::missing},
                    {QStringLiteral("c.mp4"), QueueStatus::error}});
    EXPECT_EQ(page.files()->next_pending_index(), std::nullopt);
    EXPECT_EQ(page.files()->pending_count(), 0);

    add_rows(page, {{QStringLiteral("d.mp4"), QueueStatus::analyzed},
                    {QStringLiteral("e.mp4"), QueueStatus::stopped},
                    {QStringLiteral("f.mp4"), QueueStatus::rendering},
                    {QStringLiteral("g.mp4"), QueueStatus::pending}});
    // Gives row 4 a message as well as a status, so that the reset below can be seen to clear
    // both.
    page.files()->set_status(4, QueueStatus::stopped, QStringLiteral("stopped by the user"));
    // Rows 3 to 5 are analysed, stopped and rendering, and none of these counts as pending. The
    // first row a run could take is the last one, row 6.
    EXPECT_EQ(page.files()->next_pending_index(), 6);
    EXPECT_EQ(page.files()->pending_count(), 1);

    // Puts analysed, stopped and rendering rows back to pending and leaves finished, missing and
    // failed ones alone. Rows 3, 4 and 5 join row 6, so the next pending index becomes 3 and the
    // count 4.
    page.files()->reset_active_statuses();
    const QueueStatus expected[] = {QueueStatus::done,    QueueStatus::missing, QueueStatus::error,
                                    QueueStatus::pending, QueueStatus::pending, QueueStatus::pending,
                                    QueueStatus::pending};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(page.files()->item(i).status, expected[i]) << i;
    EXPECT_EQ(page.files()->item(4).error_msg, std::nullopt);
    EXPECT_EQ(page.files()->queue_list->item(4)->text(), QStringLiteral("Ready: e.mp4"));
    EXPECT_EQ(page.files()->next_pending_index(), 3);
    EXPECT_EQ(page.files()->pending_count(), 4);
    EXPECT_EQ(page.files()->queue_count(), 7);
    EXPECT_EQ(page.files()->input_path(2), QStringLiteral("c.mp4"));
}

// What a run reads of the page: the analysis values of a row, the folder and the graphics-card
// switch; and what it follows of the list.
TEST_F(SetupPageTest, ARunReadsItsValuesAndTheListChangesFromThePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    {
        // The contents are no video; only the size matters, since the stamp checked below must
        // report these 5 bytes. The inner block closes the file before the page looks at it, so
        // the bytes are written out by then.
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
    }
    SetupPage page;
    QSignalSpy removed(&page, &SetupPage::filesRemoved);
    QSignalSpy counted(&page, &SetupPage::fileCountChanged);
    add_rows(page, {{video, QueueStatus::pending}, {dir.filePath(QStringLiteral("gone.mp4")), QueueStatus::pending}});
    // Two rows give two signals: the count is announced for each added row, and setting its status
    // afterwards adds no further one.
    EXPECT_EQ(counted.count(), 2);
    EXPECT_EQ(removed.count(), 0);

    // The sliders hold whole numbers in different units. The two thresholds are in hundredths, so
    // 42 becomes 0.42 and 55 becomes 0.55, while the persistence is in tenths of a second, so 12
    // becomes 1.2.
    page.threshold->setValue(42);
    page.match_threshold->setValue(55);
    page.track_grace->setValue(12);
    page.fast_detect->setChecked(true);
    page.skip_detect->setChecked(false);
    page.small_faces->setChecked(false);
    page.engine_card()->use_gpu->setChecked(false);
    // The spaces around the path are there on purpose: output_folder must return it trimmed,
    // although the field still holds them.
    page.output_dir->setText(QStringLiteral("  ") + dir.path() + QStringLiteral(" "));

    const batch::AnalysisParams p = page.analysis_params(0);
    EXPECT_EQ(p.input_path, video);
    ASSERT_TRUE(p.source_stamp);
    EXPECT_EQ(p.source_stamp->size, 5);
    EXPECT_DOUBLE_EQ(p.confidence_threshold, 0.42);
    EXPECT_DOUBLE_EQ(p.iou_threshold, 0.55);
    EXPECT_DOUBLE_EQ(p.track_grace_seconds, 1.2);
    EXPECT_TRUE(p.detection_downscale);
    EXPECT_FALSE(p.skip_detection);
    EXPECT_FALSE(p.use_gpu);
    // Small faces off leaves the choice to the analysis; on asks for the small-face passes.
    EXPECT_EQ(p.small_faces, std::nullopt);
    EXPECT_EQ(p.trim, std::nullopt);
    EXPECT_EQ(page.analysis_params(1).source_stamp, std::nullopt) << "a file that is not there has no stamp";
    page.small_faces->setChecked(true);
    page.engine_card()->use_gpu->setChecked(true);
    EXPECT_EQ(page.analysis_params(0).small_faces, std::optional<bool>(true));
    EXPECT_TRUE(page.analysis_params(0).use_gpu);
    EXPECT_TRUE(page.gpu_allowed());
    EXPECT_EQ(page.output_folder(), dir.path());

    page.files()->clear_queue();
    EXPECT_GE(removed.count(), 1) << "emptying the list tells the window its files went";
}

TEST_F(SetupPageTest, StartButtonCountsAndChecksBeforeARun)
{
    SetupPage page;
    page.resize(1000, 760);
    QSignalSpy started(&page, &SetupPage::startRequested);

    // An empty list with no folder names only the list.
    QTest::mouseClick(page.start_btn, Qt::LeftButton);
    // Compared as a whole list of one, so an extra warning about the missing folder would fail the
    // test.
    EXPECT_EQ(take_toasts(page, ToastText::Markup), QStringList{QStringLiteral("<b>Warning</b> &nbsp; Add at least one file to the list.")});

    add_rows(page, {{QStringLiteral("a.mp4"), QueueStatus::pending}});
    // One pending file is not worth a number, so the count appears on the button only from two
    // files on.
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Find faces"));
    add_rows(page, {{QStringLiteral("b.mp4"), QueueStatus::pending}, {QStringLiteral("c.mp4"), QueueStatus::pending}});
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Find faces (3 files)"));
    // A status change re-labels it through the list model.
    page.files()->set_status(2, QueueStatus::done);
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Find faces (2 files)"));

    // A stored folder of spaces counts as none.
    put(ss::OUTPUT_DIR, QStringLiteral("   "));
    // Reads the store into the page that already exists; the put above has no effect on it until
    // then.
    page.load_settings();
    QTest::mouseClick(page.start_btn, Qt::LeftButton);
    EXPECT_EQ(take_toasts(page, ToastText::Markup), QStringList{QStringLiteral("<b>Warning</b> &nbsp; Choose an output folder.")});
    EXPECT_EQ(started.count(), 0);

    // With a pending row and a folder named, the click gets through and the signal is sent once.
    // The two refused clicks before it must not have sent any.
    page.output_dir->setText(QStringLiteral("/tmp/out"));
    QTest::mouseClick(page.start_btn, Qt::LeftButton);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(take_toasts(page, ToastText::Markup).isEmpty());

    // Skip detection words the button for the review, whatever the count.
    QTest::mouseClick(page.skip_detect, Qt::LeftButton);
    ASSERT_TRUE(page.skip_detect->isChecked());
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Continue to review"));
    // This leaves one pending row, which would change the wording if detection were on. Skipping
    // detection takes precedence over the count.
    page.files()->set_status(1, QueueStatus::done);
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Continue to review"));
}

TEST_F(SetupPageTest, ControlsLockForARunAndReviewAgainKeepsItsOwnRule)
{
    SetupPage page;
    EXPECT_FALSE(page.files()->btn_review_again->isEnabled());  // a fresh page has no row to put back
    add_rows(page, {{QStringLiteral("a.mp4"), QueueStatus::done},
                    {QStringLiteral("b.mp4"), QueueStatus::pending},
                    {QStringLiteral("c.mp4"), QueueStatus::error}});
    page.files()->queue_list->setCurrentRow(0);
    EXPECT_TRUE(page.files()->btn_review_again->isEnabled());

    page.set_controls_enabled(false);
    // A run works through the list, so the buttons that act on it are locked together with the
    // start button and the quality choice. Opening the output folder and verifying stay available
    // meanwhile.
    for (QPushButton* b : page.queue_buttons) EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(page.start_btn->isEnabled());
    EXPECT_FALSE(page.quality_combo->isEnabled());
    EXPECT_TRUE(page.btn_open_output->isEnabled());
    EXPECT_TRUE(page.btn_verify->isEnabled());

    page.set_controls_enabled(true);
    // Unlocking does not simply switch everything on. This button follows the selected row: it is
    // enabled for "done" and "error" and disabled for "pending".
    EXPECT_TRUE(page.files()->btn_review_again->isEnabled());  // "done" row selected
    EXPECT_TRUE(page.files()->btn_remove->isEnabled());
    page.files()->queue_list->setCurrentRow(1);
    EXPECT_FALSE(page.files()->btn_review_again->isEnabled());  // "pending"
    // A second unlock with a pending row selected must not switch the button on behind that rule's
    // back.
    page.set_controls_enabled(true);
    EXPECT_FALSE(page.files()->btn_review_again->isEnabled());
    page.files()->queue_list->setCurrentRow(2);
    EXPECT_TRUE(page.files()->btn_review_again->isEnabled());  // "error"
    // The selection does not move here, so the button has to react to the status change of the
    // selected row as well as to a new selection.
    page.files()->set_status(2, QueueStatus::pending);
    EXPECT_FALSE(page.files()->btn_review_again->isEnabled());
}

TEST_F(SetupPageTest, OutputPathsOfRows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir out(dir.path());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(out.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Hashes of the two existing files are taken before any name is worked out and compared at the
    // end, to show that looking for a free name leaves their contents alone.
    auto digest = [&](const QString& name) {
        return QCryptographicHash::hash(test::read_file(out.filePath(name)), QCryptographicHash::Sha256);
    };
    write(QStringLiteral("interview_blur.mp4"), "first");
    write(QStringLiteral("interview_blur (2).mp4"), "second");
    const QByteArray before1 = digest(QStringLiteral("interview_blur.mp4"));
    const QByteArray before2 = digest(QStringLiteral("interview_blur (2).mp4"));

    SetupPage page;
    page.record_check->setChecked(false); // records reserve names of their own (below)
    page.output_dir->setText(QStringLiteral("  ") + dir.path() + QStringLiteral(" "));
    add_rows(page, {{QStringLiteral("/src/interview.mp4"), QueueStatus::pending},
                    {QStringLiteral("/a/talk.mp4"), QueueStatus::pending},
                    {QStringLiteral("/b/talk.mp4"), QueueStatus::pending},
                    {QStringLiteral("/c/talk.jpg"), QueueStatus::pending}});

    // The plain name and the one with (2) are both on disk, so the search goes on to (3). The
    // source paths do not exist, which shows that the name is worked out from the path alone.
    EXPECT_EQ(page.build_output_path(0), out.filePath(QStringLiteral("interview_blur (3).mp4")));
    // build_output_path is more than a query: it also notes its answer in the row. The order of
    // the calls therefore matters, as the next rows show.
    EXPECT_EQ(page.files()->item(0).output, out.filePath(QStringLiteral("interview_blur (3).mp4")));
    // Two sources of one name: the second is numbered though the first left no file.
    EXPECT_EQ(page.build_output_path(1), out.filePath(QStringLiteral("talk_blur.mp4")));
    EXPECT_EQ(page.build_output_path(2), out.filePath(QStringLiteral("talk_blur (2).mp4")));
    // A still beside a video of the same stem needs no number.
    EXPECT_EQ(page.build_output_path(3), out.filePath(QStringLiteral("talk_blur.jpg")));
    // A row exported again after its file was deleted takes its own earlier name again.
    EXPECT_EQ(page.build_output_path(1), out.filePath(QStringLiteral("talk_blur.mp4")));
    // The files already there are left as they were.
    EXPECT_EQ(digest(QStringLiteral("interview_blur.mp4")), before1);
    EXPECT_EQ(digest(QStringLiteral("interview_blur (2).mp4")), before2);
}

TEST_F(SetupPageTest, WithRecordsOnAnOutputNameIsFreeOnlyWithItsRecordsName)
{
    QTemporaryDir dir;
    const QDir out(dir.path());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(out.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // An earlier run exported clip.mov; its video was moved away since, its record stayed.
    const QByteArray earlier = "SOURCE\n  File           clip.mov\n\nOUTPUT\n  File           clip_blur.mp4\n";
    // A record's name is the output's stem with "_record.txt" after it, without the extension. So
    // clip_blur.mp4 and clip_blur.jpg would both want this file, and the File line under OUTPUT
    // tells whose it is.
    write(QStringLiteral("clip_blur_record.txt"), earlier);
    // A file of that name that is no record at all is not written over either.
    write(QStringLiteral("memo_blur_record.txt"), "my own notes");

    SetupPage page;
    ASSERT_TRUE(page.record_check->isChecked());
    page.output_dir->setText(dir.path());
    add_rows(page, {{QStringLiteral("/p/a.png"), QueueStatus::pending},
                    {QStringLiteral("/p/a.webp"), QueueStatus::pending},
                    {QStringLiteral("/p/clip.jpg"), QueueStatus::pending},
                    {QStringLiteral("/q/clip.mov"), QueueStatus::pending},
                    {QStringLiteral("/p/memo.png"), QueueStatus::pending}});
    // Two photos of one stem: the second takes a name whose record is its own.
    EXPECT_EQ(page.build_output_path(0), out.filePath(QStringLiteral("a_blur.png")));
    // a_blur.webp would be free on its own, but its record would be a_blur_record.txt, which
    // already goes with a_blur.png. Numbering the output gives the record a name of its own too.
    EXPECT_EQ(page.build_output_path(1), out.filePath(QStringLiteral("a_blur (2).webp")));
    EXPECT_EQ(export_record::report_path(page.files()->item(1).output.value_or(QString())),
              out.filePath(QStringLiteral("a_blur (2)_record.txt")));
    // The earlier record is another output's: the photo passes it by...
    EXPECT_EQ(page.build_output_path(2), out.filePath(QStringLiteral("clip_blur (2).jpg")));
    // ...and is replaced only with its own output, made again under its name.
    EXPECT_EQ(page.build_output_path(3), out.filePath(QStringLiteral("clip_blur.mp4")));
    // The notes name no output, so they cannot belong to memo_blur.png, and the photo moves on to
    // (2) exactly as it does for another output's record.
    EXPECT_EQ(page.build_output_path(4), out.filePath(QStringLiteral("memo_blur (2).png")));
    // Row 3 was given the name this record belongs to, yet the record is unchanged: choosing a
    // name writes nothing.
    EXPECT_EQ(test::read_file(out.filePath(QStringLiteral("clip_blur_record.txt"))), earlier);

    // The writer holds to the same rule whatever name it is given.
    const QString photo = out.filePath(QStringLiteral("clip_blur.jpg"));
    // An empty result means the report was not written, because the record on disk names
    // clip_blur.mp4 and not this photo. On success the call returns the path of the record, as the
    // one for the video does below.
    EXPECT_EQ(export_record::write_report(photo, QStringLiteral("OUTPUT\n  File           clip_blur.jpg\n")),
              std::nullopt);
    EXPECT_EQ(test::read_file(out.filePath(QStringLiteral("clip_blur_record.txt"))), earlier);
    EXPECT_EQ(export_record::write_report(out.filePath(QStringLiteral("clip_blur.mp4")), QStringLiteral("new\n")),
              out.filePath(QStringLiteral("clip_blur_record.txt")));

    // With records off nothing is reserved for them: a still beside a video of its stem keeps the name.
    page.record_check->setChecked(false);
    // The row held "a_blur (2).webp" from the earlier call, but the name is worked out afresh.
    // With no record to share, the differing extensions are enough to keep the two photos apart.
    EXPECT_EQ(page.build_output_path(1), out.filePath(QStringLiteral("a_blur.webp")));
}

TEST_F(SetupPageTest, StartSaysSoWhenTheOutputFolderTakesNoFiles)
{
    test::UnwritableFolder locked;
    // Such a folder cannot be made in every environment, so the test is skipped there and does not
    // count as failed.
    if (!locked.ready()) GTEST_SKIP() << "running as root without the right to mount: no folder can be made unwritable";
    SetupPage page;
    page.resize(1000, 760);
    page.show();
    QSignalSpy started(&page, &SetupPage::startRequested);
    add_rows(page, {{QStringLiteral("a.mp4"), QueueStatus::pending}});
    page.output_dir->setText(locked.path());
    QTest::mouseClick(page.start_btn, Qt::LeftButton);
    test::save_shot(&page, QStringLiteral("setup_page_unwritable_folder"));
    const QStringList toasts = take_toasts(page, ToastText::Markup);
    ASSERT_EQ(toasts.size(), 1);
    // The message must carry the reason for this particular folder as well as the advice, so a
    // general warning would not do.
    EXPECT_TRUE(toasts[0].contains(locked.expected())) << toasts[0].toStdString();
    EXPECT_TRUE(toasts[0].contains(QLatin1String("Choose another output folder."))) << toasts[0].toStdString();
    EXPECT_EQ(started.count(), 0);
    // A refused start leaves the row as it was, so choosing another folder and clicking again is
    // all it takes, as the lines below do.
    EXPECT_EQ(page.files()->item(0).status, QueueStatus::pending);

    QTemporaryDir fine;
    page.output_dir->setText(fine.path());
    QTest::mouseClick(page.start_btn, Qt::LeftButton);
    EXPECT_EQ(started.count(), 1);
    // Whatever the page does to find out that a folder takes files, it must leave nothing behind.
    // Hidden entries are listed too, since a leftover temporary file could be one.
    EXPECT_TRUE(QDir(fine.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(SetupPageTest, StoredSettingsAreCheckedAndClamped)
{
    // One set of stored values and what the page must make of it. The first three are QVariants
    // because numbers, texts and texts that are no numbers all have to be tried.
    struct Case {
        QVariant threshold;
        QVariant grace;
        QVariant match;
        int threshold_value;
        const char* preset;  // checked preset, or null
        const char* note;
        const char* grace_label;
        const char* match_label;
    };
    // Numbers out of range are pulled to the nearest end: a persistence of 9.0 becomes 5.0 and a
    // match of 2 becomes 5, shown as 0.05. Text that is no usable number gives the starting value
    // instead, so "nan" reads as 0.0 and "1e9" as 30, not as the upper end. The persistence is
    // held in tenths with ties going to the even one: 0.25 is 2.5 tenths and shows 0.2, while 0.35
    // is 3.5 tenths and shows 0.4.
    const Case cases[] = {
        {80, 0.0, 30, 80, nullptr, "Custom threshold (0.80), set under Advanced.", "0.0 s", "0.30"},
        {70, 9.0, 2, 70, "thorough", "More faces, also turned or moving ones. May blur a few things that aren't faces.",
         "5.0 s", "0.05"},
        {QStringLiteral("lots"), QStringLiteral("nan"), QStringLiteral("3x"), 75, "balanced",
         "The right choice for most videos.", "0.0 s", "0.30"},
        {QStringLiteral("0"), QStringLiteral("0.25"), QStringLiteral("95"), 0, nullptr,
         "Custom threshold (0.00), set under Advanced.", "0.2 s", "0.95"},
        {QStringLiteral("100"), QStringLiteral("0.35"), QStringLiteral("1e9"), 100, nullptr,
         "Custom threshold (1.00), set under Advanced.", "0.4 s", "0.30"},
    };
    for (const Case& c : cases) {
        // Empties the store between cases, so each one sees its own three values and nothing left
        // by the case before.
        SetUp();
        put(ss::THRESHOLD, c.threshold);
        put(ss::TRACK_GRACE, c.grace);
        put(ss::MATCH, c.match);
        SetupPage page;
        EXPECT_EQ(page.threshold->value(), c.threshold_value) << c.threshold.toString().toStdString();
        // Walks through all the presets, so it also fails when a second one is checked. A null
        // preset in the case means that none may be, as with a threshold of 80.
        for (const auto& [key, button] : page.preset_buttons)
            EXPECT_EQ(button->isChecked(), c.preset && key == QLatin1String(c.preset)) << key.toStdString();
        EXPECT_EQ(page.preset_note->text(), QString::fromUtf8(c.note));
        EXPECT_EQ(page.threshold_label->text(), QString::number(c.threshold_value / 100.0, 'f', 2));
        EXPECT_EQ(page.track_grace_label->text(), QString::fromUtf8(c.grace_label));
        EXPECT_EQ(page.match_label->text(), QString::fromUtf8(c.match_label));
    }

    // A persistence of 9.0 s is shown as 5.0 s and saved back as 5.0.
    SetUp();
    put(ss::TRACK_GRACE, 9.0);
    // Neither "ultra" nor "perhaps" is a value the page knows, so the quality falls back to
    // standard and the record stays on.
    put(ss::QUALITY, QStringLiteral("ultra"));
    put(ss::WRITE_RECORD, QStringLiteral("perhaps"));
    put(ss::OUTPUT_DIR, QStringLiteral("/x/out"));
    {
        SetupPage page;
        EXPECT_EQ(page.track_grace->value(), 50);
        EXPECT_EQ(page.export_quality(), QStringLiteral("standard"));
        EXPECT_TRUE(page.write_record());
        EXPECT_EQ(page.output_dir->text(), QStringLiteral("/x/out"));
        EXPECT_EQ(page.advanced_btn->text(), QString::fromUtf8("Advanced  ·  changed"));
        page.output_dir->setText(QStringLiteral("  /y/out  "));
        // Writes the corrected values back, so what was out of range or unknown in the store is
        // replaced by what the page showed.
        page.save_settings();
    }
    QSettings reader(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    EXPECT_EQ(ss::stored_double(reader, ss::TRACK_GRACE, -1), 5.0);
    EXPECT_EQ(ss::stored_string(reader, ss::QUALITY, {}), QStringLiteral("standard"));
    EXPECT_EQ(ss::stored_string(reader, ss::OUTPUT_DIR, {}), QStringLiteral("/y/out"));
    // The threshold was never put into the store in this part, so finding 75 shows that saving
    // writes untouched settings too. The fallback of -1 would give away a missing key.
    EXPECT_EQ(ss::stored_int(reader, ss::THRESHOLD, -1), 75);
}

TEST(StoredValues, ConversionsAreChecked)
{
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
    s.setValue(QStringLiteral("i"), QStringLiteral("42"));
    s.setValue(QStringLiteral("word"), QStringLiteral("many"));
    // Larger than the 2147483647 a 32-bit int can hold. The reader must give its fallback and not
    // a number cut down to fit.
    s.setValue(QStringLiteral("big"), QStringLiteral("99999999999"));
    s.setValue(QStringLiteral("t"), QStringLiteral("TRUE"));
    s.setValue(QStringLiteral("z"), QStringLiteral("0"));
    s.setValue(QStringLiteral("inf"), QStringLiteral("inf"));
    s.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    s.sync();
    QSettings r(dir.filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
    EXPECT_EQ(ss::stored_int(r, "i", 7), 42);
    EXPECT_EQ(ss::stored_int(r, "word", 7), 7);
    EXPECT_EQ(ss::stored_int(r, "big", 7), 7);
    EXPECT_EQ(ss::stored_int(r, "absent", 7), 7);
    // Upper-case "TRUE" is accepted as true and "0" as false. The unreadable word is then tried
    // with both fallbacks, since a single try could not tell the fallback from a fixed answer.
    EXPECT_EQ(ss::stored_bool(r, "t", false), true);
    EXPECT_EQ(ss::stored_bool(r, "z", true), false);
    EXPECT_EQ(ss::stored_bool(r, "word", true), true);
    EXPECT_EQ(ss::stored_bool(r, "word", false), false);
    // Infinity parses as a double but is of no use as a setting, so it counts as unreadable and
    // gives the fallback.
    EXPECT_EQ(ss::stored_double(r, "inf", 1.5), 1.5);
    EXPECT_EQ(ss::stored_double(r, "i", 1.5), 42.0);
    // A stored list is not a string, and the reader gives the fallback without joining the entries
    // or picking one.
    EXPECT_EQ(ss::stored_string(r, "list", QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(ss::stored_string(r, "word", {}), QStringLiteral("many"));
}

TEST_F(SetupPageTest, PresetsResetTheTrackingValues)
{
    SetupPage page;
    page.advanced_btn->click();
    // Both tracking values are moved off their starting points of 0 and 30, so that the reset by a
    // preset can be seen and the Advanced title says "changed".
    page.track_grace->setValue(15);
    page.match_threshold->setValue(50);
    EXPECT_EQ(page.advanced_btn->text(), QString::fromUtf8("Advanced  ·  changed"));

    // A preset sets more than its threshold, 85 for this one: it also puts the persistence back to
    // 0.0 s and the match to 0.30. With nothing under Advanced changed any more, the title loses
    // its addition.
    QTest::mouseClick(page.preset_buttons.at(QStringLiteral("precise")), Qt::LeftButton);
    EXPECT_EQ(page.threshold->value(), 85);
    EXPECT_EQ(page.track_grace_label->text(), QStringLiteral("0.0 s"));
    EXPECT_EQ(page.match_label->text(), QStringLiteral("0.30"));
    EXPECT_EQ(page.advanced_btn->text(), QStringLiteral("Advanced"));
    EXPECT_TRUE(page.preset_buttons.at(QStringLiteral("precise"))->isChecked());
    EXPECT_FALSE(page.preset_buttons.at(QStringLiteral("balanced"))->isChecked());

    // Clicking the checked preset keeps it checked and still resets tracking.
    page.fast_detect->setChecked(true);
    page.track_grace->setValue(15);
    QTest::mouseClick(page.preset_buttons.at(QStringLiteral("precise")), Qt::LeftButton);
    EXPECT_TRUE(page.preset_buttons.at(QStringLiteral("precise"))->isChecked());
    EXPECT_EQ(page.track_grace->value(), 0);
    // Fast detection is not among the values a preset resets. It stays on, and it alone keeps the
    // title at "changed".
    EXPECT_TRUE(page.fast_detect->isChecked());
    EXPECT_EQ(page.advanced_btn->text(), QString::fromUtf8("Advanced  ·  changed"));
}

TEST_F(SetupPageTest, RestoreAsksAndPutsBackExactlyTheTable)
{
    // Every value here differs from its starting value, so each one restored can be told from one
    // left alone. The graphics-card switch, the output folder and the review setting are not part
    // of what is restored and must survive.
    put(ss::THRESHOLD, 90);
    put(ss::TRACK_GRACE, 2.5);
    put(ss::MATCH, 60);
    put(ss::FAST_DETECT, true);
    put(ss::SKIP, true);
    put(ss::WRITE_RECORD, false);
    put(ss::QUALITY, QStringLiteral("high"));
    put(ss::USE_GPU, false);
    put(ss::OUTPUT_DIR, QStringLiteral("/out/here"));
    put("review/blur_strength", 55);

    SetupPage page;
    QSignalSpy restore(&page, &SetupPage::restoreDefaultsRequested);
    QString asked;
    {
        // The script answers the message box that the click opens. It has to be in place before
        // the click and live until the click returns, which is why both share a block.
        dialogs::ScopedDialogScript script({[&](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            asked = box.windowTitle() + QLatin1Char('|') + box.text();
            // Return keeps the settings as they are.
            QTest::keyClick(&box, Qt::Key_Return);
            return box.result();
        },
                                            {},
                                            {}});
        QTest::mouseClick(page.btn_defaults, Qt::LeftButton);
    }
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Restore default settings|This puts the detection settings")));
    EXPECT_TRUE(asked.endsWith(QStringLiteral("\n\nRestore them?")));
    EXPECT_EQ(restore.count(), 0);
    EXPECT_EQ(page.threshold->value(), 90);
    EXPECT_EQ(stored(ss::THRESHOLD).toInt(), 90);

    {
        dialogs::ScopedDialogScript script(
            {[&](QDialog& d) { return dialogs::press(static_cast<QMessageBox&>(d), QMessageBox::Yes); }, {}, {}});
        QTest::mouseClick(page.btn_defaults, Qt::LeftButton);
    }
    // The page only asks and reports the answer through the signal; it changes nothing by itself,
    // as the skip switch that is still on shows. The test then calls restore_defaults in the main
    // window's place.
    ASSERT_EQ(restore.count(), 1);

    // The main window answers the request by restoring; a second store reads the table back.
    EXPECT_TRUE(page.skip_detect->isChecked());
    EXPECT_FALSE(page.threshold->isEnabled());
    page.restore_defaults();
    EXPECT_FALSE(page.skip_detect->isChecked());
    EXPECT_TRUE(page.threshold->isEnabled());
    EXPECT_FALSE(page.skip_detect_note->isVisibleTo(&page));
    EXPECT_EQ(page.threshold_label->text(), QStringLiteral("0.75"));
    EXPECT_EQ(page.track_grace_label->text(), QStringLiteral("0.0 s"));
    EXPECT_EQ(page.match_label->text(), QStringLiteral("0.30"));
    EXPECT_EQ(page.advanced_btn->text(), QStringLiteral("Advanced"));
    EXPECT_TRUE(page.write_record());
    EXPECT_EQ(page.export_quality(), QStringLiteral("standard"));
    EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
    EXPECT_EQ(page.output_dir->text(), QStringLiteral("/out/here"));

    const QString ini = QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")).fileName();
    // Opened by file name as an INI file, which fits where the native settings are kept in that
    // format, as on Linux.
    QSettings second(ini, QSettings::IniFormat);
    // Each fallback from here on differs from the value expected, so a key missing from the store
    // fails the check and cannot pass by luck.
    EXPECT_EQ(ss::stored_int(second, ss::THRESHOLD, -1), 75);
    EXPECT_EQ(ss::stored_double(second, ss::TRACK_GRACE, -1), 0.0);
    EXPECT_EQ(ss::stored_int(second, ss::MATCH, -1), 30);
    EXPECT_EQ(ss::stored_bool(second, ss::FAST_DETECT, true), false);
    EXPECT_EQ(ss::stored_bool(second, ss::SKIP, true), false);
    EXPECT_EQ(ss::stored_bool(second, ss::WRITE_RECORD, false), true);
    EXPECT_EQ(ss::stored_string(second, ss::QUALITY, {}), QStringLiteral("standard"));
    EXPECT_EQ(ss::stored_bool(second, ss::USE_GPU, true), false);
    EXPECT_EQ(ss::stored_string(second, ss::OUTPUT_DIR, {}), QStringLiteral("/out/here"));
    EXPECT_EQ(ss::stored_int(second, "review/blur_strength", -1), 55);
}

// Skipping detection greys the presets, the chosen one too: it loses the accent fill, and keeps
// a grey fill of its own that tells it from the other greyed presets.
TEST_F(SetupPageTest, AGreyedChosenPresetLooksGreyedInBothSchemes)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before the page is built, so that the page starts out in this scheme. The end of
        // each pass goes back to light for the tests that follow.
        detail::set_dark(dark);
        SetupPage page;
        page.resize(900, 900);
        page.show();
        QApplication::processEvents();
        QPushButton* precise = page.preset_buttons.at(QStringLiteral("precise"));
        QPushButton* balanced = page.preset_buttons.at(QStringLiteral("balanced"));
        QTest::mouseClick(precise, Qt::LeftButton);
        ASSERT_TRUE(precise->isChecked());
        // A point inside the fill, clear of the text and the rounded corners.
        const auto fill_of = [](QPushButton* b) { return b->grab().toImage().pixelColor(8, b->height() / 2); };
        const QColor accent = page.palette().color(QPalette::Highlight);
        const QString scheme = QString::fromLatin1(dark ? "dark" : "light");
        test::save_shot(precise->parentWidget(), QStringLiteral("presets-enabled-") + scheme);
        EXPECT_EQ(fill_of(precise), accent);

        QTest::mouseClick(page.skip_detect, Qt::LeftButton);
        ASSERT_FALSE(precise->isEnabled());
        // Disabled and still checked: the choice is kept while detection is off, so it is there
        // again when detection is switched back on.
        ASSERT_TRUE(precise->isChecked());
        test::save_shot(precise->parentWidget(), QStringLiteral("presets-disabled-") + scheme);
        const QColor greyed = fill_of(precise);
        EXPECT_NE(greyed, accent);
        // Mid is the colour given to the chosen preset when greyed. Being unlike the accent is not
        // enough, since the greyed presets that were not chosen must look different as well.
        EXPECT_EQ(greyed, page.palette().color(QPalette::Mid));
        EXPECT_NE(greyed, fill_of(balanced));
        detail::set_dark(false);
    }
}

// With detection skipped, the title over the presets and the note under them are greyed as the
// presets are, in the grey of the presets' names: their text stands out from the page no more than
// the note that says detection is skipped, which is written in that grey on the same page.
TEST_F(SetupPageTest, TheWordsAroundGreyedPresetsAreGreyedToo)
{
    const QString saved_sheet = qApp->styleSheet();
    qApp->setStyleSheet(detail::stylesheet());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        detail::set_dark(dark);
        SetupPage page;
        page.resize(900, 900);
        page.show();
        QApplication::processEvents();
        QTest::mouseClick(page.skip_detect, Qt::LeftButton);
        ASSERT_FALSE(page.preset_note->isEnabled());
        QApplication::processEvents();
        // All three labels lie inside this box, so one picture covers them and their places can be
        // mapped into it; mapTo needs an ancestor of the widget.
        QWidget* box = page.preset_note->parentWidget();
        const QImage shot = box->grab().toImage();
        test::save_shot(shot, QStringLiteral("presets-greyed-with-their-words-") + (dark ? "dark" : "light"));
        // Measures how far the strongest part of a label's area stands off its background. The
        // background is sampled near the lower right corner, where the text is not expected to
        // reach.
        const auto stands_out = [&](QWidget* w) {
            const QRect area(w->mapTo(box, QPoint(0, 0)), w->size());
            return test::contrast(shot, area, shot.pixelColor(area.bottomRight() - QPoint(1, 1)));
        };
        const int greyed = stands_out(page.skip_detect_note);
        for (QLabel* words : {page.sensitivity_title, page.preset_note}) {
            SCOPED_TRACE(words->text().toStdString());
            // The lower bound keeps the next check honest, because text that had vanished
            // altogether would pass as grey enough. The 6 above the reference leaves room for
            // differences in smoothing: with a reference of 60, up to 66 passes.
            EXPECT_GT(stands_out(words), 10) << "still there to read";
            EXPECT_LE(stands_out(words), greyed + 6);
        }
        detail::set_dark(false);
    }
    qApp->setStyleSheet(saved_sheet);
}

TEST_F(SetupPageTest, StoredSkipGreysTheDetectionControlsAndObsoleteKeysGo)
{
    put(ss::SKIP, true);
    // The old switches are stored as on, so the test can show that they are removed when the page
    // is built and do not turn on the present small-faces switch.
    for (const char* old : ss::SMALL_FACES_OLD_KEYS) put(old, true);
    SetupPage page;
    EXPECT_TRUE(page.skip_detect->isChecked());
    // The page has not been shown yet, so isVisible would be false for every child. isVisibleTo
    // asks whether the note would show once the page does.
    EXPECT_TRUE(page.skip_detect_note->isVisibleTo(&page));
    for (QWidget* w : std::initializer_list<QWidget*>{page.threshold, page.threshold_label, page.threshold_title,
                                                      page.sensitivity_title, page.preset_note, page.engine_card(),
                                                      page.advanced_btn, page.advanced_box, page.small_faces})
        EXPECT_FALSE(w->isEnabled());
    for (const auto& entry : page.preset_buttons) EXPECT_FALSE(entry.second->isEnabled());
    // Restoring the defaults stays possible, as it is one of the ways to get detection back.
    EXPECT_TRUE(page.btn_defaults->isEnabled());
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Continue to review"));
    // Kept from an earlier start, the switch is said at the button, where the run begins.
    EXPECT_TRUE(page.detection_off_note->isVisibleTo(&page));
    EXPECT_EQ(page.detection_off_note->text(),
              QStringLiteral("Detection is off: no faces will be found, only the boxes you draw are covered."));
    // Sharing the start button's parent keeps the note beside the button, outside the scrolling
    // settings column where it could slip out of sight.
    EXPECT_EQ(page.detection_off_note->parentWidget(), page.start_btn->parentWidget());
    page.resize(1100, 760);
    page.show();
    QApplication::processEvents();
    test::save_shot(&page, QStringLiteral("setup_page_detection_off"));
    EXPECT_FALSE(page.small_faces->isChecked());
    for (const char* old : ss::SMALL_FACES_OLD_KEYS) EXPECT_FALSE(stored(old).isValid()) << old;

    // Turning it off by a click enables them again.
    QTest::mouseClick(page.skip_detect, Qt::LeftButton);
    // One click has to undo everything the stored switch caused: the controls, both notes and the
    // wording of the button.
    EXPECT_TRUE(page.threshold->isEnabled());
    EXPECT_FALSE(page.skip_detect_note->isVisibleTo(&page));
    EXPECT_FALSE(page.detection_off_note->isVisibleTo(&page));
    EXPECT_EQ(page.start_btn->text(), QStringLiteral("Find faces"));
}

} // namespace
} // namespace veilmark

namespace veilmark {
namespace {

// A picture of the page as a user meets it after a run: rows in several states, Advanced open.
TEST_F(SetupPageTest, PictureOfRowsInSeveralStatesWithAdvancedOpen)
{
    const QString saved_sheet = qApp->styleSheet();
    qApp->setStyleSheet(detail::stylesheet());
    {
        SetupPage page;
        page.resize(1100, 760);
        page.show();
        // Covers the cases the list has to draw: sizes from 640 to 4000 wide, a length over an
        // hour (3723 s is 1 h 2 min 3 s), a still with length 0 and a missing file with no data at
        // all.
        const struct {
            const char* path;
            QueueStatus status;
            MediaMeta meta;
            const char* message;
        } rows[] = {
            {"/media/interview.mp4", QueueStatus::done, {1920, 1080, 125.0}, nullptr},
            {"/media/street.mkv", QueueStatus::error, {3840, 2160, 61.2}, "The encoder stopped"},
            {"/media/party.mov", QueueStatus::stopped, {1280, 720, 3723.0}, nullptr},
            {"/media/old.mp4", QueueStatus::missing, {}, "in this project, but not on disk any more"},
            {"/media/photo.jpg", QueueStatus::pending, {4000, 3000, 0.0}, nullptr},
            {"/media/clip.webm", QueueStatus::pending, {640, 360, 12.0}, nullptr},
        };
        for (const auto& r : rows) {
            const int i = page.files()->add_missing_item(QString::fromUtf8(r.path), QString());
            // Sends the signal that carries a file's measurements by hand, as these paths do not
            // exist and have nothing to probe. It names the file by path, so the row must have
            // been added first.
            Q_EMIT page.files()->metaReady(QString::fromUtf8(r.path), r.meta.width, r.meta.height, r.meta.duration);
            page.files()->set_status(i, r.status, r.message ? std::optional<QString>(QString::fromUtf8(r.message)) : std::nullopt);
        }
        Q_EMIT page.files()->hdrReady(QStringLiteral("/media/interview.mp4"), QStringLiteral("pq"));
        page.advanced_btn->click();
        page.output_dir->setText(QStringLiteral("/home/user/Videos/anonymised"));
        page.files()->queue_list->setCurrentRow(5);
        // The page learns about the engine only after a while, and the picture should include it.
        // The result is not checked, so running out of the 60 seconds changes the picture but does
        // not fail the test.
        test::wait_until([&] { return page.engine_info().has_value(); }, 60000);
        // Opening Advanced, the new rows and the engine's answer each can post more layout work,
        // so several rounds are run before the picture is taken.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_TRUE(page.advanced_box->isVisible());
        test::save_shot(&page, QStringLiteral("setup_page_rows_advanced"));
    }
    qApp->setStyleSheet(saved_sheet);
}

} // namespace
} // namespace veilmark
