/*
 * Checks the text a project is saved as, what load makes of it, and what is left on disk when a
 * save is refused or several writers meet. Most tests save a fixed analysis and review into the
 * fixture's temporary folder, then unzip the text or load the project to compare. A save writes a
 * ".part" file and moves it into place, and ReplaceStub swaps that move so that a test can refuse
 * it, throw from it or count the writers inside it. A stub stays in force until it is destroyed,
 * so tests that go on to save normally keep it in an inner block.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "core/safe_replace.h"
#include "project/project.h"
#include "project/project_format.h"
#include "project_fixture.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

namespace pd = project::detail;

// Puts another move in place of the real one while it lives.
struct ReplaceStub
{
    explicit ReplaceStub(pd::Replace r) { pd::set_replace(std::move(r)); }
    // An empty function brings the real move back. Stubs may hold references to a test's local
    // variables, so they must not stay installed after the test returns.
    ~ReplaceStub() { pd::set_replace({}); }
};

class ProjectSave : public ::testing::Test
{
protected:
    QString at(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // A source file of a known size in a folder whose name is not ASCII.
    QString source(const QString& name = "take.mp4", int bytes = 1234) const
    {
        QDir(dir.path()).mkpath(QString::fromUtf8("clips \u00e9"));
        const QString path = QDir(at(QString::fromUtf8("clips \u00e9"))).filePath(name);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(test::write_file(path, QByteArray(bytes, 'x')));
        return path;
    }

    // The decompressed text with the temporary folder and the save time made fixed.
    std::string normalised(const QString& project) const
    {
        QString text = QString::fromStdString(test::read_gzip(project));
        text.replace(QDir::toNativeSeparators(dir.path()), "@DIR@");
        // The pattern stops at the next quote, so just the value is replaced and the text after it
        // is still compared.
        text.replace(QRegularExpression("\"saved_at\":\"[^\"]*\""), "\"saved_at\":\"@SAVED_AT@\"");
        return text.toStdString();
    }

    QTemporaryDir dir;
};

// Pins the stored text byte for byte, so a change to key order, number form or escaping shows as a
// difference from the golden file. A project format change therefore needs that file changed with
// it.
TEST_F(ProjectSave, EveryRecordKindMatchesTheGoldenTextAndLoadsBackEqual)
{
    const QString src = source();
    const QString path = at("take.veilmark");
    AnalysisResult analysis = test::every_record();
    // Remembered in memory only: neither written nor read back.
    analysis.saved_fingerprint = "0123456789abcdef0123456789abcdef01234567";
    const ReviewState review = test::every_decision();
    log::Capture capture(log::Level::Info);
    EXPECT_EQ(project::save(path, src, analysis, review, "1.2.3"), path);
    EXPECT_NE(std::find(capture.messages("project").begin(), capture.messages("project").end(),
                        "INFO project: project saved: take.veilmark (1 file(s), 4 frames, 4 tracks)"),
              capture.messages("project").end());

    const std::string raw = test::read_gzip(path);
    // The cast matters where char is signed: a byte above 127 would be negative there and pass as
    // less than 128.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
    // The golden comparison blanks out the save time, so its form is checked here: date, T, time
    // to the second and offset from UTC. That is 10 + 1 + 8 + 6 = 25 characters, the length
    // expected of the loaded value below.
    EXPECT_TRUE(QRegularExpression("\"saved_at\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"")
                    .match(QString::fromStdString(raw))
                    .hasMatch());
    // A whole number keeps its ".0", and a very small one is written with a two-digit exponent.
    EXPECT_NE(raw.find("\"fps\":25.0,"), std::string::npos);
    EXPECT_NE(raw.find("\"presentation_times\":[1e-05,40.0,80.0,120.0]"), std::string::npos);
    EXPECT_NE(raw.find("clips \\u00e9"), std::string::npos);

    // Trimmed because the golden file may end in a line break, which the saved text does not have.
    const std::string golden =
        test::read_file(test::source_dir() + "/tests/project/golden_project.json").trimmed().toStdString();
    const std::string actual = normalised(path);
    EXPECT_EQ(actual, golden);

    const project::LoadedProject loaded = project::load(path);
    ASSERT_EQ(loaded.files.size(), 1u);
    const project::LoadedEntry& e = loaded.first();
    EXPECT_EQ(e.source_path, QDir::toNativeSeparators(src));
    EXPECT_EQ(e.source_name, "take.mp4");
    EXPECT_EQ(e.source_size, 1234);
    test::expect_same_analysis(e.analysis, analysis);
    EXPECT_FALSE(e.analysis.saved_fingerprint);
    EXPECT_EQ(raw.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e.review, review);
    EXPECT_EQ(loaded.app_version, "1.2.3");
    EXPECT_EQ(loaded.note, "");
    EXPECT_TRUE(loaded.saved_at && loaded.saved_at->size() == 25);

    // What is read back is written again to the same text.
    const QString again = at("again.veilmark");
    project::save(again, src, e.analysis, e.review, "1.2.3");
    EXPECT_EQ(normalised(again), actual);
}

// A 30 fps file's scan reads each frame's time one frame late (the first two both 0); the project
// keeps each frame's own time, and a project of an earlier version, which kept the scan's list,
// is read as it was.
TEST_F(ProjectSave, EachFrameIsSavedWithItsOwnTime)
{
    const QString src = source();
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(std::vector<double>{0.0, 0.0, 33.5, 67.0});
    AnalysisResult a(30.0, 64, 48, 4, FrameTracks(4), {}, std::move(args));
    const QString path = at("thirty.veilmark");
    project::save(path, src, a, std::nullopt);
    const auto stored = json_text::parse(test::read_gzip(path)).at("analysis");
    // The scan's list moves up by one place: its first 0.0 goes and each frame takes the next
    // reading. The last frame has no next reading, so the step before it is repeated: 67.0 + 33.5
    // = 100.5, where a step taken from 30 fps would give about 100.33.
    EXPECT_EQ(json_text::dump(stored.at("presentation_times")), "[0.0,33.5,67.0,100.5]");
    EXPECT_FALSE(stored.contains("frame_times"));
    const project::LoadedProject loaded = project::load(path);
    ASSERT_TRUE(loaded.first().analysis.frame_times);
    // Loading turns the shift round: 0.0 goes back in front and the added 100.5 is dropped.
    EXPECT_EQ(*loaded.first().analysis.frame_times, *a.frame_times) << "the seek's list, as it was measured";

    QString older = QString::fromStdString(test::read_gzip(path));
    // The text looked for must be exactly what was stored, because replace changes nothing when it
    // finds no match. The list put in is the unshifted one, so load must tell the two forms apart
    // by their key.
    older.replace("\"presentation_times\":[0.0,33.5,67.0,100.5]", "\"frame_times\":[0.0,0.0,33.5,67.0]");
    test::write_gzip(at("older.veilmark"), older.toStdString());
    const project::LoadedProject old = project::load(at("older.veilmark"));
    ASSERT_TRUE(old.first().analysis.frame_times);
    EXPECT_EQ(*old.first().analysis.frame_times, *a.frame_times);
}

// The identity of the analysed file goes last into its analysis block, so the blocks of projects
// saved before it are unchanged (the golden text above has none), and it comes back as it was.
TEST_F(ProjectSave, TheAnalysedFilesIdentityIsSavedWithItsAnalysisAndReadBack)
{
    const QString src = source();
    AnalysisResult analysis = test::every_record();
    analysis.source_identity = media::source_identity::of(src);
    // Fatal, because the identity is dereferenced below to build the expected text.
    ASSERT_TRUE(analysis.source_identity);
    const QString path = at("take.veilmark");
    project::save(path, src, analysis, test::every_decision());

    const std::string raw = test::read_gzip(path);
    // The first closing brace ends the identity and the second ends the analysis, so a key added
    // after the identity would break the match.
    const std::string block = "\"source_identity\":{\"size\":1234,\"mtime_ns\":" +
                              std::to_string(analysis.source_identity->stamp.mtime_ns) + ",\"sha256\":\"" +
                              analysis.source_identity->digest.toStdString() + "\"}},\"review\":";
    EXPECT_NE(raw.find("]}]," + block), std::string::npos) << "after the joins, last in the analysis: " << raw;
    EXPECT_EQ(project::load(path).first().analysis.source_identity, analysis.source_identity);
}

// Work on a file whose faces were never searched for reopens as such, so that its export still
// asks before the file goes out with nothing covered; other work is written as before.
TEST_F(ProjectSave, AnAnalysisWithoutASearchForFacesReopensAsOne)
{
    const QString src = source();
    for (const bool skipped : {true, false}) {
        AnalysisResult analysis = test::every_record();
        analysis.detection_skipped = skipped;
        const QString path = at(skipped ? "drawn.veilmark" : "searched.veilmark");
        project::save(path, src, analysis, test::every_decision());
        // The key is written just for a skipped search. Its absence reads back as false, so
        // projects without it need no special case.
        EXPECT_EQ(test::read_gzip(path).find("detection_skipped") != std::string::npos, skipped);
        EXPECT_EQ(project::load(path).first().analysis.detection_skipped, skipped);
    }
}

// One plain file gives format 1, one that starts at frame 12 gives 2, and two files give 3 even
// though one of them starts late. The shape follows the number of files, not the function called.
TEST_F(ProjectSave, FormatNumberAndShapeFollowTheFilesSaved)
{
    const QString src = source();
    AnalysisResult a = test::every_record();
    AnalysisResult trimmed = test::every_record();
    trimmed.start_frame = 12;
    const auto top = [](const QString& path) { return json_text::parse(test::read_gzip(path)); };

    project::save(at("one.veilmark"), src, a, std::nullopt);
    EXPECT_EQ(top(at("one.veilmark")).at("veilmark_project"), 1);
    project::save(at("two.veilmark"), src, trimmed, std::nullopt);
    EXPECT_EQ(top(at("two.veilmark")).at("veilmark_project"), 2);

    // A list of one is written like a plain save, with its analysis at the top level and no
    // "files" key.
    project::save_many(at("list.veilmark"), {{src, &trimmed, std::nullopt}});
    const auto single = top(at("list.veilmark"));
    EXPECT_EQ(single.at("veilmark_project"), 2);
    EXPECT_FALSE(single.contains("files"));
    EXPECT_TRUE(single.contains("analysis"));
    EXPECT_EQ(single.at("app_version"), "");
    EXPECT_EQ(single.at("note"), "");

    log::Capture capture(log::Level::Info);
    const QString other = source("other.mov", 10);
    project::save_many(at("many.veilmark"), {{src, &a, test::every_decision()}, {other, &trimmed, std::nullopt}});
    const auto many = top(at("many.veilmark"));
    EXPECT_EQ(many.at("veilmark_project"), 3);
    std::vector<std::string> keys;
    // Walks the keys in the order they are stored, so the comparison covers their order as well as
    // their names.
    for (auto it = many.begin(); it != many.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"veilmark_project", "app_version", "saved_at", "note", "files"}));
    ASSERT_EQ(many.at("files").size(), 2u);
    EXPECT_EQ(many.at("files")[1].at("source").at("name"), "other.mov");
    // The counts are not added up over the files: both analyses have 4 frames and 4 tracks, and
    // the message still says 4 of each.
    EXPECT_EQ(capture.messages("project").back(),
              "INFO project: project saved: many.veilmark (2 file(s), 4 frames, 4 tracks)");
    const auto loaded = project::load(at("many.veilmark"));
    ASSERT_EQ(loaded.files.size(), 2u);
    EXPECT_EQ(loaded.files[1].analysis.start_frame, 12);
    EXPECT_EQ(loaded.files[0].review, test::every_decision());

    // An empty list is refused before anything reaches the disk, so neither the project nor its
    // ".part" appears.
    EXPECT_THROW(project::save_many(at("none.veilmark"), {}), std::out_of_range);
    EXPECT_FALSE(QFileInfo::exists(at("none.veilmark")));
    EXPECT_FALSE(QFileInfo::exists(at("none.veilmark.part")));
}

TEST_F(ProjectSave, RefusedMoveKeepsTheEarlierFileAndLeavesNoPart)
{
    const QString src = source();
    const QString path = at("take.veilmark");
    const AnalysisResult a = test::every_record();
    project::save(path, src, a, std::nullopt);
    const QByteArray before = test::read_file(path);

    {
        // Returning false stands for a target that stays locked. By then the ".part" has been
        // written, so the save has to remove it as well as report the error.
        ReplaceStub refuse([](const QString&, const QString&) { return false; });
        try {
            project::save(path, src, a, test::every_decision());
            ADD_FAILURE() << "no error";
        } catch (const project::SaveError& e) {
            EXPECT_EQ(e.message(), "Could not write over take.veilmark: another program is holding it open. If the "
                                   "folder is synced (Synology Drive, OneDrive, Dropbox), try again in a moment or "
                                   "save somewhere local.");
        }
    }
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));

    {
        // A move may also fail by throwing, and callers must still see a SaveError. The return
        // type is spelled out because a body that just throws would be deduced as void.
        ReplaceStub fail([](const QString& from, const QString& to) -> bool {
            throw std::filesystem::filesystem_error("rename", from.toStdString(), to.toStdString(),
                                                    std::make_error_code(std::errc::io_error));
        });
        EXPECT_THROW(project::save(path, src, a, test::every_decision()), project::SaveError);
    }
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));

    // Saving does not create a missing folder: the call fails and the folder still does not exist
    // afterwards.
    EXPECT_THROW(project::save(at("missing/take.veilmark"), src, a, std::nullopt), project::SaveError);
    EXPECT_TRUE(QDir(at("missing")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(at("missing")));

    // A ".part" left by a crash is written over and moved into place.
    ASSERT_TRUE(test::write_file(path + ".part", "left over"));
    project::save(path, src, a, test::every_decision());
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));
    EXPECT_EQ(project::load(path).first().review, test::every_decision());
}

TEST_F(ProjectSave, SnapshotKeepsWhatWasAskedForWhileTheReviewGoesOnEditing)
{
    const QString src = source();
    const QString path = at("take.veilmark");
    AnalysisResult live = test::every_record();
    ReviewState state = test::every_decision();
    // Taken before the edits below, so it holds the original box and blur strength.
    const project::SaveSnapshot older = project::SaveSnapshot::take(path, {{src, &live, state}});
    live.frames[0][0].box = {0, 0, 1, 1};
    state.blur_strength = 99;
    const project::SaveSnapshot newer = project::SaveSnapshot::take(path, {{src, &live, state}});
    // Emptied after the second snapshot was taken. If that snapshot shared the live frames, frame
    // 0 would be saved with no box to compare.
    live.frames[0].clear();

    // Written from another thread, as a background save would be. The join makes sure the file is
    // finished before it is loaded.
    std::thread worker([&] { newer.write(); });
    worker.join();
    auto loaded = project::load(path);
    EXPECT_EQ(loaded.first().analysis.frames[0][0].box, (Box{0, 0, 1, 1}));
    EXPECT_EQ(loaded.first().review.blur_strength, 99);

    // The older snapshot, written late, does not go over the newer save.
    log::Capture capture(log::Level::Info);
    const QByteArray before = test::read_file(path);
    // The order in which snapshots are taken decides, not the order in which they are written. The
    // late write changes nothing, yet returns the path as usual and logs one message.
    EXPECT_EQ(older.write(), path);
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(capture.messages("project").size(), 1u);
}

TEST_F(ProjectSave, WritersOfOneFileNeverOverlap)
{
    const QString src = source();
    const QString path = at("take.veilmark");
    const AnalysisResult a = test::every_record();
    project::save(path, src, a, std::nullopt);

    // Atomic because the stub runs on whichever thread is saving.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Counts the writers inside the move: a second one entering before the first leaves takes the
    // count to 2 and is noted. The 2 ms pause widens that window, and the real move is then made
    // so that the file stays usable.
    ReplaceStub watch([&](const QString& from, const QString& to) {
        if (++inside > 1) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool ok = replace_with_retry(from, to);
        --inside;
        return ok;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                // One thread relocates three times while the other three save nine times between
                // them. A relocation rewrites the same project, so it has to take turns with the
                // saves. The new path is the old one, which leaves the source valid throughout.
                if (t == 0) project::relocate_many(path, {{QDir::toNativeSeparators(src), src}});
                else project::save(path, src, a, test::every_decision());
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));
    // The project began without a review. A relocation that read it before a save and moved its
    // copy in afterwards would bring that state back, so reading and writing must form one step.
    EXPECT_EQ(project::load(path).first().review, test::every_decision());
}

TEST(ProjectNames, DefaultNamesReplaceTheLastExtension)
{
    // Backslashes and a drive count as path parts here whatever the platform, and just the last
    // extension goes, so ".final" stays.
    EXPECT_EQ(project::default_name("D:\\clips\\interview.final.mp4"), "interview.final.veilmark");
    EXPECT_EQ(project::default_name("/a/b/take"), "take.veilmark");
    // Leading dots belong to the name and do not start an extension, so nothing is cut and the new
    // extension is added at the end.
    EXPECT_EQ(project::default_name(".mp4"), ".mp4.veilmark");
    EXPECT_EQ(project::default_name("..mp4"), "..mp4.veilmark");
    // A drive without a slash after it is dropped too: "C:a.b.MOV" gives "a.b.MOV", then "a.b".
    EXPECT_EQ(project::default_name("C:a.b.MOV"), "a.b.veilmark");
    EXPECT_EQ(project::default_many_name(), "Veilmark project.veilmark");
}

} // namespace
} // namespace veilmark
