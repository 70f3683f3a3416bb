// JSON as the control API reads and writes it: strict reading with errors
// that say where, and writing that reads back to the same value.
#include "engine/json/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using engine::TJson;

// Each text is parsed, dumped and compared with the expected spelling; the dump is then parsed
// again and compared with the first value. The first comparison pins the exact output, the second
// shows that writing lost nothing.
TEST(JsonTest, ValidTextsReadAndWriteBackTheSameValue)
{
    struct TCase {
        std::string Text;
        std::string Dumped;
    };
    // The escaped pair d83d de00 joins into one code point: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, written as four UTF-8 bytes. Members z, a, m stay in the order read, not sorted.
    // The last case nests exactly MaxDepth arrays, the deepest that is accepted.
    const std::vector<TCase> cases = {
        {"null", "null"},
        {" \t\r\ntrue ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-0", "0"},
        {"-12", "-12"},
        {"1.5", "1.5"},
        {"1e3", "1000"},
        {"2.5E-3", "0.0025"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9007199254740993", "9007199254740993"}, // 2^53 + 1: a double would round it
        {"1e300", "1e+300"},
        {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
        {R"("\u0001\u001f\u007f")", R"("\u0001\u001f\u007f")"},
        {R"("\u00e9t\u00C9")", "\"\xC3\xA9t\xC3\x89\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"\"h\xC3\xA9llo \xE2\x82\xAC \xF4\x8F\xBF\xBF\"", "\"h\xC3\xA9llo \xE2\x82\xAC \xF4\x8F\xBF\xBF\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1,[2,[3,[]]],{}]", "[1,[2,[3,[]]],{}]"},
        {R"({ "z" : 1 , "a" : [ true , null ] , "m" : { "" : "" } })", R"({"z":1,"a":[true,null],"m":{"":""}})"},
        {std::string(TJson::MaxDepth, '[') + std::string(TJson::MaxDepth, ']'),
         std::string(TJson::MaxDepth, '[') + std::string(TJson::MaxDepth, ']')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string error;
        const std::optional<TJson> value = TJson::Parse(c.Text, &error);
        // A fatal check, because the lines below dereference the optional; a failure here also
        // skips the remaining cases.
        ASSERT_TRUE(value) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(value->Dump(), c.Dumped);
        const std::optional<TJson> again = TJson::Parse(value->Dump(), nullptr);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *value);
    }
}

// Offsets count bytes from 0. Something missing is reported where it was expected, so "1." gives
// 2, while a number bad as a whole gives its start, so 1e999 gives 0. A bad escape points at its
// backslash, and a repeated member name at its opening quote.
TEST(JsonTest, InvalidTextsSayWhatAndWhere)
{
    struct TCase {
        std::string Text;
        std::string Error;
    };
    // In the last case the 65th bracket stands at byte 64. The message spells the limit out, so a
    // change of MaxDepth must change this text too.
    const std::vector<TCase> cases = {
        {"", "bad JSON at byte 0: expected a value"},
        {"  ", "bad JSON at byte 2: expected a value"},
        {"[1,]", "bad JSON at byte 3: expected a value"},
        {R"({"a":1,})", "bad JSON at byte 7: expected a member name"},
        {R"({"a" 1})", "bad JSON at byte 5: expected ':'"},
        {R"({"a":1,"b":2,"a":3})", "bad JSON at byte 13: duplicate member name"},
        {"[1 2]", "bad JSON at byte 3: expected ',' or ']'"},
        {R"({"a":1 "b":2})", "bad JSON at byte 7: expected ',' or '}'"},
        {"[1] x", "bad JSON at byte 4: unexpected text after the value"},
        {"1 // note", "bad JSON at byte 2: unexpected text after the value"},
        {"/* note */ 1", "bad JSON at byte 0: expected a value"},
        {"{'a':1}", "bad JSON at byte 1: expected a member name"},
        {"{a:1}", "bad JSON at byte 1: expected a member name"},
        {"tru", "bad JSON at byte 0: expected a value"},
        {"NaN", "bad JSON at byte 0: expected a value"},
        {"-Infinity", "bad JSON at byte 0: expected a value"},
        {"+1", "bad JSON at byte 0: expected a value"},
        {".5", "bad JSON at byte 0: expected a value"},
        {"01", "bad JSON at byte 0: leading zero in a number"},
        {"1.", "bad JSON at byte 2: expected a digit"},
        {"1e+", "bad JSON at byte 3: expected a digit"},
        {"1e999", "bad JSON at byte 0: number out of range"},
        {"\"abc", "bad JSON at byte 4: unterminated string"},
        {"\"a\nb\"", "bad JSON at byte 2: control character in a string"},
        {R"("\x")", "bad JSON at byte 1: invalid escape"},
        {R"("\u12")", "bad JSON at byte 1: invalid \\u escape"},
        {R"("\u12G4")", "bad JSON at byte 1: invalid \\u escape"},
        {R"("a\ud800")", "bad JSON at byte 2: unpaired surrogate"},
        {R"("\udc00\ud800")", "bad JSON at byte 1: unpaired surrogate"},
        {R"("\ud800\u0041")", "bad JSON at byte 1: unpaired surrogate"},
        {"\"\xFF\"", "bad JSON at byte 1: invalid UTF-8"},
        {"\"\xC0\xAF\"", "bad JSON at byte 1: invalid UTF-8"},         // overlong '/'
        {"\"\xED\xA0\x80\"", "bad JSON at byte 1: invalid UTF-8"},     // a surrogate written out
        {"\"\xF4\x90\x80\x80\"", "bad JSON at byte 1: invalid UTF-8"}, // above U+10FFFF
        {"\"\xE2\x82\"", "bad JSON at byte 1: invalid UTF-8"},         // cut short
        {"\xEF\xBB\xBF{}", "bad JSON at byte 0: expected a value"},    // a byte order mark
        {std::string(TJson::MaxDepth + 1, '[') + std::string(TJson::MaxDepth + 1, ']'),
         "bad JSON at byte 64: nested deeper than 64 levels"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string error;
        EXPECT_EQ(TJson::Parse(c.Text, &error), std::nullopt);
        EXPECT_EQ(error, c.Error);
    }
    // A caller that wants no message may pass null, on failure as well as on success.
    EXPECT_EQ(TJson::Parse("[", nullptr), std::nullopt);
}

TEST(JsonTest, NumbersKeepTheirExactInteger)
{
    // Dereferences the result unchecked, so it must be given valid JSON only.
    const auto number = [](const std::string& text) { return *TJson::Parse(text, nullptr); };
    EXPECT_EQ(number("9223372036854775807").AsInt64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(number("9007199254740993").AsInt64(), 9007199254740993);
    // What counts is the value, not the spelling: an exponent form that comes to a whole number is
    // an integer, while 1.5 below is not truncated.
    EXPECT_EQ(number("1e3").AsInt64(), 1000);
    EXPECT_EQ(number("1.5").AsInt64(), std::nullopt);
    EXPECT_EQ(number("1.5").AsDouble(), 1.5);
    // Beyond int64 the number is still read, as the nearest double.
    EXPECT_EQ(number("9223372036854775808").AsInt64(), std::nullopt);
    // This is 2^63, a power of two, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(number("9223372036854775808").AsDouble(), 9223372036854775808.0);
    EXPECT_EQ(number("1e30").AsInt64(), std::nullopt);
    EXPECT_EQ(number("\"12\"").AsInt64(), std::nullopt);

    EXPECT_EQ(TJson(std::numeric_limits<std::uint64_t>::max()).AsInt64(), std::nullopt);
    // 2^64 - 1 does not fit int64 and is kept as the nearest double, 2^64, hence a last digit of 6
    // rather than 5.
    EXPECT_EQ(TJson(std::numeric_limits<std::uint64_t>::max()).Dump(), "18446744073709551616");
    EXPECT_EQ(TJson(2.0), TJson(2));
    // Compared as doubles, both would be 2^53 and equal.
    EXPECT_NE(number("9007199254740993"), number("9007199254740992"));
    // JSON has no spelling for infinity.
    EXPECT_EQ(TJson(std::numeric_limits<double>::infinity()).Dump(), "null");
}

TEST(JsonTest, BuiltValuesWriteValidJson)
{
    // Building lets a repeated name overwrite, whereas parsing refuses it as a duplicate.
    TJson answer = TJson::Object({{"rate", 56000}, {"name", "a\x01\xFF"}, {"rate", 9600}});
    answer.Set("list", TJson::Array({true, nullptr, 0.25}));
    // A default-built value turns into an array at its first Push.
    TJson nested;
    nested.Push("x");
    answer.Set("nested", nested);
    // A name given twice keeps its first place and its last value; invalid
    // UTF-8 from the program becomes U+FFFD rather than broken JSON.
    EXPECT_EQ(answer.Dump(), "{\"rate\":9600,\"name\":\"a\\u0001\xEF\xBF\xBD\",\"list\":[true,null,0.25],"
                             "\"nested\":[\"x\"]}");
    ASSERT_NE(answer.Find("rate"), nullptr);
    EXPECT_EQ(answer.Find("rate")->AsInt64(), 9600);
    EXPECT_EQ(answer.Find("missing"), nullptr);
    EXPECT_EQ(answer.Find("list")->Size(), 3U);
    // Looking up a name in something other than an object gives null, the same as a missing
    // member.
    EXPECT_EQ(TJson("text").Find("rate"), nullptr);
    // The stored bytes are unchanged, FF included; the replacement happens only in the dump.
    EXPECT_EQ(answer.Find("name")->AsString(), std::optional<std::string_view>("a\x01\xFF"));
    EXPECT_EQ(TJson(1).AsString(), std::nullopt);
    // Member order is part of equality.
    EXPECT_NE(TJson::Parse(R"({"a":1,"b":2})", nullptr), TJson::Parse(R"({"b":2,"a":1})", nullptr));
}
