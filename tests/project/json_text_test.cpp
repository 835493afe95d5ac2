/*
 * Pins down the JSON reader and writer that project files rest on. The writer must give the text
 * Python would give, down to the form of each real, and the reader must take back what the writer
 * makes while refusing anything that is not one JSON value. Further tests hold the reader to its
 * bounds on depth, number of values and time, which matter for damaged or crafted input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "project/json_text.h"

namespace veilmark {
namespace {

using json_text::Json;

TEST(JsonText, RealsAreWrittenAsPythonWritesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The exponent form starts at 1e16 and below 0.0001: 1e15 is written out in full and 1e-05 is
    // not. A whole real keeps its \".0\", so it reads back as a real and not as an integer.
    const std::vector<std::pair<double, const char*>> cases = {
        {25.0, "25.0"},          {1e-05, "1e-05"},       {0.0001, "0.0001"},   {1.5e-05, "1.5e-05"},
        {1e16, "1e+16"},         {1e15, "1000000000000000.0"}, {1.2345e16, "1.2345e+16"},
        {123.456, "123.456"},    {0.1, "0.1"},           {-2.5, "-2.5"},       {0.0, "0.0"},
        {-0.0, "-0.0"},          {100.0, "100.0"},       {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.30000000000000004, "0.30000000000000004"},
        {std::nan(""), "NaN"},   {inf, "Infinity"},      {-inf, "-Infinity"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_text::python_repr(value), text) << text;
}

TEST(JsonText, CompactAsciiTextWithKeysInOrder)
{
    Json v = Json::object();
    v["z"] = 1;
    v["a"] = Json::array({25.0, 7, -3, nullptr, true});
    // Covers a character beyond 16 bits, which must become a surrogate pair, and 0x7f, which is
    // escaped too, while the slash stays as it is.
    v["caf\xc3\xa9"] = "\xf0\x9f\x98\x80 \"q\" \\ \n\t\x01\x7f/";
    EXPECT_EQ(json_text::dump(v),
              "{\"z\":1,\"a\":[25.0,7,-3,null,true],\"caf\\u00e9\":"
              "\"\\ud83d\\ude00 \\\"q\\\" \\\\ \\n\\t\\u0001\\u007f/\"}");
}

TEST(JsonText, TheSpacedLayoutSeparatesItemsAndKeysWithASpaceAndNothingElse)
{
    Json v = Json::object();
    v["z"] = Json::array({25.0, Json::object({{"k", "a, b: c"}}), Json::array()});
    v["caf\xc3\xa9"] = nullptr;
    EXPECT_EQ(json_text::dump(v, json_text::Layout::spaced),
              "{\"z\": [25.0, {\"k\": \"a, b: c\"}, []], \"caf\\u00e9\": null}");
}

TEST(JsonText, ReadsTheThreeNumberTokensAndKeepsTheLastOfTwoKeys)
{
    // The value of \"d\" is 2^64 - 1, which fits only an unsigned 64-bit integer and must not turn
    // into a real.
    const Json v = json_text::parse(" {\"a\":NaN,\"b\":[Infinity,-Infinity],\"a\":2,\"c\":1e999,\"d\":18446744073709551615} ");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.begin().key(), "a");
    EXPECT_EQ(v.at("a"), 2);
    EXPECT_TRUE(std::isinf(v.at("b")[0].get<double>()));
    EXPECT_LT(v.at("b")[1].get<double>(), 0);
    EXPECT_TRUE(std::isinf(v.at("c").get<double>()));
    EXPECT_TRUE(v.at("d").is_number_unsigned());
    EXPECT_TRUE(std::isnan(json_text::parse("NaN").get<double>()));
    EXPECT_TRUE(json_text::parse("3").is_number_integer());
    EXPECT_TRUE(json_text::parse("3.0").is_number_float());
    EXPECT_EQ(json_text::parse("\"\\u00e9\\ud83d\\ude00\"").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(json_text::parse("\"caf\xc3\xa9\"").get<std::string>(), "caf\xc3\xa9");
}

TEST(JsonText, RefusesWhatIsNotOneJsonValue)
{
    for (const char* text : {"", "   ", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", "nan", "[1] 2", "'a'",
                             "\"\xff\"", "\"\xc3\"", "\"\\ud800\"", "\"a\nb\"", "\xef\xbb\xbf{}", "[1e]", "{a:1}"})
        EXPECT_THROW(json_text::parse(text), json_text::ParseError) << text;
    // Nesting is bounded, so deep input ends in a ParseError and cannot exhaust the stack; 100
    // levels must still pass.
    EXPECT_THROW(json_text::parse(std::string(600, '[') + std::string(600, ']')), json_text::ParseError);
    EXPECT_NO_THROW(json_text::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonText, BuildsNoMoreValuesThanItMay)
{
    // Every value counts one, lists and objects included; keys do not.
    struct Case { const char* text; std::size_t values; };
    // \"[1,2,3]\" is the list and its three numbers, so 4 is just enough and 3 must throw.
    for (const Case& c : {Case{"[1,2,3]", 4}, Case{"{\"a\":[1],\"b\":null}", 4}, Case{"\"x\"", 1}, Case{"[[],{}]", 3}}) {
        EXPECT_NO_THROW(json_text::parse(c.text, json_text::MAX_DEPTH, c.values)) << c.text;
        EXPECT_THROW(json_text::parse(c.text, json_text::MAX_DEPTH, c.values - 1), json_text::TooManyValues) << c.text;
    }
}

TEST(JsonText, TextWrittenReadsBackToTheSameText)
{
    // Already in the writer's own compact, escaped form, so the comparison can be exact.
    const std::string text =
        "{\"veilmark_project\":1,\"f\":[25.0,1e-05,0.1,NaN,-Infinity,123456789012,-0.0],"
        "\"s\":\"\\u00e9\\ud83d\\ude00\",\"o\":{},\"l\":[[]],\"n\":null,\"b\":false}";
    EXPECT_EQ(json_text::dump(json_text::parse(text)), text);
}

TEST(JsonText, NumbersBeyondARealReadAsInfinityOrZeroByTheirSize)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Digits and exponent have to be weighed together: 1 with 500 zeros and e-10 is still about
    // 1e490, beyond the largest double. The exponent of the last row does not fit an integer type
    // itself.
    const std::vector<std::pair<std::string, double>> cases = {
        {"0." + std::string(400, '0') + "1", 0.0},
        {"1" + std::string(500, '0') + "e-10", inf},
        {"-1" + std::string(400, '0') + ".5", -inf},
        {"1e-400", 0.0},
        {"123.5e308", inf},
        {"0.001e-330", 0.0},
        {"1e-99999999999999999999999", 0.0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(json_text::parse(text).get<double>(), value) << text.substr(0, 30);
}

TEST(JsonText, AnObjectOfManyKeysIsReadInLinearTime)
{
    std::string text = "{";
    // Comparing each new key with all earlier ones would take about five billion steps here, far
    // beyond the time allowed.
    for (int i = 0; i < 100000; ++i) text += "\"" + std::to_string(i) + "\":[1,2,3,4],";
    text += "\"5\":7,\"x\":8}";
    const auto start = std::chrono::steady_clock::now();
    const Json v = json_text::parse(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    // Keys 0 to 99999 and \"x\"; the second \"5\" adds none.
    ASSERT_EQ(v.size(), 100001u);
    // The repeated key keeps its first place with its last value.
    auto it = v.begin();
    std::advance(it, 5);
    EXPECT_EQ(it.key(), "5");
    EXPECT_EQ(it.value(), 7);
    EXPECT_EQ(std::prev(v.end()).key(), "x");
}

} // namespace
} // namespace veilmark
