// What an interrupted export leaves behind, and the check that an output folder takes files.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "render/partial_files.h"
#include "support/unwritable_folder.h"

namespace veilmark::renderer {
namespace {

void plant(const QString& path, double age_s)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("partial");
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addSecs(-static_cast<qint64>(age_s)),
                  QFileDevice::FileModificationTime);
}

QStringList files_in(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

TEST(FolderWriteCheck, NamesWhyAFolderTakesNoFilesAndLeavesNothingInOneThatDoes)
{
    QTemporaryDir dir;
    EXPECT_EQ(folder_write_problem(dir.path()), std::nullopt);
    // A folder still to be made is judged by the one above it, and is not made by the check.
    EXPECT_EQ(folder_write_problem(dir.filePath(QStringLiteral("new/deeper"))), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
    EXPECT_EQ(files_in(dir.path()), QStringList());
    plant(dir.filePath(QStringLiteral("a_file")), 0);
    EXPECT_TRUE(folder_write_problem(dir.filePath(QStringLiteral("a_file")))
                    .value_or(QString())
                    .contains(QLatin1String("a file, not a folder")));

    test::UnwritableFolder locked;
    if (!locked.ready()) GTEST_SKIP() << "running as root without the right to mount: no folder can be made unwritable";
    const std::optional<QString> problem = folder_write_problem(locked.path());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains(locked.expected())) << problem->toStdString();
    EXPECT_EQ(folder_write_problem(locked.path() + QStringLiteral("/sub")), problem);
    // The export's own sentence names the same cause.
    EXPECT_EQ(create_partial_beside(locked.path() + QStringLiteral("/clip_blur.mp4"), QStringLiteral("mp4")),
              QString());
    EXPECT_EQ(cannot_create_message(locked.path()), *problem);
}

// What a killed export left goes at the next start whatever its age, unless a running export
// holds it; a record being written carries no hold and goes only once old.
TEST(StaleExportFiles, UnheldFilesOfAKilledExportGoAndUnholdableOnesOnlyOnceOld)
{
    QTemporaryDir dir;
    const double old = STALE_SECONDS + 3600;
    const QString out = dir.path();
    auto at = [&](const char* name) { return QDir(out).filePath(QString::fromUtf8(name)); };
    plant(at(".clip_blur.partial-Ab12Cd.mp4"), old);          // a killed export's file: goes
    plant(at(".killed_blur.partial-Ab12Cd.mp4"), 60);         // one killed a minute ago: goes
    plant(at(".photo_blur.partial-Zz99yy.png"), old);         // a still's: goes
    plant(at(".veilmark-mux-q1W2e3.mp4"), 60);                // the sound step's: goes
    plant(at("clip_blur_record.txt.part"), old);              // an unfinished record: goes
    plant(at("fresh_blur_record.txt.part"), 60);              // a record being written: stays
    plant(at("clip_blur.mp4"), old);                          // an output: stays
    plant(at("clip_blur_record.txt"), old);                   // a record: stays
    plant(at(".notes.partial-Ab12Cd"), old);                  // not the pattern (no extension): stays
    plant(at("clip.partial-Ab12Cd.mp4"), old);                // not hidden: stays
    // One that a running export holds, however old it looks (a long pause): stays.
    const QString held = create_partial_beside(at("paused_blur.mp4"), QStringLiteral("mp4"));
    ASSERT_FALSE(held.isEmpty());
    plant(held, old);
    const QString held_mux = create_held(at(".veilmark-mux-XXXXXX.mp4"));
    ASSERT_FALSE(held_mux.isEmpty());
    // A link is never followed nor removed.
    ASSERT_EQ(::symlink(QFile::encodeName(at("clip_blur.mp4")).constData(),
                        QFile::encodeName(at(".link_blur.partial-Ab12Cd.mp4")).constData()),
              0);

    EXPECT_EQ(clean_stale_partials(out), 5);
    QStringList expected{"fresh_blur_record.txt.part",     "clip_blur.mp4",
                         "clip_blur_record.txt",           ".notes.partial-Ab12Cd",
                         "clip.partial-Ab12Cd.mp4",        QFileInfo(held).fileName(),
                         QFileInfo(held_mux).fileName(),   ".link_blur.partial-Ab12Cd.mp4"};
    expected.sort();
    EXPECT_EQ(files_in(out), expected);

    // Once its export is done with it, the held one is an ordinary finished file; a removed one
    // is let go of.
    EXPECT_EQ(move_partial_over(held, at("paused_blur.mp4")), 0);
    EXPECT_TRUE(QFileInfo::exists(at("paused_blur.mp4")));
    remove_partial(held_mux);
    EXPECT_FALSE(QFileInfo::exists(held_mux));
    EXPECT_EQ(clean_stale_partials(dir.filePath(QStringLiteral("missing"))), 0);
}

TEST(StaleExportFiles, TemporaryFolderKeepsNoUnheldEncoderLogAndNoTestEncodePastTheAge)
{
    QTemporaryDir tmp;
    auto at = [&](const char* name) { return QDir(tmp.path()).filePath(QString::fromUtf8(name)); };
    const double old = STALE_SECONDS + 60;
    plant(at("veilmark_encode_aB3dE5.log"), old);
    plant(at("veilmark_encode_fresh1.log"), 10); // a killed encoder's: goes
    plant(at("veilmark_probe_aB3dE5.mp4"), old);
    plant(at("veilmark_cv2probe_aB3dE5.mp4"), old);
    plant(at("veilmark_probe_fresh1.mp4"), 10); // a test encode under way: stays
    plant(at("veilmark_listen_aB3dE5.wav"), old); // the review's, not an export's
    plant(at("other_encode_aB3dE5.log"), old);
    // The log of an encoder that runs is held by its writer.
    QFile running(at("veilmark_encode_runnin.log"));
    ASSERT_TRUE(running.open(QIODevice::WriteOnly));
    ASSERT_TRUE(hold_open_file(running.handle(), running.fileName()));
    EXPECT_EQ(clean_stale_scratch(tmp.path()), 4);
    EXPECT_EQ(files_in(tmp.path()), (QStringList{"other_encode_aB3dE5.log", "veilmark_encode_runnin.log",
                                                 "veilmark_listen_aB3dE5.wav", "veilmark_probe_fresh1.mp4"}));
}

} // namespace
} // namespace veilmark::renderer
