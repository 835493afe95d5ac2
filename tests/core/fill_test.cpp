/*
 * Checks fill, which puts named values into {name:spec} fields using format specs in Python's
 * style. Each case calls fill while the table is being built, and the loop at the end compares the
 * results. Fields that cannot be filled stay in the text as written, so a bad template shows up in
 * the output and does not throw.
 */
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "core/fill.h"

namespace veilmark {
namespace {

TEST(Fill, PythonStyleSpecs)
{
    struct Case { QString got; const char* expected; };
    // Grouping depends on the base: decimal digits go in threes, hex and binary in fours, so
    // 123456 is 1e240 in hex and prints as "1_e240". A zero-padded width includes the sign:
    // "-003.142" is exactly eight characters.
    const Case cases[] = {
        {fill(QStringLiteral("{n} frames"), {{"n", 3}}), "3 frames"},
        {fill(QStringLiteral("{x:.1f} s"), {{"x", 2.25}}), "2.2 s"},  // half to even, as Python prints it
        {fill(QStringLiteral("{x:.1f} s"), {{"x", 3}}), "3.0 s"},     // an int under a float spec
        {fill(QStringLiteral("{x}"), {{"x", 3.0}}), "3.0"},
        {fill(QStringLiteral("{x}"), {{"x", 0.1}}), "0.1"},
        {fill(QStringLiteral("{x}"), {{"x", 1e16}}), "1e+16"},
        {fill(QStringLiteral("{x:.0%}"), {{"x", 0.25}}), "25%"},
        {fill(QStringLiteral("{x:.1%}"), {{"x", 1}}), "100.0%"},
        {fill(QStringLiteral("{n:,}"), {{"n", 1234567}}), "1,234,567"},
        {fill(QStringLiteral("{n:_}"), {{"n", -1234567}}), "-1_234_567"},
        {fill(QStringLiteral("{x:,.2f}"), {{"x", 1234.5}}), "1,234.50"},
        {fill(QStringLiteral("{n:>5}|{n:<5}|{n:^5}|{n:05}"), {{"n", 42}}), "   42|42   | 42  |00042"},
        {fill(QStringLiteral("{n:+d} {m:+d}"), {{"n", 4}, {"m", -4}}), "+4 -4"},
        {fill(QStringLiteral("{x:08.3f}"), {{"x", -3.14159}}), "-003.142"},
        {fill(QStringLiteral("{n:x} {n:#X} {n:b}"), {{"n", 255}}), "ff 0XFF 11111111"},
        {fill(QStringLiteral("{n:_x} {n:_b}"), {{"n", 123456}}), "1_e240 1_1110_0010_0100_0000"},
        {fill(QStringLiteral("{s:>6}|{s:<6}|{s:.2}"), {{"s", "äbc"}}), "   äbc|äbc   |äb"},
        {fill(QStringLiteral("{s!r}"), {{"s", "it's"}}), "'it\\'s'"},
        {fill(QStringLiteral("{x:.3}"), {{"x", 2.0}}), "2.0"},
        {fill(QStringLiteral("{x:.2e}"), {{"x", 12345.0}}), "1.23e+04"},
        {fill(QStringLiteral("{x:g}"), {{"x", 0.00001}}), "1e-05"},
        {fill(QStringLiteral("{{n}} {n}"), {{"n", 1}}), "{n} 1"},
        // Left as written: unknown name, spec that does not fit the value, unclosed field.
        {fill(QStringLiteral("{m} {n:d}"), {{"n", 1.5}}), "{m} {n:d}"},
        {fill(QStringLiteral("{n:.2d}"), {{"n", 1}}), "{n:.2d}"},
        {fill(QStringLiteral("{s:d}"), {{"s", "x"}}), "{s:d}"},
        {fill(QStringLiteral("open {n"), {{"n", 1}}), "open {n"},
    };
    // Expected texts are decoded as UTF-8 because one holds "ä". Width and precision count
    // characters, so "äbc" gets three spaces to reach six.
    for (const Case& c : cases) EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

} // namespace
} // namespace veilmark
