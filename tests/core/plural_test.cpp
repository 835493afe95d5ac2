/*
 * Tests the reader of gettext plural expressions and the pseudo-translation of messages.
 * plural_rule turns header text into a callable rule, or gives nothing if the expression is
 * malformed or too large; calling the rule with a count gives an index, or nothing if the
 * evaluation fails. The tests keep these two failures apart, because a rule that fails for one
 * count may work for another.
 */
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "support/test_env.h"
#include "core/plural.h"

namespace veilmark::i18n {
namespace {

using detail::plural_rule;
using detail::pseudo;

// Folds "no rule" and "no index" into one empty result, which suits tables that expect an index.
// Tests of the failures themselves call plural_rule directly.
std::optional<long long> index_of(const QString& header, long long n)
{
    const auto rule = plural_rule(header);
    return rule ? (*rule)(n) : std::optional<long long>();
}

TEST(PluralRule, SimpleRulesGiveTheirIndexes)
{
    struct Case { const char* header; long long n; long long index; };
    // Comparisons yield 0 or 1, as in C, so an expression without a conditional is an index too.
    // In the nested rows a count of 1 passes n<2, fails n==0 and so takes the outer else, where
    // n>3 fails and leaves 1; a count of 12 passes n>3 and n>9 and gives 9.
    const std::vector<Case> cases = {
        {"Plural-Forms: nplurals=2; plural=(n != 1);\n", 0, 1},
        {"Plural-Forms: nplurals=2; plural=(n != 1);\n", 1, 0},
        {"Plural-Forms: nplurals=2; plural=(n != 1);\n", 2, 1},
        {"nplurals=2; plural=(n > 1);", 0, 0},
        {"nplurals=2; plural=(n > 1);", 1, 0},
        {"nplurals=2; plural=(n > 1);", 2, 1},
        {"plural=(n==1) ? 0 : 1", 1, 0},
        {"plural=(n==1) ? 0 : 1", 7, 1},
        {"plural=0", 5, 0},
        {"plural=!n", 0, 1},
        {"plural=!n", 3, 0},
        {"plural=!n == 0", 0, 0},  // (!n) == 0
        {"plural=!n == 0", 3, 1},
        {"plural=n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2", 1, 0},
        {"plural=n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2", 1000000, 1},
        {"plural=n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2", 2000000, 1},
        {"plural=n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2", 0, 2},
        {"plural=n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2", 2, 2},
        // Conditionals inside conditions and branches, and in parentheses.
        {"plural=(n<2 ? n==0 : 0) ? 5 : (n>3 ? (n>9 ? 9 : 3) : 1)", 0, 5},
        {"plural=(n<2 ? n==0 : 0) ? 5 : (n>3 ? (n>9 ? 9 : 3) : 1)", 1, 1},
        {"plural=(n<2 ? n==0 : 0) ? 5 : (n>3 ? (n>9 ? 9 : 3) : 1)", 4, 3},
        {"plural=(n<2 ? n==0 : 0) ? 5 : (n>3 ? (n>9 ? 9 : 3) : 1)", 12, 9},
        // Short-circuit: the right side's remainder by zero is never evaluated.
        {"plural=n == 1 || n % 0", 1, 1},
        {"plural=n != 1 && n % 0", 1, 0},
        {"plural=n == 1 ? 0 : n % 0", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index_of(QString::fromUtf8(c.header), c.n), c.index) << c.header << " n=" << c.n;
}

// Three spellings of one rule, with and without blanks and with other header lines around it, must
// agree with a C++ version for counts 0 to 250, which runs through the n % 100 cycle twice.
TEST(PluralRule, PolishStyleRuleOverARangeOfCounts)
{
    const char* spellings[] = {
        "plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
        "plural=n==1?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2;",
        "Plural-Forms: nplurals=3; plural=n == 1 ? 0 : n % 10 >= 2 && n % 10 <= 4 && "
        "(n % 100 < 10 || n % 100 >= 20) ? 1 : 2;\nX-Generator: hand\n",
    };
    // 12 ends in 2 but 12 % 100 is neither below 10 nor at least 20, so it gives 2, while 22 gives
    // 1.
    auto expected = [](long long n) -> long long {
        if (n == 1) return 0;
        if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) return 1;
        return 2;
    };
    for (const char* header : spellings) {
        const auto rule = plural_rule(QString::fromUtf8(header));
        ASSERT_TRUE(rule) << header;
        // The fatal form stops at the first wrong count, where a plain check could print hundreds
        // of failures.
        for (long long n = 0; n <= 250; ++n) ASSERT_EQ((*rule)(n), expected(n)) << header << " n=" << n;
        EXPECT_EQ((*rule)(1000000022), 1);
    }
    const auto rule = plural_rule(QString::fromUtf8(spellings[0]));
    // Indexes written out by hand, so a mistake made in both the lambda and the parser would still
    // be caught.
    for (long long n : {2, 3, 4, 22, 102, 122}) EXPECT_EQ((*rule)(n), 1) << n;
    for (long long n : {0, 5, 11, 12, 14, 21, 25, 101, 112}) EXPECT_EQ((*rule)(n), 2) << n;
}

// Builds a chain with the given number of conditionals: 2 gives "plural=n==0 ? 0 : n==1 ? 1 : 99".
// A count below that number yields itself, others 99.
std::string conditionals(int count)
{
    std::string e = "plural=";
    for (int k = 0; k < count; ++k) e += "n==" + std::to_string(k) + " ? " + std::to_string(k) + " : ";
    return e + "99";
}

TEST(PluralRule, BadExpressionsHaveNoRule)
{
    // These three are well formed and refused for size alone: depth of parentheses, a run of "!"
    // and sheer length.
    const std::string deep_parens = "plural=" + std::string(200, '(') + "n" + std::string(200, ')');
    const std::string many_nots = "plural=" + std::string(500, '!') + "n";
    const std::string long_expr = "plural=n" + std::string(1200, ' ') + "==1";
    // Besides unfinished expressions, the list holds operators outside the accepted set, a name
    // other than n, and numbers too large for 64 bits.
    const std::string bad[] = {
        "",
        "Project-Id-Version: x\nContent-Type: text/plain; charset=UTF-8\n",
        "nplurals=2;",
        "plural=;",
        "plural=   ;",
        "plural=n*2",
        "plural=-n",
        "plural=n+1",
        "plural=n/2",
        "plural=m",
        "plural=n & 1",
        "plural=n | 1",
        "plural=n = 1",
        "plural=n ? 1",
        "plural=(n != 1",
        "plural=n != 1)",
        "plural=n !=",
        "plural=n 1",
        "plural=()",
        "plural=99999999999999999999",
        "plural=n % 100000000000000000000",
        conditionals(11),
        deep_parens,
        many_nots,
        long_expr,
    };
    for (const std::string& header : bad) EXPECT_FALSE(plural_rule(QString::fromStdString(header))) << header;
}

// The accepted side of the limits: ten conditionals pass where eleven are refused, and 20 nested
// parentheses pass where 200 are not.
TEST(PluralRule, BoundsStillAcceptRealisticExpressions)
{
    const auto ten = plural_rule(QString::fromStdString(conditionals(10)));
    ASSERT_TRUE(ten);
    EXPECT_EQ((*ten)(7), 7);
    EXPECT_EQ((*ten)(10), 99);
    const auto nested = plural_rule(QStringLiteral("plural=") + QString(20, u'(') + u'n' + QString(20, u')'));
    ASSERT_TRUE(nested);
    EXPECT_EQ((*nested)(4), 4);
    // The largest signed 64-bit number must still be read without overflow; being greater than 5,
    // it gives 1.
    EXPECT_EQ(index_of(QStringLiteral("plural=9223372036854775807 > n"), 5), 1);
}

// A remainder by zero is found when the rule is called, not when it is read, so both expressions
// have a rule. 5 % n has no result for 0 but gives 2 for 3.
TEST(PluralRule, RemainderByZeroGivesNoIndex)
{
    const auto rule = plural_rule(QStringLiteral("plural=n%0;"));
    ASSERT_TRUE(rule);
    for (long long n : {0, 1, 2, 100}) EXPECT_FALSE((*rule)(n)) << n;
    const auto partial = plural_rule(QStringLiteral("plural=5 % n"));
    ASSERT_TRUE(partial);
    EXPECT_FALSE((*partial)(0));
    EXPECT_EQ((*partial)(3), 2);
}

// Placeholders, tags, entities and "&&" must come through untouched, while an unclosed "{" or a
// lone "<" is ordinary text. An empty message gets no brackets.
TEST(Pseudo, SampleMessages)
{
    struct Case { const char* message; const char* expected; };
    // The tails fit two fifths of the message length, placeholders included, rounded down but at
    // least one: "{n} frames" has 10 characters and gets 4, "OK" has 2 and gets 1.
    const std::vector<Case> cases = {
        {"Open", "[Öpéñ~]"},
        {"OK", "[ÖK~]"},
        {"Open {name}", "[Öpéñ {name}~~~~]"},
        {"&Open", "[&Öpéñ~~]"},
        {"Save && close", "[Šàvé && çlöšé~~~~~]"},
        {"<b>Faces</b> found: %d", "[<b>Fàçéš</b> föûñd: %d~~~~~~~~]"},
        {"%(count)s faces", "[%(count)s fàçéš~~~~~~]"},
        {"Salt &amp; pepper", "[Šàlt &amp; péppér~~~~~~]"},
        {"xxxxxxxxxxxx", "[xxxxxxxxxxxx~~~~]"},
        {"", ""},
        {"{n} frames", "[{n} fràméš~~~~]"},
        {"{count:>5d} sec {}", "[{count:>5d} šéç {}~~~~~~~]"},
        {"Café %1 ünïcode", "[Çàfé %1 üñïçödé~~~~~~]"},
        {"a < b {open", "[à < b {öpéñ~~~~]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pseudo(QString::fromUtf8(c.message)), QString::fromUtf8(c.expected)) << c.message;
}

} // namespace
} // namespace veilmark::i18n
