#include "detection/preview_work_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "detection/preview_writer.h"
#include "platform/file_hold.h"
#include "support/preview_session.h"

namespace veilmark {
namespace {

using namespace preview_copy;

// Points the system's temporary folder at a folder of the test's own while it lives.
class TempRedirect
{
public:
    TempRedirect() : old_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toUtf8()); }
    ~TempRedirect() { qputenv("TMPDIR", old_); }
    QString path() const { return dir_.path(); }
    // Where earlier versions kept this user's copies when there was no output folder.
    QString work() const { return QDir(dir_.path()).filePath(QStringLiteral(".veilmark-preview-%1").arg(::geteuid())); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// Points the program's cache folder at a folder of the test's own while it lives.
class CacheRedirect
{
public:
    CacheRedirect() : old_(paths::cache_dir()) { paths::set_cache_dir(dir_.filePath(QStringLiteral("Veilmark"))); }
    ~CacheRedirect() { paths::set_cache_dir(old_); }
    QString path() const { return dir_.path(); }
    QString work() const { return dir_.filePath(QStringLiteral("Veilmark/previews")); }

private:
    QTemporaryDir dir_;
    QString old_;
};

void touch(const QString& path, double age_seconds)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const auto when = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() -
                                                     static_cast<qint64>(age_seconds * 1000));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Sets a link's own modification time, leaving its target alone.
void age_link(const QString& link, double age_seconds)
{
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - age_seconds);
    times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PreviewWorkFolder, NamesFollowTheSource)
{
    const QString folder = work_dir();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString holiday = QFileInfo(new_path(QStringLiteral("/videos/Holiday.MTS"))).fileName();
    EXPECT_TRUE(holiday.startsWith(QStringLiteral("Holiday.") + pid + QLatin1Char('.'))) << holiday.toStdString();
    EXPECT_TRUE(holiday.endsWith(QStringLiteral(".mp4")));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    struct Case { QString source; QString stem; };
    const QString sixty(60, QLatin1Char('a'));
    const std::vector<Case> cases{
        {QStringLiteral("/v/") + sixty + QStringLiteral(".mp4"), QString(40, QLatin1Char('a'))},
        {QStringLiteral("/v/archive.tar.mov"), QStringLiteral("archive.tar")},
        {QStringLiteral("/v/.mov"), QStringLiteral(".mov")},
        {QStringLiteral("/v/..hidden.mkv"), QStringLiteral("..hidden")},
        {QStringLiteral("/v/noext"), QStringLiteral("noext")},
        {QStringLiteral("C:/v/Fête d'été.MOV"), QStringLiteral("Fête d'été")},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::stem(c.source), c.stem) << c.source.toStdString();

    // A name that holds percent signs keeps them: the stem is not read as a pattern.
    for (const QString& odd : {QStringLiteral("clip%2"), QStringLiteral("x%3y"), QStringLiteral("%1%1")}) {
        const QString copy = QFileInfo(new_path(QStringLiteral("/v/") + odd + QStringLiteral(".mp4"))).fileName();
        EXPECT_TRUE(copy.startsWith(odd + QLatin1Char('.') + pid + QLatin1Char('.'))) << copy.toStdString();
        EXPECT_EQ(copy.count(QLatin1Char('.')), 3) << copy.toStdString();
        discard(QDir(folder).filePath(copy));
    }

    const QString a = new_path(QStringLiteral("/v/same.mp4"));
    const QString b = new_path(QStringLiteral("/v/same.mp4"));
    EXPECT_NE(a, b);
    const QStringList session = detail::session_files();
    EXPECT_TRUE(session.contains(a) && session.contains(b));
    discard(a);
    discard(b);
}

