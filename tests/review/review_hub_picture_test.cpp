// The review hub as the program shows it, in the application's theme: three files, one confirmed.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include "review/preview_fakes.h"
#include "review/review_hub.h"
#include "review/review_player.h"
#include "support/shots.h"
#include "ui/theme.h"

namespace veilmark::review {
namespace {

// The program's look for one test; the other review tests run on Qt's plain one.
struct ScopedTheme
{
    // The old style, palette and sheet are read in the initialisers, so they are saved before the
    // body applies the theme.
    ScopedTheme()
        : style(QApplication::style()->name()), palette(QApplication::palette()), sheet(qApp->styleSheet())
    {
        apply_theme(*qApp);
    }
    ~ScopedTheme()
    {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        QApplication::setStyle(style);
    }
    // Kept by name because QApplication owns its style and deletes it when another is set; a saved
    // pointer could dangle.
    QString style;
    QPalette palette;
    QString sheet;
};

TEST(ReviewHubPicture, ThreeFilesOneConfirmedInTheProgramsLook)
{
    // Declared first, so it is destroyed last: the old look comes back only after the hub is gone.
    const ScopedTheme theme;
    auto log = std::make_shared<test::SourceLog>();
    PageServices pages;
    pages.make_renderer = [log](const QString& path, const AnalysisResult& a) {
        return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(log, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    pages.read_source_audio = {};
    std::vector<ReviewEntry> entries;
    // The index is the list's size before the push, so the entries get 0, 1 and 2; each has 75
    // frames at 25 fps, 3 seconds.
    for (const char* name : {"interview.mp4", "street.mp4", "lobby.mp4"})
        entries.push_back(ReviewEntry{int(entries.size()), name, QStringLiteral("/media/") + name,
                                      std::make_shared<AnalysisResult>(25.0, 640, 360, 75, FrameTracks(75),
                                                                       std::set<int>{})});
    ReviewHub hub(entries, std::nullopt, nullptr, pages);
    hub.resize(1300, 820);
    hub.show();
    // Confirming interview.mp4 ticks it and moves the hub on to street.mp4, the first file still
    // to do.
    hub.page()->continue_btn->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    QApplication::processEvents();
    veilmark::test::save_shot(&hub, QStringLiteral("review_hub_one_of_three"));

    hub.video_combo->showPopup();
    QAbstractItemView* list = hub.video_combo->view();
    // The popup is a window of its own, so it is waited for and pictured apart from the hub.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    veilmark::test::save_shot(list->window(), QStringLiteral("review_hub_file_list"));
    EXPECT_EQ(hub.video_combo->itemText(0), QStringLiteral("\u2713 interview.mp4"));
    EXPECT_EQ(hub.video_combo->currentText(), QStringLiteral("street.mp4"));
    EXPECT_EQ(hub.counter_label->text(), QStringLiteral("1 of 3 reviewed"));
    EXPECT_FALSE(hub.render_all_btn->isEnabled());
    hub.video_combo->hidePopup();

    // The same in the dark scheme: the drop-down arrows and menu marks are tinted for it.
    veilmark::detail::set_dark(true);
    hub.page()->update();
    QApplication::processEvents();
    veilmark::test::save_shot(&hub, QStringLiteral("review_hub_one_of_three_dark"));
    // ScopedTheme does not put this setting back, so it is cleared here or later tests would run
    // dark.
    veilmark::detail::set_dark(std::nullopt);
}

} // namespace
} // namespace veilmark::review
