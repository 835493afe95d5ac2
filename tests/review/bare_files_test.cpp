/*
 * Checks when a file counts as bare, with its faces not searched for and no box covering anything,
 * and what the review page does about it. The first test asks left_bare directly. The other two
 * drive a page, whose banner follows the session's boxes and whose confirm button may ask a
 * question first. A dialog script has to exist before the click, because the question is opened
 * and answered within it.
 */
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "review/bare_files.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"
#include "review/video_canvas.h"
#include "review/viewer_column.h"
#include "support/box_answers.h"
#include "ui/dialog_seam.h"

namespace veilmark::review {
namespace {

using test::Page;

std::shared_ptr<AnalysisResult> skipped_clip()
{
    auto a = test::clip(40);
    a->detection_skipped = true;
    return a;
}

TEST(BareFiles, OnlyAFileWhoseFacesWereNeverSearchedForAndWhoseBoxesCoverNothingIsBare)
{
    // Id -1 ties this box to its decision in the loop below.
    const TrackEntry drawn{-1, Box{10, 10, 60, 60}, std::nullopt, std::nullopt};
    struct Case
    {
        const char* what;
        bool skipped;
        bool box;
        std::optional<bool> decision; // the box's; none: it has no decision
        bool bare;
    };
    // A box without a decision counts as covering, so a box has to be switched off explicitly
    // before the file is bare again. A searched file is not bare even then.
    for (const Case& c : {Case{"searched, no face found", false, false, std::nullopt, false},
                          Case{"skipped, nothing drawn", true, false, std::nullopt, true},
                          Case{"skipped, a box without a decision", true, true, std::nullopt, false},
                          Case{"skipped, a covered box", true, true, true, false},
                          Case{"skipped, its only box switched off", true, true, false, true},
                          Case{"searched, its only face switched off", false, true, false, false}}) {
        AnalysisResult a(25.0, 320, 240, 3, FrameTracks(3), {});
        a.detection_skipped = c.skipped;
        // The box sits on the last of three frames, so a check that stopped at the first frame
        // would miss it.
        if (c.box) a.frames[2].push_back(drawn);
        std::map<int, TrackSettings> decisions;
        std::vector<std::pair<int, TrackSettings>> listed;
        if (c.decision) {
            decisions[-1].enabled = *c.decision;
            listed.emplace_back(-1, decisions[-1]);
        }
        listed.emplace_back(-2, TrackSettings{}); // a decision of a box not in the frames covers nothing
        // The map and the list of pairs have to give the same answer, although the stray decision
        // -2 is in the list alone.
        EXPECT_EQ(left_bare(a, decisions), c.bare) << c.what;
        EXPECT_EQ(left_bare(a, listed), c.bare) << c.what;
    }
}

TEST(BareFiles, ThePageSaysSoUntilABoxCoversSomethingAndConfirmAsksFirst)
{
    Page page(skipped_clip());
    QFrame* banner = page->bare_banner;
    // isHidden reads the banner's own flag. isVisible would also be false whenever a parent is not
    // on screen.
    EXPECT_FALSE(banner->isHidden());
    ReviewSession& session = *page->session();

    page->viewer()->add_face_btn->click();
    // Emitting the signal takes the place of dragging out a box with the mouse.
    Q_EMIT page->viewer()->canvas->manualBoxCreated(Box{20, 20, 90, 90});
    // Guards the next line, since begin() of an empty map must not be dereferenced.
    ASSERT_EQ(session.decisions().size(), 1u);
    const int id = session.decisions().begin()->first;
    EXPECT_TRUE(banner->isHidden()) << "a drawn box";
    session.set_enabled({id}, false);
    EXPECT_FALSE(banner->isHidden()) << "its box switched off";
    session.set_enabled({id}, true);
    EXPECT_TRUE(banner->isHidden());
    // Deleting the box leaves the page bare again, which the questions below depend on.
    session.delete_boxes({id});
    EXPECT_FALSE(banner->isHidden()) << "its box deleted";

    // Confirm asks; going back, Escape or closing the box keep the file on its page.
    QSignalSpy confirmed(page.page.get(), &ReviewPlayer::continueRequested);
    QStringList asked;
    // The empty answer stands for Escape or closing the box: the dialog is rejected with no button
    // pressed.
    for (const QString& answer : {QStringLiteral("Go back"), QString()}) {
        const dialogs::ScopedDialogScript script({.dialog = [&](QDialog& d) {
            auto& box = dynamic_cast<QMessageBox&>(d);
            asked << box.windowTitle();
            // Enter and Escape have to reach the same button, so Enter pressed in haste does no
            // more than Escape.
            EXPECT_EQ(box.escapeButton(), box.defaultButton());
            return answer.isEmpty() ? int(QDialog::Rejected) : dialogs::press(box, answer);
        }});
        page->continue_btn->click();
    }
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_EQ(asked, (QStringList{"Nothing will be covered", "Nothing will be covered"}));
    {
        const dialogs::ScopedDialogScript script({.dialog = veilmark::test::pressing([](QMessageBox&) {
            return QStringLiteral("Confirm with nothing covered");
        })});
        page->continue_btn->click();
    }
    EXPECT_EQ(confirmed.count(), 1);
}

TEST(BareFiles, AFileSearchedForFacesIsNeverCalledBare)
{
    Page page(test::clip(40));
    EXPECT_TRUE(page->bare_banner->isHidden());
    QSignalSpy confirmed(page.page.get(), &ReviewPlayer::continueRequested);
    // An unexpected dialog is recorded as a failure and rejected, so the click returns instead of
    // waiting for an answer.
    const dialogs::ScopedDialogScript nothing_asked({.dialog = [](QDialog&) {
        ADD_FAILURE() << "asked";
        return int(QDialog::Rejected);
    }});
    page->continue_btn->click();
    EXPECT_EQ(confirmed.count(), 1);
}

} // namespace
} // namespace veilmark::review