TEST(PreviewWorkFolder, RoomCheck)
{
    // One hour of 1920x1080 at 25: the copy is 1280x720.
    const double estimate = detail::bitrate(1280, 720, 25) / 8.0 * 3600;
    const double exact = 2 * estimate + detail::SPACE_MARGIN;
    EXPECT_FALSE(detail::room_for(exact, 90000, 1920, 1080, 25));
    EXPECT_TRUE(detail::room_for(exact + 1, 90000, 1920, 1080, 25));

    QTemporaryDir out;
    const QString folder = QDir(out.path()).filePath(QStringLiteral("deep/.veilmark-preview"));
    EXPECT_FALSE(has_room(folder, 100, 1920, 1080, 0));
    EXPECT_FALSE(has_room(folder, 100, 90, 60, 25));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "refused without touching the disk";
    EXPECT_TRUE(has_room(folder, 100, 320, 240, 25));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A folder that cannot be made: its parent is a file.
    QFile blocker(QDir(out.path()).filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(has_room(QDir(out.path()).filePath(QStringLiteral("file/.veilmark-preview")), 100, 320, 240, 25));

    // Each refusal names its own cause for the log; only a drive without the room says so.
    struct Case
    {
        QString folder;
        long long frames;
        int w;
        double fps;
        const char* says;
    };
    const Case cases[] = {
        {folder, 100, 1920, 0, "the frame rate is not known"},
        {folder, 100, 90, 25, "too small for a preview copy"},
        {QDir(out.path()).filePath(QStringLiteral("file/.veilmark-preview")), 100, 320, 25, "cannot be made or used"},
        {folder, 1LL << 40, 1920, 25, "not enough room in"},
    };
    for (const Case& c : cases) {
        const std::string why = room_problem(c.folder, c.frames, c.w, c.w * 9 / 16, c.fps).value_or("fits");
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    EXPECT_EQ(room_problem(folder, 100, 320, 240, 25), std::nullopt);
}

// The copies show faces bare: they go to a folder of their own in the user's cache, which
// only its owner can read, and never beside the outputs.
TEST(PreviewWorkFolder, TheWorkFolderIsAPrivateFolderInTheUsersCache)
{
    CacheRedirect cache;
    EXPECT_EQ(work_dir(), cache.work());
    EXPECT_FALSE(QFileInfo::exists(cache.work())) << "named, not made";
    const QString path = new_path(QStringLiteral("/v/clip.mp4"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), cache.work());
    struct stat st{};
    ASSERT_EQ(::lstat(QFile::encodeName(cache.work()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    discard(path);

    // A folder of ours left open to others is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(cache.work()).constData(), 0777), 0);
    EXPECT_TRUE(has_room(work_dir(), 10, 320, 240, 25));
    ASSERT_EQ(::lstat(QFile::encodeName(cache.work()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PreviewWorkFolder, AWorkFolderThatIsALinkIsNotUsed)
{
    CacheRedirect cache;
    QTemporaryDir elsewhere;
    const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("precious.mp4"));
    touch(victim, 2 * STALE_SECONDS);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cache.work()).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere.path(), cache.work()));

    EXPECT_THROW(new_path(QStringLiteral("/v/clip.mp4")), PreviewFileError);
    EXPECT_FALSE(has_room(work_dir(), 10, 320, 240, 25));
    EXPECT_EQ(start_writer(QStringLiteral("/v/clip.mp4"), {320, 240, 25.0, 10}), nullptr);
    clean_stale();
    EXPECT_TRUE(QFileInfo::exists(victim)) << "clean-up followed the link";
}

TEST(PreviewWorkFolder, AWorkFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs the super-user here";
    CacheRedirect cache;
    ASSERT_TRUE(QDir().mkpath(cache.work()));
    const QString theirs = QDir(cache.work()).filePath(QStringLiteral("theirs.4242.1.mp4"));
    touch(theirs, 2 * STALE_SECONDS);
    ASSERT_EQ(::chown(QFile::encodeName(cache.work()).constData(), 65534, 65534), 0);
    EXPECT_THROW(new_path(QStringLiteral("/v/clip.mp4")), PreviewFileError);
    EXPECT_FALSE(has_room(work_dir(), 10, 320, 240, 25));
    clean_stale();
    EXPECT_TRUE(QFileInfo::exists(theirs));
}

TEST(PreviewWorkFolder, Discard)
{
    discard(std::nullopt);
    discard(QString());
    const QString gone = new_path(QStringLiteral("/v/a.mp4"));
    EXPECT_TRUE(QFileInfo::exists(gone)) << "made, to be held";
    discard(gone); // never written
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(detail::session_files().contains(gone));

    const QString kept = new_path(QStringLiteral("/v/b.mp4"));
    touch(kept, 0);
    discard(kept);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(detail::session_files().contains(kept));
}

TEST(PreviewWorkFolder, CleanSession)
{
    CacheRedirect cache;
    clean_session(1, 0); // start from an empty list
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(clean_session().isEmpty());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.15);

    const QString written = new_path(QStringLiteral("/v/a.mp4"));
    touch(written, 0);
    const QString never = new_path(QStringLiteral("/v/b.mp4"));
    // A path that cannot be deleted as a file, whatever the platform's locking.
    const QString stuck = new_path(QStringLiteral("/v/c.mp4"));
    ASSERT_TRUE(QFile::remove(stuck));
    ASSERT_TRUE(QDir().mkdir(stuck));

    t0 = std::chrono::steady_clock::now();
    const QStringList left = clean_session(3, 0.05);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(left, QStringList{stuck});
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 2.0); // two short pauses, with room for a busy machine
    EXPECT_FALSE(QFileInfo::exists(written));
    EXPECT_FALSE(QFileInfo::exists(never));
    EXPECT_TRUE(detail::session_files().isEmpty());
    EXPECT_TRUE(QFileInfo(work_dir()).isDir()) << "a work folder that still holds anything stays";
    ASSERT_TRUE(QDir().rmdir(stuck));

    // The work folder stays while it holds another instance's copy, and goes with the copies
    // once it is left empty.
    new_path(QStringLiteral("/v/d.mp4"));
    const QString theirs = QDir(work_dir()).filePath(QStringLiteral("e.4242.1.mp4"));
    touch(theirs, 0);
    EXPECT_TRUE(clean_session(1, 0).isEmpty());
    EXPECT_TRUE(QFileInfo(work_dir()).isDir());
    ASSERT_TRUE(QFile::remove(theirs));
    new_path(QStringLiteral("/v/f.mp4"));
    EXPECT_TRUE(clean_session(1, 0).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work_dir()));
}

TEST(PreviewWorkFolder, CleanStale)
{
    CacheRedirect cache;
    clean_stale(); // no work folder yet: nothing happens
    const QDir folder(work_dir());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const QString old_file = folder.filePath(QStringLiteral("anything.txt"));
    const QString young = folder.filePath(QStringLiteral("young.mp4"));
    const QString old_dir = folder.filePath(QStringLiteral("sub"));
    touch(old_file, STALE_SECONDS + 1);
    touch(young, STALE_SECONDS - 10);
    ASSERT_TRUE(QDir().mkdir(old_dir));
    touch(QDir(old_dir).filePath(QStringLiteral("inner.mp4")), 3 * STALE_SECONDS);

    // Links are judged by their own age and removed as links, never followed.
    QTemporaryDir elsewhere;
    const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("target.mp4"));
    touch(target, 3 * STALE_SECONDS);
    const QString young_link = folder.filePath(QStringLiteral("young-link"));
    const QString old_link = folder.filePath(QStringLiteral("old-link"));
    ASSERT_TRUE(QFile::link(target, young_link));
    ASSERT_TRUE(QFile::link(target, old_link));
    age_link(old_link, STALE_SECONDS + 100);

    // A copy of a killed run goes whatever its age; one that a running instance holds stays.
    const QString killed = folder.filePath(QStringLiteral("clip.4242.123456789.mp4"));
    touch(killed, 60);
    const QString held = new_path(QStringLiteral("/v/held.mp4"));
    touch(held, STALE_SECONDS + 100);

    clean_stale();
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(held));
    discard(held);
    EXPECT_FALSE(QFileInfo::exists(old_file));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo(old_dir).isDir());
    EXPECT_TRUE(QFileInfo::exists(QDir(old_dir).filePath(QStringLiteral("inner.mp4"))));
    EXPECT_TRUE(QFileInfo(young_link).isSymLink());
    EXPECT_FALSE(QFileInfo(old_link).isSymLink() || QFileInfo::exists(old_link));
    EXPECT_TRUE(QFileInfo::exists(target));
}

