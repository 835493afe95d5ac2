// The export's first step: a source put at the analysed path after the analysis (a sync client's
// download, a new cut saved under the same name) is not covered with boxes found on another file.
#include "render/source_check.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "detection/image_analysis.h"
#include "detection/video_analysis.h"
#include "render/export_media.h"
#include "render/image_export.h"
#include "render/video_export.h"

namespace veilmark {
namespace {

using renderer::SourceChangedError;

const renderer::TrackSettingsMap NO_FACES;

// The same picture size and length as make_clip's testsrc2, with other pictures in it.
bool make_other_clip(const QString& path)
{
    return export_test::make_clip(path, QStringLiteral("64x48"), 25, 1.0, {QStringLiteral("-vf"), QStringLiteral("hflip,negate")});
}

bool make_picture(const QString& path, QColor colour)
{
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(colour);
    return picture.save(path);
}

void later_time(const QString& path)
{
    const std::filesystem::path p(path.toStdU16String());
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(90));
}

// Analysed, then replaced in place (or only copied back with a new time), then exported: a file
// with other content is refused with the sentence, and nothing lies in the output folder, not
// even a partial file; a copy of the analysed file is exported. A video analysed from a working
// copy of its own (as an HDR source is) is identified by the source it was made from.
TEST(SourceCheck, AFileReplacedAfterItsAnalysisIsRefusedAndACopyIsNot)
{
    struct Case
    {
        const char* name;
        bool still;
        bool replaced;
        bool from_working_copy = false;
    };
    const Case cases[] = {
        {"a video replaced by another cut", false, true},
        {"a video copied back with a new time", false, false},
        {"a video analysed from a working copy", false, false, true},
        {"a picture replaced by another", true, true},
        {"a picture copied back with a new time", true, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString source = dir.filePath(c.still ? "photo.png" : "clip.mp4");
        const QString output = dir.filePath(c.still ? "out/photo_blur.png" : "out/clip_blur.mp4");
        ASSERT_TRUE(c.still ? make_picture(source, Qt::darkGreen)
                            : export_test::make_clip(source, QStringLiteral("64x48"), 25, 1.0));
        std::optional<AnalysisResult> analysis;
        if (c.still) {
            analysis = analyzer::analyze_image(source, {.skip_detection = true});
        } else {
            analyzer::VideoOptions o;
            o.skip_detection = true;
            QString read = source;
            if (c.from_working_copy) {
                read = dir.filePath("working_copy.mp4");
                ASSERT_TRUE(make_other_clip(read));
                o.identity_path = source;
            }
            analysis = analyzer::analyze_video(read, o);
        }
        ASSERT_TRUE(analysis && analysis->source_identity) << c.name;

        const QString kept = dir.filePath("kept");
        ASSERT_TRUE(QFile::copy(source, kept));
        ASSERT_TRUE(QFile::remove(source));
        if (c.replaced) {
            ASSERT_TRUE(c.still ? make_picture(source, Qt::darkRed) : make_other_clip(source)) << c.name;
        } else {
            ASSERT_TRUE(QFile::copy(kept, source));
        }
        later_time(source);
        QDir().mkpath(dir.filePath("out"));

        try {
            if (c.still)
                renderer::render_image(source, output, *analysis, NO_FACES);
            else
                renderer::render_video(source, output, *analysis, NO_FACES);
            EXPECT_FALSE(c.replaced) << c.name << ": exported";
            EXPECT_TRUE(QFile::exists(output)) << c.name;
        } catch (const SourceChangedError& e) {
            EXPECT_TRUE(c.replaced) << c.name << ": refused";
            EXPECT_EQ(e.message().toStdString(),
                      QFileInfo(source).fileName().toStdString() +
                          " has changed since it was analysed: its faces may no longer be where the boxes are, so "
                          "it was not exported. Analyse it again before exporting it.")
                << c.name;
            EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.name;
        }
    }
}

// A new cut saved over the source while it is exported: the frames read may be the new cut's,
// so the finished file does not take the target's name, and no partial file is left.
TEST(SourceCheck, AVideoReplacedWhileItIsExportedIsRefusedAtTheEnd)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("clip.mp4");
    const QString output = dir.filePath("out/clip_blur.mp4");
    ASSERT_TRUE(export_test::make_clip(source, QStringLiteral("64x48"), 25, 1.0));
    analyzer::VideoOptions o;
    o.skip_detection = true;
    std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, o);
    ASSERT_TRUE(analysis && analysis->source_identity);
    QDir().mkpath(dir.filePath("out"));

    bool replaced = false;
    renderer::RenderVideoOptions options;
    options.progress_callback = [&](int) {
        if (replaced) return;
        replaced = true;
        QFile::remove(source);
        ASSERT_TRUE(make_other_clip(source));
        later_time(source);
    };
    EXPECT_THROW(renderer::render_video(source, output, *analysis, NO_FACES, options), SourceChangedError);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A source that cannot be read when its export checks it (gone before the export, or during it)
// is not known to be the analysed file: it is refused with a sentence that says why, as the
// opening of a project never takes such a file for the analysed one either, and nothing lies in
// the output folder. It is no changed file, so it is not offered a new analysis.
TEST(SourceCheck, ASourceThatCannotBeReadIsRefusedAsNotKnownToBeTheAnalysedFile)
{
    struct Case
    {
        const char* name;
        bool still;
        bool while_exported;
    };
    const Case cases[] = {
        {"a video gone before its export", false, false},
        {"a picture gone before its export", true, false},
        {"a video gone while it is exported", false, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString source = dir.filePath(c.still ? "photo.png" : "clip.mp4");
        const QString output = dir.filePath(c.still ? "out/photo_blur.png" : "out/clip_blur.mp4");
        ASSERT_TRUE(c.still ? make_picture(source, Qt::darkGreen)
                            : export_test::make_clip(source, QStringLiteral("64x48"), 25, 1.0));
        analyzer::VideoOptions o;
        o.skip_detection = true;
        std::optional<AnalysisResult> analysis = c.still ? analyzer::analyze_image(source, {.skip_detection = true})
                                                         : analyzer::analyze_video(source, o);
        ASSERT_TRUE(analysis && analysis->source_identity) << c.name;
        QDir().mkpath(dir.filePath("out"));
        if (!c.while_exported) ASSERT_TRUE(QFile::remove(source));

        renderer::RenderVideoOptions options;
        options.progress_callback = [&](int) {
            if (c.while_exported) QFile::remove(source);
        };
        bool changed = false;
        std::optional<std::string> refused;
        try {
            if (c.still)
                renderer::render_image(source, output, *analysis, NO_FACES);
            else
                renderer::render_video(source, output, *analysis, NO_FACES, options);
        } catch (const SourceChangedError&) {
            changed = true;
        } catch (const renderer::RenderError& e) {
            refused = e.message().toStdString();
        }
        EXPECT_FALSE(changed) << c.name;
        EXPECT_EQ(refused, QFileInfo(source).fileName().toStdString() +
                               " could not be read to make sure that it is the file that was analysed, so it was not "
                               "exported.")
            << c.name;
        EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.name;
    }
}

} // namespace
} // namespace veilmark
