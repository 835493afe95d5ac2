/*
 * Tests the move of a finished temporary file over its destination, with retries while the rename
 * is refused. HeldFile supplies the operations: it scripts the refusals and records the waits
 * without sleeping, so the tests can compare renames, delays, log records and file contents.
 * Permission denied leads to a retry, the other failures tried here are thrown, and running out of
 * attempts returns false with the temporary file still in place.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "core/log.h"
#include "core/safe_replace.h"
#include "core/version.h"

namespace veilmark::safe_replace {
namespace {

// A rename refused with "permission denied" for its first `refusals` calls.
struct HeldFile
{
    explicit HeldFile(int refusals) : refusals(refusals) {}
    int refusals;
    int renames = 0;
    std::vector<double> sleeps;
    // Both lambdas hold a pointer to this object, so it must outlive the operations it returns.
    detail::Ops ops()
    {
        return {
            [this](const QString& from, const QString& to) {
                // Counted before the comparison, so with two refusals calls 1 and 2 fail and call
                // 3 does a real rename on disk.
                ++renames;
                if (renames <= refusals) return std::make_error_code(std::errc::permission_denied);
                return detail::system_ops().rename(from, to);
            },
            [this](double s) { sleeps.push_back(s); },
        };
    }
};

class SafeReplace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        temp_ = dir_.filePath(QStringLiteral("out.mp4.part"));
        final_ = dir_.filePath(QStringLiteral("out.mp4"));
        // Each test starts with the temporary file present and no destination; a test that needs
        // an old destination writes it.
        write(temp_, "new");
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir_;
    QString temp_, final_;
};

TEST_F(SafeReplace, FreeOrMissingDestinationIsOneRename)
{
    // The first pass renames temp_ away and removes final_ at its end, so the second starts
    // without a destination and has to write temp_ again.
    for (bool exists : {true, false}) {
        if (exists) write(final_, "old");
        else write(temp_, "new");
        log::Capture capture;
        HeldFile held{0};
        EXPECT_TRUE(detail::replace_with_retry(temp_, final_, ATTEMPTS, BACKOFF, held.ops()));
        EXPECT_EQ(held.renames, 1);
        EXPECT_TRUE(held.sleeps.empty());
        EXPECT_TRUE(capture.records().empty());
        EXPECT_EQ(test::read_file(final_), "new");
        EXPECT_FALSE(QFile::exists(temp_));
        QFile::remove(final_);
    }
}

TEST_F(SafeReplace, BacksOffThenLands)
{
    write(final_, "old");
    log::Capture capture;
    HeldFile held{2};
    EXPECT_TRUE(detail::replace_with_retry(temp_, final_, ATTEMPTS, BACKOFF, held.ops()));
    // The wait doubles after each refusal. Both values are exact in binary, so comparing doubles
    // for equality is sound.
    EXPECT_EQ(held.sleeps, (std::vector<double>{0.5, 1.0}));
    // Taken from the system so that the test does not depend on the platform's wording of the
    // error.
    const std::string denied = std::make_error_code(std::errc::permission_denied).message();
    EXPECT_EQ(capture.messages("safe_replace"),
              (std::vector<std::string>{"INFO safe_replace: out.mp4 is held by another process (" + denied +
                                            "); retrying in 0.5s",
                                        "INFO safe_replace: out.mp4 is held by another process (" + denied +
                                            "); retrying in 1.0s",
                                        "INFO safe_replace: replaced out.mp4 on attempt 3"}));
    EXPECT_EQ(test::read_file(final_), "new");
}

TEST_F(SafeReplace, GivesUpAfterTheLastAttempt)
{
    write(final_, "old");
    struct Case { int attempts; std::vector<double> sleeps; const char* warning; };
    const std::string denied = std::make_error_code(std::errc::permission_denied).message();
    // No wait follows the last attempt, so six attempts sleep five times: 0.5 + 1 + 2 + 4 + 8 =
    // 15.5, shown as 16s.
    const Case cases[] = {
        {6, {0.5, 1, 2, 4, 8}, "could not replace out.mp4 after 6 attempts over 16s ("},
        {1, {}, "could not replace out.mp4 after 1 attempts over 0s ("},
        {2, {0.5}, "could not replace out.mp4 after 2 attempts over 0s ("},  // 0.5 rounds to even
    };
    for (const Case& c : cases) {
        log::Capture capture;
        // More refusals than any row has attempts, so no rename gets through.
        HeldFile held{1000};
        EXPECT_FALSE(detail::replace_with_retry(temp_, final_, c.attempts, BACKOFF, held.ops()));
        EXPECT_EQ(held.renames, c.attempts);
        EXPECT_EQ(held.sleeps, c.sleeps);
        const std::vector<log::Record> records = capture.records();
        // One record for each wait plus the closing warning. Fatal, because back() below needs a
        // record to exist.
        ASSERT_EQ(records.size(), c.sleeps.size() + 1);
        EXPECT_EQ(records.back().level, log::Level::Warning);
        EXPECT_EQ(records.back().message, c.warning + denied + ")");
        EXPECT_EQ(test::read_file(temp_), "new");
        EXPECT_EQ(test::read_file(final_), "old");
    }
}

// Zero attempts returns false without a rename and without the warning that otherwise goes with
// giving up.
TEST_F(SafeReplace, NoAttemptsTriesNothing)
{
    log::Capture capture;
    HeldFile held{0};
    EXPECT_FALSE(detail::replace_with_retry(temp_, final_, 0, BACKOFF, held.ops()));
    EXPECT_EQ(held.renames, 0);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(QFile::exists(temp_));
}

// With no refusals scripted, the real rename reports the missing source. That is not a held file,
// so it is thrown after a single try and nothing is logged.
TEST_F(SafeReplace, OtherFailuresReachTheCallerAtOnce)
{
    log::Capture capture;
    HeldFile held{0};
    const QString missing = dir_.filePath(QStringLiteral("missing.part"));
    EXPECT_THROW(detail::replace_with_retry(missing, final_, ATTEMPTS, BACKOFF, held.ops()),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(held.renames, 1);
    EXPECT_TRUE(capture.records().empty());
    // The two-argument form uses the real operations; here the destination's folder does not
    // exist, and the error reaches the caller the same way.
    EXPECT_THROW(replace_with_retry(temp_, dir_.filePath(QStringLiteral("no/such/folder/out.mp4"))),
                 std::filesystem::filesystem_error);
}

// Runs without HeldFile, so it shows that the system's own rename replaces an existing
// destination.
TEST_F(SafeReplace, RealRenameReplaces)
{
    write(final_, "old");
    EXPECT_TRUE(replace_with_retry(temp_, final_));
    EXPECT_EQ(test::read_file(final_), "new");
}

TEST(Version, IsTheBuildVersion)
{
    EXPECT_STREQ(APP_VERSION, VEILMARK_VERSION);
    // If the build passed an empty version, the comparison above would still hold, so emptiness is
    // checked separately.
    EXPECT_NE(std::string(APP_VERSION), "");
}

} // namespace
} // namespace veilmark::safe_replace
