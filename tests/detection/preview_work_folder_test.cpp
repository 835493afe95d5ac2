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

#include "detection/preview_writer.h"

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
    QString work() const { return QDir(dir_.path()).filePath(QStringLiteral(".veilmark-preview-%1").arg(::geteuid())); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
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

TEST(PreviewWorkFolder, WorkDirInOutputFolderOrUsersOwnTemporaryFolder)
{
    TempRedirect tmp;
    for (const std::optional<QString>& none :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("/no/such"))})
        EXPECT_EQ(work_dir(none), tmp.work());
    QTemporaryDir out;
    EXPECT_EQ(work_dir(out.path()), QDir(out.path()).filePath(QStringLiteral(".veilmark-preview")));
    EXPECT_FALSE(QFileInfo::exists(work_dir(out.path())));
}

TEST(PreviewWorkFolder, NamesFollowTheSource)
{
    QTemporaryDir out;
    const QString folder = work_dir(out.path());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString holiday = QFileInfo(new_path(QStringLiteral("/videos/Holiday.MTS"), out.path())).fileName();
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
        const QString copy = QFileInfo(new_path(QStringLiteral("/v/") + odd + QStringLiteral(".mp4"), out.path())).fileName();
        EXPECT_TRUE(copy.startsWith(odd + QLatin1Char('.') + pid + QLatin1Char('.'))) << copy.toStdString();
        EXPECT_EQ(copy.count(QLatin1Char('.')), 3) << copy.toStdString();
        discard(QDir(folder).filePath(copy));
    }

    const QString a = new_path(QStringLiteral("/v/same.mp4"), out.path());
    const QString b = new_path(QStringLiteral("/v/same.mp4"), out.path());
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

TEST(PreviewWorkFolder, TemporaryWorkFolderIsPrivate)
{
    TempRedirect tmp;
    const QString path = new_path(QStringLiteral("/v/clip.mp4"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), tmp.work());
    struct stat st{};
    ASSERT_EQ(::lstat(QFile::encodeName(tmp.work()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    discard(path);

    // A folder of ours left open to others is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.work()).constData(), 0777), 0);
    EXPECT_TRUE(has_room(work_dir(), 10, 320, 240, 25));
    ASSERT_EQ(::lstat(QFile::encodeName(tmp.work()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PreviewWorkFolder, TemporaryWorkFolderThatIsALinkIsNotUsed)
{
    TempRedirect tmp;
    QTemporaryDir elsewhere;
    const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("precious.mp4"));
    touch(victim, 2 * STALE_SECONDS);
    ASSERT_TRUE(QFile::link(elsewhere.path(), tmp.work()));

    EXPECT_THROW(new_path(QStringLiteral("/v/clip.mp4")), PreviewFileError);
    EXPECT_FALSE(has_room(work_dir(), 10, 320, 240, 25));
    EXPECT_EQ(start_writer(QStringLiteral("/v/clip.mp4"), {320, 240, 25.0, 10}), nullptr);
    clean_stale();
    EXPECT_TRUE(QFileInfo::exists(victim)) << "clean-up followed the link";
}

TEST(PreviewWorkFolder, TemporaryWorkFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs the super-user here";
    TempRedirect tmp;
    ASSERT_TRUE(QDir().mkdir(tmp.work()));
    const QString theirs = QDir(tmp.work()).filePath(QStringLiteral("theirs.mp4"));
    touch(theirs, 2 * STALE_SECONDS);
    ASSERT_EQ(::chown(QFile::encodeName(tmp.work()).constData(), 65534, 65534), 0);
    EXPECT_THROW(new_path(QStringLiteral("/v/clip.mp4")), PreviewFileError);
    EXPECT_FALSE(has_room(work_dir(), 10, 320, 240, 25));
    clean_stale();
    EXPECT_TRUE(QFileInfo::exists(theirs));
}

TEST(PreviewWorkFolder, Discard)
{
    discard(std::nullopt);
    discard(QString());
    QTemporaryDir out;
    const QString gone = new_path(QStringLiteral("/v/a.mp4"), out.path());
    EXPECT_TRUE(QFileInfo::exists(gone)) << "made, to be held";
    discard(gone); // never written
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(detail::session_files().contains(gone));

    const QString kept = new_path(QStringLiteral("/v/b.mp4"), out.path());
    touch(kept, 0);
    discard(kept);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(detail::session_files().contains(kept));
}

TEST(PreviewWorkFolder, CleanSession)
{
    clean_session(1, 0); // start from an empty list
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(clean_session().isEmpty());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.15);

    QTemporaryDir out;
    const QString written = new_path(QStringLiteral("/v/a.mp4"), out.path());
    touch(written, 0);
    const QString never = new_path(QStringLiteral("/v/b.mp4"), out.path());
    // A path that cannot be deleted as a file, whatever the platform's locking.
    const QString stuck = new_path(QStringLiteral("/v/c.mp4"), out.path());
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
    EXPECT_TRUE(QFileInfo(work_dir(out.path())).isDir()) << "a work folder that still holds anything stays";

    // An output folder's work folder left empty goes with the copies; one that holds another
    // instance's copy stays.
    QTemporaryDir emptied;
    QTemporaryDir shared;
    new_path(QStringLiteral("/v/d.mp4"), emptied.path());
    new_path(QStringLiteral("/v/e.mp4"), shared.path());
    touch(QDir(work_dir(shared.path())).filePath(QStringLiteral("e.4242.1.mp4")), 0);
    EXPECT_TRUE(clean_session(1, 0).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work_dir(emptied.path())));
    EXPECT_TRUE(QFileInfo(work_dir(shared.path())).isDir());
}

TEST(PreviewWorkFolder, CleanStale)
{
    QTemporaryDir out;
    clean_stale(out.path()); // no work folder yet: nothing happens
    const QDir folder(work_dir(out.path()));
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
    const QString held = new_path(QStringLiteral("/v/held.mp4"), out.path());
    touch(held, STALE_SECONDS + 100);

    clean_stale(out.path());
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

    // An output folder whose work folder is a link is left alone.
    QTemporaryDir linked;
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir(linked.path()).filePath(QStringLiteral(".veilmark-preview"))));
    clean_stale(linked.path());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_THROW(new_path(QStringLiteral("/v/x.mp4"), linked.path()), PreviewFileError);
}

} // namespace
} // namespace veilmark