// Earlier versions kept the copies in a hidden folder inside each output folder, or in the
// temporary folder: at start the copies no running instance holds go from every such folder of
// the output folders named, whatever their age, and each folder goes once it is left empty. A
// hidden folder that is a link, and any output folder not named, are left alone.
TEST(PreviewWorkFolder, CleanStaleEmptiesTheFoldersEarlierVersionsKeptCopiesIn)
{
    CacheRedirect cache;
    TempRedirect tmp;
    QTemporaryDir root;
    const auto out = [&](const char* name) { return root.filePath(QString::fromLatin1(name)); };
    const QString used = out("used"), busy = out("busy"), linked = out("linked"), unnamed = out("unnamed");
    for (const QString& folder : {used, busy, unnamed}) ASSERT_TRUE(QDir().mkpath(detail::legacy_dir(folder)));
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QDir().mkpath(tmp.work()));
    EXPECT_EQ(detail::legacy_dir(), tmp.work());
    EXPECT_EQ(detail::legacy_dir(used), QDir(used).filePath(QStringLiteral(".veilmark-preview")));

    const auto copy_in = [](const QString& folder, const char* name) {
        return QDir(folder).filePath(QString::fromLatin1(name));
    };
    const QString used_a = copy_in(detail::legacy_dir(used), "walk.4242.1.mp4");
    const QString used_b = copy_in(detail::legacy_dir(used), "talk.4242.2.mp4");
    const QString busy_free = copy_in(detail::legacy_dir(busy), "walk.4243.1.mp4");
    const QString busy_held = copy_in(detail::legacy_dir(busy), "talk.4243.2.mp4");
    const QString in_temp = copy_in(tmp.work(), "walk.4244.1.mp4");
    const QString not_named = copy_in(detail::legacy_dir(unnamed), "walk.4245.1.mp4");
    for (const QString& path : {used_a, used_b, busy_free, busy_held, in_temp, not_named}) touch(path, 60);
    const int hold = platform::hold_file(busy_held);
    ASSERT_GE(hold, 0);
    QTemporaryDir elsewhere;
    const QString target = copy_in(elsewhere.path(), "kept.4246.1.mp4");
    touch(target, 60);
    ASSERT_TRUE(QFile::link(elsewhere.path(), detail::legacy_dir(linked)));

    clean_stale({used, busy, linked, out("gone"), QString(), used});
    platform::release_hold(hold);

    EXPECT_FALSE(QFileInfo::exists(detail::legacy_dir(used))) << "emptied, and gone";
    EXPECT_FALSE(QFileInfo::exists(tmp.work()));
    EXPECT_FALSE(QFileInfo::exists(busy_free));
    EXPECT_TRUE(QFileInfo::exists(busy_held)) << "a running instance holds it";
    EXPECT_TRUE(QFileInfo::exists(not_named));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(detail::legacy_dir(linked)).isSymLink());
}

// A session killed while it held its copies (kill -9, a crash) leaves them behind; the next
// start removes them, and the copies of a session still running stay.
TEST(PreviewWorkFolder, AKilledSessionsCopiesGoAtStartAndARunningOnesStay)
{
    CacheRedirect cache;
    test::PreviewSession killed({QStringLiteral("copy:/v/walk.mp4"), QStringLiteral("copy:/v/talk.mp4")});
    test::PreviewSession running({QStringLiteral("copy:/v/run.mp4")});
    ASSERT_EQ(killed.files().size(), 2);
    ASSERT_EQ(running.files().size(), 1);
    for (const QString& path : killed.files() + running.files())
        EXPECT_EQ(QFileInfo(path).absolutePath(), work_dir()) << path.toStdString();
    killed.kill();

    clean_stale();
    for (const QString& path : killed.files()) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(running.files()[0]));

    // Once it has ended, its copies are left over too.
    running.end();
    clean_stale();
    EXPECT_FALSE(QFileInfo::exists(running.files()[0]));
}

} // namespace
} // namespace veilmark
