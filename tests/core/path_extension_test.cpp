/*
 * Checks by table that path_extension takes the text from the last dot of the file name, dot
 * included and case kept.
 */
#include <gtest/gtest.h>

#include "core/path_extension.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

TEST(PathExtension, TakesTheLastDotOfTheFileNameWithSomethingBeforeIt)
{
    // Either slash ends a folder name, so "my.photos/picture" has no extension. Something other
    // than dots must come before the last dot: "a..png" gives ".png" but "..png" gives nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Photos\\Beach.JPG", ".JPG"},
        {"/v/clip.tar.mp4", ".mp4"},
        {"a..png", ".png"},
        {"/v/a.", "."},
        {".png", ""},
        {"..png", ""},
        {"/v/...", ""},
        {"my.photos\\picture", ""},
        {"my.photos/picture", ""},
        {"photo", ""},
        {"", ""},
        {"x.png ", ".png "},
    };
    for (const auto& [path, ext] : cases)
        EXPECT_EQ(path_extension(QString::fromLatin1(path)), QString::fromLatin1(ext)) << path;
}

} // namespace
} // namespace veilmark
