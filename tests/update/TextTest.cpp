/*
 * Checks the text helpers and the file-set masks against fixed inputs and results: splitting and
 * joining lines, replacing text, reading integers, encoding addresses, MD5 as hex, and which bit a
 * set member stands for. Each test stands alone and shares no state with the others.
 */
#include "update/FileSets.h"
#include "update/Text.h"

#include <gtest/gtest.h>

using namespace update;

TEST(Text, SplitsAtEveryKindOfLineBreak)
{
    const struct {
        std::string Text;
        TLines Lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb\r", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.Text), c.Lines) << c.Text;
    // Joining ends each line with CRLF, the last one too. Splitting takes a final break as the end
    // of a line, so "a\n\n" gives two lines, not three.
    EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinLines({}), "");
}

TEST(Text, ReplacesIgnoringCaseWithoutRescanning)
{
    EXPECT_EQ(ReplaceIgnoreCase("<A>x<a>", "<a>", "<a><a>"), "<a><a>x<a><a>");
    EXPECT_EQ(ReplaceIgnoreCase("no placeholder", "<a>", "b"), "no placeholder");
}

TEST(Text, ReadsDecimalIntegersOnly)
{
    EXPECT_EQ(ToIntDef("2048", 0), 2048);
    EXPECT_EQ(ToIntDef("-5", 0), -5);
    EXPECT_EQ(ToIntDef("+7", 0), 7);
    for (const char* bad : {"", "abc", "12k", " 12", "99999999999", "+", "+-1", "0x10"})
        EXPECT_EQ(ToIntDef(bad, -1), -1) << bad;
}

TEST(Text, EncodesWhatCannotStandInAnAddress)
{
    EXPECT_EQ(EncodeUrl("http://h:1/p?a=b&c=%41/x"), "http://h:1/p?a=b&c=%41/x");
    EXPECT_EQ(EncodeUrl("http://h/a b?x=<p q=\"1\">\r\n\xC3\xBC"), "http://h/a%20b?x=%3Cp%20q=%221%22%3E%0D%0A%C3%BC");
}

TEST(Text, DigestsAsLowerCaseHex)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileSets, MapsMembersToMaskBits)
{
    TModuleReleases onlyThird;
    onlyThird.set(2);
    // Index 2 of the releases is the lowest bit, worth 1 and not 4. File types count upwards:
    // index 1 is worth 2, and 255 - 2 = 253.
    EXPECT_EQ(ReleasesMask(onlyThird), 1);
    EXPECT_EQ(ReleasesMask(TModuleReleases().set()), 7);
    TFileTypes allButSecond;
    allButSecond.set().reset(1);
    EXPECT_EQ(FileTypesMask(allButSecond), 253);
    EXPECT_EQ(FileTypesFromMask(253), allButSecond);
    EXPECT_EQ(FileTypesFromMask(0), TFileTypes());
    EXPECT_EQ(FileTypesFromMask(5), TFileTypes("00000101"));
}
