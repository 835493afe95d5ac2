/*
 * Checks how a saved project finds its source files, tells whether they have changed, and is
 * rewritten when they have moved. The first three tests call resolve_source and source_changed on
 * entries built in memory. The later ones put a project on disk and pass relocate_many a map from
 * recorded path to new path, then compare the project's text or bytes with what was there before.
 * Each test works in its own temporary folder, where it makes the small source files it needs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "core/log.h"
#include "project/project.h"
#include "project/project_format.h"
#include "project_fixture.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

namespace pd = project::detail;

class ProjectRelocate : public ::testing::Test
{
protected:
    QString at(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Makes the parent folders too, so a name may hold subfolders. The content is the letter v
    // repeated, which the identity test relies on to write the same content again.
    QString file(const QString& name, int bytes) const
    {
        const QString path = at(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(test::write_file(path, QByteArray(bytes, 'v')));
        return path;
    }

    // No identity is given to the analysis, so source_changed has just the size to go by until a
    // test sets one.
    static project::LoadedEntry entry(std::optional<QString> path, std::optional<QString> name,
                                      std::optional<std::int64_t> size = std::nullopt)
    {
        return {std::move(path), std::move(name), size, AnalysisResult(0.0, 1, 1, 0, {}, {}), {}};
    }

    // The text with every source block cut out, to compare the rest.
    static std::string without_sources(const std::string& text)
    {
        std::string out = text;
        // Cuts up to the first closing brace, so a source block must hold no nested object and no
        // brace in its path. {"source":{"size":5},"x":1} becomes {,"x":1}, which is no longer JSON
        // but is still good for comparing two texts cut the same way.
        for (std::size_t at = out.find("\"source\":{"); at != std::string::npos; at = out.find("\"source\":{", at + 1))
            out.erase(at, out.find('}', at) - at + 1);
        return out;
    }

    QTemporaryDir dir;
};

TEST_F(ProjectRelocate, FindsTheSourceAtItsPathOrBesideTheProject)
{
    const QString project = at("work/p.veilmark");
    const QString recorded = file("clips/take.mp4", 10);
    const QString beside = file("work/take.mp4", 20);
    // A folder with the source's name: a recorded path that exists but is not a file must not be
    // taken.
    QDir().mkpath(at("folder/take.mp4"));

    EXPECT_EQ(project::resolve_source(entry(recorded, "take.mp4"), project), recorded);
    EXPECT_EQ(project::resolve_source(entry(at("folder/take.mp4"), "take.mp4"), project), beside);
    EXPECT_EQ(project::resolve_source(entry(at("gone/take.mp4"), "take.mp4"), project), beside);
    // Without a recorded name nothing is looked for beside the project, though work/take.mp4 is
    // there and the old path ends in that name.
    EXPECT_EQ(project::resolve_source(entry(at("gone/take.mp4"), std::nullopt), project), std::nullopt);
    // An empty name joined to the project's folder would give the folder itself, which is no
    // source.
    EXPECT_EQ(project::resolve_source(entry(std::nullopt, ""), project), std::nullopt);
    EXPECT_EQ(project::resolve_source(entry(at("gone/take.mp4"), "other.mp4"), project), std::nullopt);
}

TEST_F(ProjectRelocate, AChangedSourceIsToldByItsSizeAlone)
{
    const QString f = file("a.mp4", 999);
    EXPECT_FALSE(project::source_changed(entry({}, {}, std::nullopt), f));
    // A missing file counts as 0 bytes: against a recorded 0 it is unchanged, against the 1000
    // below it is changed.
    EXPECT_FALSE(project::source_changed(entry({}, {}, 0), at("missing.mp4")));
    EXPECT_FALSE(project::source_changed(entry({}, {}, 999), f));
    EXPECT_TRUE(project::source_changed(entry({}, {}, 1000), f));
    EXPECT_TRUE(project::source_changed(entry({}, {}, 1000), at("missing.mp4")));
}

// With the identity its analysis keeps, a file is told by its content too: one of the same size
// put in its place is changed, a copy with a new time is not, whatever size the project recorded.
TEST_F(ProjectRelocate, WithTheAnalysisIdentityAChangedSourceIsToldByItsContent)
{
    const QString f = file("a.mp4", 999);
    project::LoadedEntry recorded = entry(f, "a.mp4", 999);
    recorded.analysis.source_identity = media::source_identity::of(f);
    ASSERT_TRUE(recorded.analysis.source_identity);
    // Moves the new file's time on by 30 seconds, so that it differs from the recorded one even if
    // the rewrite falls within one tick of the file clock.
    const auto rewrite = [&](char fill) {
        QFile::remove(f);
        EXPECT_TRUE(test::write_file(f, QByteArray(999, fill)));
        const std::filesystem::path p(f.toStdU16String());
        std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(30));
    };

    rewrite('w');
    EXPECT_TRUE(project::source_changed(recorded, f)) << "the same size, other content";
    rewrite('v');
    EXPECT_FALSE(project::source_changed(recorded, f)) << "a copy with a new time";
    // The recorded size now disagrees with the 999 bytes on disk, but the content still matches.
    recorded.source_size = 1000;
    EXPECT_FALSE(project::source_changed(recorded, f)) << "the identity decides";
    EXPECT_TRUE(project::source_changed(recorded, at("missing.mp4")));
}

TEST_F(ProjectRelocate, OnlyTheMovedFilesSourceBlockChanges)
{
    const QString a = file("old/a.mp4", 5), b = file("old/b.mp4", 6), c = file("old/c.mp4", 7);
    const AnalysisResult x = test::every_record();
    const QString project = at("three.veilmark");
    project::save_many(project, {{a, &x, test::every_decision()}, {b, &x, std::nullopt}, {c, &x, std::nullopt}}, "1.0");
    const std::string before = test::read_gzip(project);
    // The new file has 60 bytes where the old had 6, so the size in the block has to be read from
    // the new place and not carried over.
    const QString moved_b = file(QString::fromUtf8("new \u00e9/b.mp4"), 60);

    log::Capture capture(log::Level::Info);
    // The key is in native separators because the project stores its paths that way. The second
    // key matches no entry, and that does not make the call fail.
    EXPECT_TRUE(project::relocate_many(project, {{QDir::toNativeSeparators(b), moved_b}, {"/nowhere/z.mp4", "/x/z.mp4"}}));
    // The number logged is that of the map's entries, 2, while one source block changes.
    EXPECT_EQ(capture.messages("project").back(), "INFO project: project three.veilmark now points at 2 relocated file(s)");
    EXPECT_FALSE(QFileInfo::exists(project + ".part"));
    const std::string after = test::read_gzip(project);
    // Comparing text and not parsed values also shows a change in key order or in the way a number
    // is written.
    EXPECT_EQ(without_sources(after), without_sources(before));
    const auto top = json_text::parse(after);
    EXPECT_EQ(top.at("files")[0].at("source"), json_text::parse(before).at("files")[0].at("source"));
    EXPECT_EQ(json_text::dump(top.at("files")[1].at("source")), json_text::dump(pd::pack_source(moved_b)));
    EXPECT_EQ(top.at("files")[1].at("source").at("size"), 60);
    EXPECT_EQ(project::load(project).files[1].source_path, QDir::toNativeSeparators(moved_b));
}

TEST_F(ProjectRelocate, OneFileProjectKeepsItsShapeAndMatchesByNameWhenThePathIsEmpty)
{
    const AnalysisResult x = test::every_record();
    const QString src = file("a.mp4", 5);
    const QString project = at("one.veilmark");
    project::save(project, src, x, std::nullopt);
    EXPECT_TRUE(project::relocate_many(project, {{QDir::toNativeSeparators(src), at("gone.mp4")}}));
    auto top = json_text::parse(test::read_gzip(project));
    EXPECT_EQ(top.at("veilmark_project"), 1);
    EXPECT_FALSE(top.contains("files"));
    EXPECT_EQ(top.at("source").at("name"), "gone.mp4");
    // The new path names no existing file, so the size is stored as null and the relocation still
    // succeeds.
    EXPECT_TRUE(top.at("source").at("size").is_null());

    // A block with an empty path is matched by its name.
    top["source"] = json_text::parse("{\"path\":\"\",\"name\":\"lost.mp4\",\"size\":null,\"extra\":1}");
    test::write_gzip(project, json_text::dump(top));
    EXPECT_TRUE(project::relocate_many(project, {{"lost.mp4", src}}));
    // The block is replaced whole, so the "extra" key does not survive.
    EXPECT_EQ(json_text::dump(json_text::parse(test::read_gzip(project)).at("source")), json_text::dump(pd::pack_source(src)));
}

TEST_F(ProjectRelocate, NothingToRecordOrAFileThatCannotBeRewrittenLeavesItUntouched)
{
    const AnalysisResult x = test::every_record();
    const QString src = file("a.mp4", 5);
    const QString project = at("p.veilmark");
    project::save(project, src, x, std::nullopt);
    const QByteArray saved = test::read_file(project);
    // Equal bytes alone would not show a rewrite with the same content, so the time is compared
    // too.
    const QDateTime stamp = QFileInfo(project).lastModified();

    {
        log::Capture capture(log::Level::Debug);
        EXPECT_FALSE(project::relocate_many(at("missing.veilmark"), {}));
        // The file name is the same but the folder is not: the name counts just for a block whose
        // path is empty.
        EXPECT_FALSE(project::relocate_many(project, {{"/elsewhere/a.mp4", "/x.mp4"}}));
        EXPECT_FALSE(project::relocate_many(project, {{QDir::toNativeSeparators(src), ""}}));
        EXPECT_TRUE(capture.messages("project").empty());
    }
    EXPECT_EQ(test::read_file(project), saved);
    EXPECT_EQ(QFileInfo(project).lastModified(), stamp);

    const std::string text = test::read_gzip(project);
    const std::map<QString, QString> moved{{QDir::toNativeSeparators(src), at("b.mp4")}};
    struct Case { QByteArray bytes; const char* what; };
    const std::vector<Case> damaged = {
        {QByteArray::fromStdString(text), "not gzip"},
        {saved.left(saved.size() / 2), "cut short"},
        {QByteArray(), "empty"},
    };
    for (const Case& c : damaged) {
        const QString path = at("bad.veilmark");
        ASSERT_TRUE(test::write_file(path, c.bytes));
        log::Capture capture(log::Level::Warning);
        EXPECT_FALSE(project::relocate_many(path, moved)) << c.what;
        ASSERT_EQ(capture.messages("project").size(), 1u) << c.what;
        // Searching backwards from position 0 can match at the start alone, so this compares the
        // beginning and leaves out the reason in brackets, which depends on the damage.
        EXPECT_EQ(capture.messages("project")[0].rfind("WARNING project: could not record the new location(s) in bad.veilmark (", 0), 0u);
        EXPECT_EQ(test::read_file(path), c.bytes) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path + ".part")) << c.what;
    }
    // Readable gzip and JSON, but of the wrong shape. In the second text the first entry matches
    // "/a", and the 5 after it must still stop the whole rewrite.
    for (const char* text_in : {"[1]", "{\"veilmark_project\":3,\"files\":[{\"source\":{\"path\":\"/a\"}},5]}",
                                "{\"veilmark_project\":1,\"source\":\"a.mp4\"}"}) {
        const QString path = at("bad.veilmark");
        test::write_gzip(path, text_in);
        const QByteArray bytes = test::read_file(path);
        EXPECT_FALSE(project::relocate_many(path, {{"/a", "/b"}, {"a.mp4", "/b"}})) << text_in;
        EXPECT_EQ(test::read_file(path), bytes);
    }

    struct ReplaceStub
    {
        ReplaceStub() { pd::set_replace([](const QString&, const QString&) { return false; }); }
        // Runs on an early return from a failed assertion as well, so the refusing move does not
        // reach later tests.
        ~ReplaceStub() { pd::set_replace({}); }
    } refuse;
    log::Capture capture(log::Level::Warning);
    EXPECT_FALSE(project::relocate_many(project, moved));
    EXPECT_EQ(capture.messages("project").back(),
              "WARNING project: could not record the new location(s) in p.veilmark (could not replace the project)");
    EXPECT_EQ(test::read_file(project), saved);
    EXPECT_FALSE(QFileInfo::exists(project + ".part"));
}

} // namespace
} // namespace veilmark
