/*
 * Writes small gzipped project files into a temporary folder, loads them and checks either the
 * loaded values or the sentence the user would see. Most texts come from analysis() and
 * one_file(), are stored by gz() and go through message(), which turns a refusal into text to
 * compare. The failures fall into groups with their own wording: not a project, damaged,
 * unreadable, or from a newer version. Other tests bound time and memory on crafted input and fix
 * the defaults for missing or odd values.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>

#include "core/log.h"
#include "project/project.h"
#include "project_fixture.h"
#include "support/memory_peak.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

// The analysis block of a small valid file, with extra keys put in front.
std::string analysis(const std::string& extra = {}, const std::string& frames = "[[],[]]")
{
    // The extra text must end with a comma. Since the last of two equal keys wins, the width,
    // height and frames written here override any in the extra text; a test of a bad width has to
    // build its own block.
    return "{" + extra + "\"width\":64,\"height\":48,\"frames\":" + frames + "}";
}

std::string one_file(const std::string& analysis_block, const std::string& rest = {})
{
    // The old layout with a single analysis at the top level; format 3 has a \"files\" list
    // instead. The rest must start with a comma.
    return "{\"veilmark_project\":1,\"analysis\":" + analysis_block + rest + "}";
}

// Gives each test its own temporary folder and the helpers to fill it and load from it.
class ProjectLoad : public ::testing::Test
{
protected:
    QString at(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Stores the text gzipped and returns its path. Calls without a name share one file, so a path
    // has to be loaded before the next such call replaces its content.
    QString gz(const std::string& text, const QString& name = "p.veilmark") const
    {
        const QString path = at(name);
        test::write_gzip(path, text);
        return path;
    }

    // The sentence load() ends with, or "(loaded)".
    static QString message(const QString& path)
    {
        // Only ProjectError is turned into text. Another exception escapes and fails the test, so
        // these checks also show that bad files end in an error meant for the user.
        try {
            project::load(path);
        } catch (const project::ProjectError& e) {
            return e.message();
        }
        return "(loaded)";
    }

    // Deleted with the fixture, along with the files in it.
    QTemporaryDir dir;
};

TEST_F(ProjectLoad, DamagedAndForeignFilesEndInOneSentence)
{
    const QString not_project = "This file isn't a Veilmark project.";
    const QString not_json = "This file isn't a Veilmark project (it isn't valid JSON).";
    const QString no_files = "This project file is damaged (no files in it).";
    // Wraps a detail the way load() wraps the text of a Damage.
    const auto damaged = [](const QString& inner) { return "This project file is damaged (" + inner + ")."; };
    const std::string valid = one_file(analysis());

    struct Case { std::string text; QString sentence; };
    // The order of the checks shows in the answers. A text starting with \"[\" is no project even
    // when it is cut off or nested too deep, while a cut-off object is invalid JSON. The format
    // number must be an integer, so true, 3.0 and \"3\" do not count, and a number above 3 asks
    // for an update. In the newer layout one bad entry in \"files\" refuses the whole project.
    // Fewer frames than the stated count are damage: 10 of 12.
    const std::vector<Case> cases = {
        {"", not_json},
        {"hello", not_json},
        {"{\"veilmark_project\":1,", not_json},
        {"{\"veilmark_project\":1,\"note\":\"\xff\"}", not_json},
        // A top level that is no object is refused before anything in it is read.
        {std::string(3000, '[') + std::string(3000, ']'), not_project},
        {"  \n[1,", not_project},
        {"[1,2]", not_project},
        {"\"a\"", not_project},
        {"12", not_project},
        {"{\"analysis\":" + analysis() + "}", not_project},
        {"{\"veilmark_project\":true,\"analysis\":" + analysis() + "}", not_project},
        {"{\"veilmark_project\":3.0,\"analysis\":" + analysis() + "}", not_project},
        {"{\"veilmark_project\":\"3\",\"analysis\":" + analysis() + "}", not_project},
        {"{\"veilmark_project\":null,\"analysis\":" + analysis() + "}", not_project},
        {"{\"veilmark_project\":4,\"analysis\":" + analysis() + "}",
         "This project was saved by a newer version of Veilmark (format 4, this one reads 3). Update to open it."},
        {"{\"veilmark_project\":3,\"files\":[]}", no_files},
        {"{\"veilmark_project\":3,\"files\":{}}", no_files},
        {"{\"veilmark_project\":3,\"files\":\"x\"}", no_files},
        {"{\"veilmark_project\":3,\"files\":[5]}", "This project file is damaged (a file entry is not readable)."},
        {one_file("[1]"), "This project file is damaged (no analysis in it)."},
        {"{\"veilmark_project\":1}", damaged("'width'")},
        {"{\"veilmark_project\":3,\"files\":[{\"analysis\":" + analysis() + "},{\"analysis\":{\"height\":4}}]}",
         damaged("'width'")},
        {one_file("{\"width\":64,\"frames\":[]}"), damaged("'height'")},
        {one_file(analysis("\"frame_count\":-1,")), damaged("the video size is not readable")},
        {one_file("{\"width\":0,\"height\":48}"), damaged("the video size is not readable")},
        {one_file("{\"width\":64,\"height\":-5}"), damaged("the video size is not readable")},
        {one_file(analysis("\"frame_count\":12,", "[[],[],[],[],[],[],[],[],[],[]]")), damaged("10 frames of 12")},
        {one_file(analysis({}, "[[[1,2,3,4]]]")), damaged("a box does not have four sides")},
        {one_file(analysis({}, "null")), damaged("'frames' is not a list")},
        // Box sides and frame numbers so large that arithmetic on two of them would overflow.
        {one_file(analysis({}, "[[[1,0,0,2147483647,5]]]")), damaged("a box side is out of range")},
        {one_file(analysis("\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[[0,[-2147483648,0,50,50]]]}],")),
         damaged("a box side is out of range")},
        {one_file(analysis("\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[[0,[0,0,5,5]],[2147483647,[0,0,5,5]]]}],")),
         damaged("a frame number is out of range")},
        {one_file(analysis("\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[[0,[0,0,5,5]]],\"removed_at\":-1073741824}],")),
         damaged("the end of a hand-drawn box is out of range")},
        {one_file(analysis("\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[[0,[0,0,5,5]]],\"tracked\":{\"1073741824\":[0,0,5,5]}}],")),
         damaged("a frame number is out of range")},
        {one_file(analysis("\"start_frame\":2147483647,")), damaged("the start frame is out of range")},
        {one_file(analysis("\"track_ids\":null,")), damaged("'track_ids' is not a list")},
        {one_file(analysis("\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[]}],")),
         "This project has a hand-drawn box with no position."},
        {one_file(analysis(), ",\"review\":[1]"), damaged("the review is not a set of decisions")},
        {one_file(analysis(), ",\"review\":{\"tracks\":{\"1\":{\"enabled\":\"yes\"}}}"),
         damaged("a face's on/off setting is not readable")},
        {one_file(analysis("\"joins\":[{\"keep\":1}],")), damaged("join record 0: missing \"other\"")},
    };
    // The text is cut in the failure output because some rows run to thousands of characters.
    for (const Case& c : cases) EXPECT_EQ(message(gz(c.text)), c.sentence) << c.text.substr(0, 120);

    // Sentences that carry the reader's own words about a value.
    for (const std::string& extra : {std::string("\"width\":\"abc\","), std::string("\"width\":Infinity,"),
                                     std::string("\"fps\":[1],"), std::string("\"start_frame\":\"x\",")}) {
        // Built without analysis(), whose own width would replace the bad one. Just the frame of
        // the sentence is compared, since the words inside depend on the conversion that failed.
        const QString got = message(gz("{\"veilmark_project\":1,\"analysis\":{" + extra + "\"height\":4}}"));
        EXPECT_TRUE(got.startsWith("This project file is damaged (") && got.endsWith(").")) << got.toStdString();
    }
    // The accepted side of the limits: 1073741823, which is 2^30 - 1, passes as a start frame and
    // as a box side of either sign, while one more is refused above. Format numbers of 0 and below
    // load too, and a null \"files\" falls back to the analysis at the top level.
    for (const std::string& ok : {one_file(analysis()), "{\"veilmark_project\":0,\"analysis\":" + analysis() + "}",
                                  one_file(analysis("\"start_frame\":1073741823,", "[[[1,-1073741823,0,1073741823,5]],[]]")),
                                  "{\"veilmark_project\":-1,\"files\":null,\"analysis\":" + analysis() + "}"})
        EXPECT_EQ(message(gz(ok)), "(loaded)") << ok;
    ASSERT_EQ(message(gz(valid)), "(loaded)");
}

TEST_F(ProjectLoad, FilesThatCannotBeReadNameTheCause)
{
    const std::string valid = one_file(analysis());
    // The same valid text without compression, so the missing gzip header is the one thing wrong
    // with it.
    const QString plain = at("plain.veilmark");
    ASSERT_TRUE(test::write_file(plain, QByteArray::fromStdString(valid)));
    const QString good = gz(valid, "good.veilmark");
    const QByteArray packed = test::read_file(good);
    const QString cut = at("cut.veilmark");
    // Half a file has a good header but no end of stream.
    ASSERT_TRUE(test::write_file(cut, packed.left(packed.size() / 2)));
    QByteArray bad_sum = packed;
    // A gzip file ends with a four-byte checksum and a four-byte length, so the sixth byte from
    // the end belongs to the checksum. The content still unpacks in full, and only the comparison
    // at the end can notice.
    bad_sum[bad_sum.size() - 6] = char(bad_sum[bad_sum.size() - 6] ^ 0x55);
    const QString checksum = at("checksum.veilmark");
    ASSERT_TRUE(test::write_file(checksum, bad_sum));
    // A folder with a project's name exists but cannot be read as a file.
    QDir(dir.path()).mkdir("folder.veilmark");

    for (const QString& path : {plain, cut, checksum, at("missing.veilmark"), at("folder.veilmark")}) {
        const QString got = message(path);
        // The fixed words take 38 characters, so a size above 40 means that a cause stands between
        // the brackets.
        EXPECT_TRUE(got.startsWith("This project file couldn't be read (") && got.endsWith(").") && got.size() > 40)
            << path.toStdString() << ": " << got.toStdString();
    }

    // The decompressed text is bounded; beyond the bound the file counts as unreadable.
    const QString big = gz("{\"veilmark_project\":1,\"analysis\":" + analysis() + ",\"note\":\"" + std::string(200000, 'a') + "\"}",
                          "big.veilmark");
    try {
        // A smaller limit is passed in so that the bound can be reached without a text of a
        // gigabyte.
        project::detail::load(big, 100000);
        ADD_FAILURE() << "loaded";
    } catch (const project::ProjectError& e) {
        EXPECT_EQ(e.message(), "This project file couldn't be read (the content is larger than 100000 bytes).");
    }
    // The same file loads under a higher limit, so the size alone was the reason for the refusal.
    EXPECT_EQ(project::detail::load(big, 300000).note->size(), 200000);
    EXPECT_EQ(project::MAX_TEXT_BYTES, std::size_t(1) << 30);

    // So are the values built while reading: the reader stops at its bound.
    const QString many = gz(one_file(analysis(), ",\"note\":[0,0,0,0,0,0,0,0,0,0]"), "many.veilmark");
    try {
        // The limit is 12 values, and the text holds 19: eight up to the end of the analysis, the
        // note's list and its ten zeros. Its size is far below the byte limit, so only the count
        // can stop it.
        project::detail::load(many, 100000, 12);
        ADD_FAILURE() << "loaded";
    } catch (const project::ProjectError& e) {
        EXPECT_EQ(e.message(), "This project file couldn't be read (it holds more values than any project).");
    }
    // With the usual limits the file opens, although its note is a list and not text.
    EXPECT_EQ(message(many), "(loaded)");
}

TEST_F(ProjectLoad, AHugeListIsRefusedAtOnceAndInLittleMemory)
{
    // 256 MiB of "[0,0,0,...]" in 256 gzip members of one MiB each: about 250 KB on disk.
    const std::string zeros = [] {
        std::string z;
        // Two characters repeated 2^19 times make exactly one MiB.
        for (int i = 0; i < (1 << 19); ++i) z += "0,";
        return z;
    }();
    const auto member = [&](const std::string& text) {
        // The scratch file is overwritten by each call and read back at once, so only the returned
        // bytes matter.
        test::write_gzip(at("member.gz"), text);
        return test::read_file(at("member.gz"));
    };
    const QByteArray head = member("[" + zeros);
    const QByteArray body = member(zeros);
    const QByteArray tail = member("0]");
    const QString crafted = at("crafted.veilmark");
    {
        QFile f(crafted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        // Gzip members placed one after another unpack as one continuous text, so a single
        // compressed piece can be repeated without building the whole list.
        for (int i = 0; i < 255; ++i) f.write(body);
        f.write(tail);
    }
    // Makes sure the input is small on disk, so that a limit on the file's size could not be what
    // refuses it.
    ASSERT_LT(QFileInfo(crafted).size(), 1000000);

    // Started after the file is built, so the strings made for it do not count as growth.
    const test::MemoryPeak memory;
    const auto start = std::chrono::steady_clock::now();
    // The list at the top level already settles the answer, so none of its values need to be
    // built.
    EXPECT_EQ(message(crafted), "This file isn't a Veilmark project.");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0);
    // 200 MiB is less than the 256 MiB of unpacked text, so holding all of it would fail the
    // check. Not every system can measure the peak.
    if (memory.available()) { EXPECT_LT(memory.growth(), 200LL << 20); }
}

TEST_F(ProjectLoad, GzipIsReadPieceByPiece)
{
    // A large file that is no project is refused at its first bytes, not read whole.
    const QString video = at("video.mp4");
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the bytes start with zeros, which would end a C string. The
        // literal is split since the \"f\" after \\x20 would otherwise be read as another hex
        // digit.
        f.write("\0\0\0\x20" "ftypisom", 12);
        // Extends the file to 64 GiB without writing data; on file systems with sparse files it
        // takes almost no space. Reading it whole would run out of memory or time.
        ASSERT_TRUE(f.resize(qint64(64) << 30));
    }
    EXPECT_EQ(message(video), "This project file couldn't be read (not a gzip file (no gzip header)).");

    // Members larger than a read, one after another with zero bytes between and after.
    std::string noise;
    std::uint32_t x = 7;
    for (int i = 0; i < 300000; ++i) {
        // A fixed generator gives the same letters on every run. They have little repetition, so
        // the compressed members stay large.
        x = x * 1664525u + 1013904223u;
        noise += char('a' + (x >> 24) % 26);
    }
    const std::string text = one_file(analysis(), ",\"note\":\"" + noise + "\"");
    // The cut falls inside the note, so neither member is valid JSON alone and the text must be
    // joined before it is parsed.
    const QString one = gz(text.substr(0, 150000), "one.gz");
    const QString two = gz(text.substr(150000), "two.gz");
    // Zero bytes after a member are padding, not the start of another one. There are more of them
    // than fit into 64 KiB, so they also cross the edge of a read.
    const QByteArray joined = test::read_file(one) + QByteArray(100000, '\0') + test::read_file(two) + QByteArray(70000, '\0');
    // Guards the setup: if the first member compressed below 64 KiB, the test would no longer
    // cover one that spans several reads.
    ASSERT_GT(test::read_file(one).size(), 65536);
    ASSERT_TRUE(test::write_file(at("joined.veilmark"), joined));
    EXPECT_EQ(project::load(at("joined.veilmark")).note, QString::fromStdString(noise));
    // Ends halfway through the second member. The first one is complete, so the loader must not
    // stop there and take its text for the whole.
    ASSERT_TRUE(test::write_file(at("cut.veilmark"),
                                  joined.left(test::read_file(one).size() + 100000 + test::read_file(two).size() / 2)));
    EXPECT_EQ(message(at("cut.veilmark")),
              "This project file couldn't be read (the compressed file ended before the end of its stream).");
}

TEST_F(ProjectLoad, ManyFaceDecisionsLoadInLinearTime)
{
    std::string tracks;
    for (int i = 1; i <= 100000; ++i) tracks += "\"" + std::to_string(i) + "\":{\"enabled\":true},";
    // Reads as the number 7 although the key differs as text, so the JSON reader does not merge it
    // and the review has to.
    tracks += "\"007\":{\"enabled\":false}";
    const QString path = gz(one_file(analysis(), ",\"review\":{\"tracks\":{" + tracks + "}}"));
    const auto start = std::chrono::steady_clock::now();
    const auto p = project::load(path);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    const auto& decisions = p.first().review.tracks;
    // The repeated track replaces a decision and adds none. Searching the list for each of the
    // 100001 keys would be quadratic and miss the time limit.
    ASSERT_EQ(decisions.size(), 100000u);
    // "007" is track 7 again: the later decision in the first place.
    EXPECT_EQ(decisions[6].first, 7);
    EXPECT_FALSE(decisions[6].second.enabled);
}

TEST_F(ProjectLoad, ValuesReadByTheirRulesAndDefaults)
{
    const auto load = [&](const std::string& text) { return project::load(gz(text)); };
    const std::string ten = "[[],[],[],[],[],[],[],[],[],[]]";
    // A count that is missing or 0 is taken from the list of frames.
    EXPECT_EQ(load(one_file(analysis({}, ten))).first().analysis.frame_count, 10);
    EXPECT_EQ(load(one_file(analysis("\"frame_count\":0,", ten))).first().analysis.frame_count, 10);
    {
        const auto p = load(one_file(analysis("\"frame_count\":8,", ten)));
        // A stated count below the number of frames is kept, and the surplus frames stay in the
        // list; only too few are refused.
        EXPECT_EQ(p.first().analysis.frame_count, 8);
        EXPECT_EQ(p.first().analysis.frames.size(), 10u);
    }
    // There is no \"frames\" key here, which is allowed, unlike a null one. The real is cut to 640
    // and the text \"480\" is converted.
    EXPECT_EQ(load(one_file("{\"width\":640.9,\"height\":\"480\"}")).first().analysis.width, 640);
    EXPECT_EQ(load(one_file("{\"width\":640.9,\"height\":\"480\"}")).first().analysis.height, 480);
    {
        const auto p = load(one_file(analysis("\"frame_times\":{\"a\":1},\"start_frame\":50,\"fps\":25,")));
        // Frame times that are not a list are ignored. The start then follows from the frame
        // number and the rate, 50 / 25 = 2 seconds, and is not reported as stored.
        EXPECT_FALSE(p.first().analysis.frame_times);
        EXPECT_EQ(p.first().analysis.fps, 25.0);
        EXPECT_EQ(p.first().analysis.start_seconds(), 2.0);
        EXPECT_FALSE(p.first().analysis.stored_start_seconds());
    }
    {
        const auto p = load(one_file(analysis("\"frame_times\":[],\"start_seconds\":0,\"frame_times\":[1,NaN,Infinity],")));
        // The later of the two lists wins, and its NaN and infinity are kept. A stored start of 0
        // must stay distinct from no stored start.
        ASSERT_TRUE(p.first().analysis.frame_times);
        EXPECT_EQ(p.first().analysis.frame_times->size(), 3u);
        EXPECT_TRUE(std::isnan((*p.first().analysis.frame_times)[1]));
        EXPECT_EQ(p.first().analysis.stored_start_seconds(), 0.0);
    }
    // An empty list is kept as a list of no times, which is not the same as having none.
    EXPECT_EQ(load(one_file(analysis("\"frame_times\":[],"))).first().analysis.frame_times->size(), 0u);
    {
        // Two hand-drawn tracks with one id: the later one, in the first one's place.
        const auto p = load(one_file(analysis(
            "\"manual_tracks\":[{\"id\":-1,\"checkpoints\":[[0,[1,1,2,2]]]},{\"id\":-2,\"checkpoints\":[[0,[1,1,2,2]]]},"
            "{\"id\":-1,\"checkpoints\":[[1,[3,3,4,4]]]}],")));
        const auto& m = p.first().analysis.manual_tracks;
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m.begin()->id, -1);
        EXPECT_EQ(m.at(-1).checkpoints[0].frame, 1);
    }
    {
        const auto p = load(
            "{\"veilmark_project\":1,\"extra\":1,\"source\":\"text\",\"analysis\":" + analysis("\"unknown\":[],") + "}");
        // Unknown keys are skipped, and a source that is text instead of an object leaves all its
        // fields unset without refusing the file.
        EXPECT_FALSE(p.first().source_path || p.first().source_name || p.first().source_size);
        EXPECT_FALSE(p.saved_at || p.app_version || p.note);
        EXPECT_EQ(p.first().review, ReviewState{});
    }
    for (const char* size : {"12.5", "true", "\"12\""}) {
        // Each field of the source is judged alone: the bad path and size are dropped, while the
        // name is kept and cut to its last part.
        const auto p = load(one_file(analysis(), std::string(",\"source\":{\"path\":5,\"name\":\"C:\\\\clips\\\\a.mp4\",\"size\":") + size + "}"));
        EXPECT_FALSE(p.first().source_size) << size;
        EXPECT_FALSE(p.first().source_path);
        EXPECT_EQ(p.first().source_name, "a.mp4");
    }
    {
        // The analysis at the top level has no height and would be refused if it were read; with a
        // filled \"files\" list it is not.
        const auto p = load(
            "{\"veilmark_project\":3,\"saved_at\":\"2026-01-02T03:04:05+00:00\",\"app_version\":\"9\",\"note\":\"n\","
            "\"analysis\":{\"width\":1},\"files\":[{\"analysis\":" + analysis() + "},{\"analysis\":" +
            analysis("\"fps\":0,\"frame_count\":1,", "[[[1,0,0,5,5,0.7]]]") + "}]}");
        ASSERT_EQ(p.files.size(), 2u);
        // The row has six values, so the last one is the score.
        EXPECT_EQ(p.files[1].analysis.frames[0][0].score, 0.7);
        EXPECT_EQ(p.saved_at, "2026-01-02T03:04:05+00:00");
        EXPECT_EQ(p.app_version, "9");
        EXPECT_EQ(p.note, "n");
    }
}

// A source identity that is not whole is no identity: the file opens, and is checked by its size
// as a project saved before identities were kept.
TEST_F(ProjectLoad, ASourceIdentityIsReadOnlyWhenWhole)
{
    // A SHA-256 digest in hex has 64 digits, and only lower-case ones are accepted.
    const std::string digest(64, 'a');
    struct Case
    {
        const char* name;
        std::string block;
        bool read;
    };
    // A negative time is valid, since a file's time may lie before the epoch. Each refused row has
    // one thing wrong with it, so one bad field is enough to drop the whole identity.
    const Case cases[] = {
        {"whole", R"({"size":12,"mtime_ns":-5,"sha256":")" + digest + "\"}", true},
        {"absent", "", false},
        {"null", "null", false},
        {"text", "\"abc\"", false},
        {"size as text", R"({"size":"12","mtime_ns":1,"sha256":")" + digest + "\"}", false},
        {"no time", R"({"size":12,"sha256":")" + digest + "\"}", false},
        {"short digest", R"({"size":12,"mtime_ns":1,"sha256":"abc"})", false},
        {"capital digest", R"({"size":12,"mtime_ns":1,"sha256":")" + std::string(64, 'A') + "\"}", false},
    };
    for (const Case& c : cases) {
        // An empty block leaves the key out altogether, which is a different case from a null
        // value.
        const std::string extra = c.block.empty() ? std::string() : "\"source_identity\":" + c.block + ",";
        // Kept in a variable because the identity below is a reference into it. That load()
        // returns at all shows that a bad identity does not refuse the project.
        const project::LoadedProject loaded = project::load(gz(one_file(analysis(extra))));
        const std::optional<media::SourceIdentity>& identity = loaded.first().analysis.source_identity;
        EXPECT_EQ(identity.has_value(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(*identity, (media::SourceIdentity{{12, -5}, QString::fromStdString(digest)})) << c.name;
        }
    }
}

TEST_F(ProjectLoad, HandDrawnIdCounterMovesBelowEveryIdPresent)
{
    // Returns the counter after loading and the number of warnings, so a corrected counter can be
    // told from one that was right as stored.
    const auto counter = [&](const std::string& extra, const std::string& frames = "[[],[]]") {
        log::Capture capture(log::Level::Warning);
        const int n = project::load(gz(one_file(analysis(extra, frames)))).first().analysis.next_manual_id;
        return std::pair(n, capture.messages("project").size());
    };
    // The counter is the lowest id given out so far, so being equal to the lowest one present
    // needs no correction.
    EXPECT_EQ(counter("\"next_manual_id\":-2,\"track_ids\":[-2,-1,1],"), std::pair(-2, std::size_t(0)));
    EXPECT_EQ(counter("\"next_manual_id\":0,\"track_ids\":[-2,1],"), std::pair(-2, std::size_t(1)));
    EXPECT_EQ(counter("\"next_manual_id\":-1,\"manual_tracks\":[{\"id\":-4,\"checkpoints\":[[0,[1,1,2,2]]]}],"),
              std::pair(-4, std::size_t(1)));
    // The id -7 occurs only in a frame, neither in the list of ids nor among the hand-drawn
    // tracks, and must still be found. Otherwise a later box could be given the same id.
    EXPECT_EQ(counter("\"next_manual_id\":-1,", "[[[-7,1,1,2,2]],[]]"), std::pair(-7, std::size_t(1)));
    // Without any hand-drawn id a counter above 0 goes back to 0, so that the next id is below 0.
    EXPECT_EQ(counter("\"next_manual_id\":5,\"track_ids\":[1,2],"), std::pair(0, std::size_t(1)));
    // A counter lower than the ids present is left alone; it may stand for boxes that were
    // removed.
    EXPECT_EQ(counter("\"next_manual_id\":-9,"), std::pair(-9, std::size_t(0)));
    EXPECT_EQ(ProjectLoad::message(gz(one_file(analysis("\"manual_tracks\":[{\"id\":0,\"checkpoints\":[[0,[1,1,2,2]]]}],")))),
              "This project file is damaged (a hand-drawn box has the id 0, not one below 0).");
    // An id or counter at the lowest integer leaves no id for the next box.
    for (const std::string& extra : {std::string("\"next_manual_id\":-2147483648,"),
                                     std::string("\"track_ids\":[-2147483648],"),
                                     std::string("\"manual_tracks\":[{\"id\":-2147483648,\"checkpoints\":[[0,[1,1,2,2]]]}],")})
        EXPECT_EQ(ProjectLoad::message(gz(one_file(analysis(extra)))),
                  "This project file is damaged (the hand-drawn box ids are out of range).")
            << extra;
    // One above the lowest integer is still accepted, as one more id fits below it.
    EXPECT_EQ(counter("\"next_manual_id\":-2147483647,"), std::pair(-2147483647, std::size_t(0)));
}

TEST_F(ProjectLoad, JoinsOfIdsTheAnalysisDoesNotHoldAreDropped)
{
    // The spans are the same valid ones for every record, so a join can be dropped only for its
    // ids.
    const auto join = [](int keep, int other) {
        return "{\"keep\":" + std::to_string(keep) + ",\"other\":" + std::to_string(other) +
               ",\"other_span\":[0,1],\"bridge\":[1,1]}";
    };
    log::Capture capture(log::Level::Warning);
    // 2 joined into 1, then 1 joined into 5: both stand. 9 is no track; 3 never left; -1 is drawn.
    const auto p = project::load(gz(one_file(analysis(
        "\"next_manual_id\":-1,\"track_ids\":[-1,3,5],\"joins\":[" + join(1, 2) + "," + join(9, 4) + "," + join(5, 3) + "," + join(5, 1) +
        "," + join(-1, 6) + "," + join(5, 5) + "],"))));
    // The first join is kept though track 1 is not listed, because the later join of 1 into 5
    // explains its absence. A check of each record against the listed ids alone would lose it.
    const auto& joins = p.first().analysis.joins;
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(joins[0], (JoinRecord{1, 2, {0, 1}, {1, 1}}));
    EXPECT_EQ(joins[1], (JoinRecord{5, 1, {0, 1}, {1, 1}}));
    // One warning for each dropped record: 9 into which 4 went, 3 still present, the drawn -1, and
    // 5 joined to itself.
    EXPECT_EQ(capture.messages("project").size(), 4u);
}

} // namespace
} // namespace veilmark
