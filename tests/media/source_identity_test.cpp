#include "media/source_identity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/test_files.h"

namespace veilmark {
namespace {

using media::source_identity::BLOCK_BYTES;
using media::source_identity::Fit;

// Bytes that differ from place to place, so that no two blocks of a file are alike.
QByteArray patterned(long long size)
{
    QByteArray bytes(static_cast<qsizetype>(size), 0);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

// Moves the file's modification time `seconds` away from where it is.
void shift_time(const QString& path, int seconds)
{
    const std::filesystem::path p(path.toStdU16String());
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(seconds));
}

// A file put at the recorded path after the identity was taken, and whether it still counts as
// the file that was analysed. Each case writes its file with a new modification time, so that
// only the size and the sampled content decide.
TEST(SourceIdentity, AFileAtThePathIsTheSameOnlyWithTheSameSizeAndSampledContent)
{
    constexpr long long LARGE = 40 * BLOCK_BYTES; // sampled: first, four middle and last block
    constexpr long long SMALL = 3 * BLOCK_BYTES;  // digested whole
    struct Case
    {
        const char* name;
        long long size;
        std::function<void(QByteArray&)> change;
        Fit expected;
    };
    const Case cases[] = {
        {"a copy with a new time", LARGE, [](QByteArray&) {}, Fit::same},
        {"a byte of the first block", LARGE, [](QByteArray& b) { b[10] = static_cast<char>(b[10] ^ 1); }, Fit::changed},
        {"a byte of a middle block", LARGE,
         [](QByteArray& b) { b[b.size() * 2 / 5] = static_cast<char>(b[b.size() * 2 / 5] ^ 1); }, Fit::changed},
        {"a byte of the last block", LARGE, [](QByteArray& b) { b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 1); },
         Fit::changed},
        {"a byte longer", LARGE, [](QByteArray& b) { b.append('x'); }, Fit::changed},
        {"another cut of the same length", LARGE, [](QByteArray& b) { b = patterned(b.size()).mid(1) + "z"; },
         Fit::changed},
        {"a short file, a byte anywhere", SMALL, [](QByteArray& b) { b[BLOCK_BYTES + 7] = 'q'; }, Fit::changed},
        {"a short file copied", SMALL, [](QByteArray&) {}, Fit::same},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.mp4");
        QByteArray bytes = patterned(c.size);
        ASSERT_TRUE(test::write_file(path, bytes));
        const std::optional<media::SourceIdentity> identity = media::source_identity::of(path);
        ASSERT_TRUE(identity) << c.name;
        EXPECT_EQ(identity->stamp.size, c.size) << c.name;
        EXPECT_EQ(identity->digest.size(), 64) << c.name;

        c.change(bytes);
        QFile::remove(path);
        ASSERT_TRUE(test::write_file(path, bytes));
        shift_time(path, 60);
        EXPECT_EQ(media::source_identity::fit(*identity, path), c.expected) << c.name;
    }
}

TEST(SourceIdentity, AMissingFileHasNoIdentityAndFitsNone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    EXPECT_FALSE(media::source_identity::of(path));
    ASSERT_TRUE(test::write_file(path, patterned(1000)));
    const media::SourceIdentity identity = *media::source_identity::of(path);
    QFile::remove(path);
    EXPECT_EQ(media::source_identity::fit(identity, path), Fit::unreadable);
}

} // namespace
} // namespace veilmark
