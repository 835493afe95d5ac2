// What the window keeps of an export for Review again: a file only touched since is another
// file, and a row removed while work runs prunes the kept exports without dropping the run's
// analyses.
#include <QFile>
#include <QFileInfo>
#include <QSlider>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "ui/queue_list_widget.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

using namespace test;

TEST(AppWindowCarry, AFileTouchedSinceItsExportIsNotCarriedOver)
{
    Batch b;
    const QString clip = b.file("clip.mp4");
    b.drop({clip});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    // Same bytes, a later modification time.
    QFile touched(clip);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QFileInfo(clip).lastModified().addSecs(90), QFileDevice::FileModificationTime));
    touched.close();
    b.setup()->threshold->setValue(b.setup()->threshold->value() + 1);
    b.setup()->files()->review_again(0);
    const int analysed = b.engine.analysed;
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.engine.analysed, analysed + 1) << "analysed like a new file";
    for (const QString& text : toasts(b.window.get())) EXPECT_FALSE(text.startsWith("Faces found again")) << text.toStdString();
    EXPECT_EQ(b.window->batch_run().review_hub()->states().count(0), 0u) << "nothing carried, nothing restored";
}

TEST(AppWindowCarry, RemovingARowDuringARunOnlyPrunesTheKeptExports)
{
    Batch b;
    b.drop({b.file("a.mp4"), b.file("b.mp4"), b.file("c.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    ASSERT_EQ(b.window->batch_run().export_queue().exported().size(), 3u);

    // a.mp4 comes back from its export; b.mp4 is analysed again and held there.
    b.setup()->threshold->setValue(b.setup()->threshold->value() + 1);
    b.engine.hold = true;
    b.setup()->files()->review_again(0);
    b.setup()->files()->review_again(1);
    b.press_start();
    ASSERT_TRUE(wait_until([&] { return b.setup()->files()->item(1).status == QueueStatus::analyzing; }));
    ASSERT_EQ(b.window->batch_run().analyses().size(), 1u);

    b.setup()->files()->queue_list->setCurrentRow(2);
    b.setup()->files()->remove_selected();
    ASSERT_EQ(b.setup()->files()->queue_count(), 2);
    EXPECT_EQ(b.window->batch_run().analyses().size(), 1u) << "the run's analyses stay";
    ASSERT_TRUE(wait_until([&] { return b.window->batch_run().export_queue().exported().size() == 2u; }, 5000)) << "c.mp4's export is pruned";
    EXPECT_EQ(b.window->batch_run().export_queue().exported().count(b.dir.filePath("c.mp4")), 0u);

    b.engine.hold = false;
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.window->batch_run().review_hub()->entries().size(), 2u);
}

} // namespace
} // namespace veilmark
