#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidgetItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "ui/setup_fakes.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

// A measurement rather than a check: how long the GUI thread goes without turning its event
// loop while the engine's own probes work through 200 files (100 copies of a short clip and
// 100 of a picture) added at once. Run it by name with --gtest_also_run_disabled_tests.
TEST(SetupPageHeartbeat, DISABLED_LongestGapWhileProbing200Files)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QString clip = d.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    const QString png = d.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(png));
    QStringList paths;
    for (int i = 0; i < 100; ++i) {
        paths << d.filePath(QStringLiteral("clip%1.mp4").arg(i)) << d.filePath(QStringLiteral("picture%1.png").arg(i));
        ASSERT_TRUE(QFile::copy(clip, paths[paths.size() - 2]));
        ASSERT_TRUE(QFile::copy(png, paths.back()));
    }

    SetupPage page;
    qint64 longest = 0;
    QElapsedTimer beat;
    QTimer heart;
    heart.setInterval(5);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        longest = std::max(longest, beat.restart());
    });
    QElapsedTimer total;
    total.start();
    beat.start();
    heart.start();
    // Through the page's own drop road: the same slot a drop reaches.
    Q_EMIT page.queue_list->filesDropped(paths);
    const qint64 adding = total.elapsed();
    ASSERT_EQ(page.queue_count(), 200);
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (int i = 0; i < page.queue_count(); ++i)
                if (!page.item(i).meta || page.queue_list->item(i)->icon().isNull()) return false;
            return true;
        },
        300000));
    heart.stop();
    std::printf("adding 200 files took %lld ms; all answers after %lld ms; longest heartbeat gap %lld ms\n",
                static_cast<long long>(adding), static_cast<long long>(total.elapsed()),
                static_cast<long long>(longest));
    ::testing::Test::RecordProperty("longest_gap_ms", static_cast<int>(longest));
}

} // namespace
} // namespace veilmark
