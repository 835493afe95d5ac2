/*
 * Checks how describe_check turns a check outcome, an optional Release and an installed version
 * into the outcome, title, body and release of one result. The first test covers input that must
 * read as up to date, the second input that must produce an offer. Together they pin down the
 * choice: an offer needs a release and an outcome other than current.
 */
#include "app/updates.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace veilmark {
namespace {

using update_check::Release;
using updates::describe_check;

TEST(UpdateWording, UpToDateWhateverCameWithIt)
{
    const Release r{QStringLiteral("2.10"), QStringLiteral("2026-01-02"), QStringLiteral("https://x.invalid/a")};
    const struct
    {
        const char* outcome;
        std::optional<Release> release;
        // An empty string makes the body fall back to 2.9.1, while "3.1" is quoted as given.
        const char* installed;
        const char* body;
    } cases[] = {
        {updates::OUTCOME_CURRENT, std::nullopt, "", "Veilmark 2.9.1 is the newest version."},
        {updates::OUTCOME_CURRENT, r, "", "Veilmark 2.9.1 is the newest version."},
        {updates::OUTCOME_COVERED, std::nullopt, "", "Veilmark 2.9.1 is the newest version."},
        {updates::OUTCOME_CURRENT, std::nullopt, "3.1", "Veilmark 3.1 is the newest version."},
    };
    for (const auto& c : cases) {
        const auto info = describe_check(QString::fromLatin1(c.outcome), c.release, QString::fromLatin1(c.installed));
        EXPECT_EQ(info.outcome, QStringLiteral("current"));
        EXPECT_FALSE(info.has_update());
        // The second case passes a release in, and it must not come out again beside an up-to-date
        // message.
        EXPECT_EQ(info.release, std::nullopt);
        EXPECT_EQ(info.title, QStringLiteral("Veilmark is up to date"));
        EXPECT_EQ(info.body, QString::fromUtf8(c.body));
    }
}

TEST(UpdateWording, OfferNamesTheReleaseAndItsDate)
{
    Release r{QStringLiteral("2.10"), QStringLiteral("2026-01-02"), QStringLiteral("https://x.invalid/a")};
    auto info = describe_check(QStringLiteral("covered"), r);
    EXPECT_TRUE(info.has_update());
    EXPECT_EQ(info.release, r);
    EXPECT_EQ(info.title, QStringLiteral("Veilmark 2.10 is available"));
    // Only the start is compared, so wording after the semicolon can change without failing here.
    EXPECT_TRUE(info.body.startsWith(QStringLiteral(
        "Veilmark 2.10 (released 2026-01-02) is available - you have 2.9.1. Download and install it now? "
        "Veilmark closes while the installer runs;")))
        << info.body.toStdString();

    // An absent date and a present but null string must both drop the "(released ...)" part.
    for (const std::optional<QString>& date : {std::optional<QString>(), std::optional<QString>(QString())}) {
        r.build_date = date;
        info = describe_check(QStringLiteral("another outcome"), r, QStringLiteral("2.9.5"));
        // An unknown outcome that arrives with a release is reported as covered.
        EXPECT_EQ(info.outcome, QStringLiteral("covered"));
        EXPECT_TRUE(info.body.startsWith(QStringLiteral("Veilmark 2.10 is available - you have 2.9.5. ")));
    }
}

} // namespace
} // namespace veilmark
