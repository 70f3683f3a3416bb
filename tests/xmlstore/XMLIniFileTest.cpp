/*
 * Pins down how TXMLIniFile reads, changes and writes its store. Changes are made in memory and
 * reach the disk through UpdateFile or when the object is destroyed, so many tests put the store
 * in an inner scope and look at the file after it closes. Names are matched by exact case, and
 * damaged input yields the sections that could be read, not an error.
 */
#include "support/Files.h"
#include "support/TempDir.h"
#include "xmlstore/XMLIniFile.h"
#include "xmlstore/XmlFixtures.h"
#include "xmlstore/xmlworks.h"

#include <gtest/gtest.h>

using namespace xmlstore;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

namespace {

class XMLIniFileTest : public ::testing::Test {
protected:
    TTempDir Dir_;
    std::filesystem::path File_ = Dir_ / "store.xml";
};

} // namespace

TEST_F(XMLIniFileTest, NewStoreFreedWithoutWritesLeavesTheEmptyDocument)
{
    {
        // Destruction alone creates the file, though nothing was written to the store.
        TXMLIniFile ini(File_);
    }
    EXPECT_EQ(ReadFile(File_), Fixture("empty-store.xml"));
}

TEST_F(XMLIniFileTest, SectionLeftEmptyByDeleteKeyIsKeptAndWritten)
{
    {
        TXMLIniFile ini(File_);
        ini.WriteString("Settings", "k", "v");
        ini.DeleteKey("Settings", "k");
        // Removing the last key does not remove its section; EraseSection does that.
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Settings"});
        EXPECT_TRUE(ini.ReadSection("Settings").empty());
    }
    EXPECT_EQ(ReadFile(File_), Fixture("emptied-section.xml"));
}

TEST_F(XMLIniFileTest, ReadStringDefaultsAndExactCaseNames)
{
    TXMLIniFile ini(File_);
    ini.WriteString("A", "k", "first");
    // The second write replaces the first, so "k" is listed once below and keeps its place before
    // "empty".
    ini.WriteString("A", "k", "last");
    ini.WriteString("A", "empty", "");
    struct Case {
        const char *section, *key, *expected;
    };
    const Case cases[] = {
        {"A", "k", "last"},       {"A", "empty", ""}, {"A", "K", "dflt"}, // key missing: the default
        {"A", "missing", "dflt"}, {"a", "k", ""}, // section missing: empty, whatever the default
        {"B", "k", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"k", "empty"}));
}

TEST_F(XMLIniFileTest, WriteStringRejectsEmptyNamesAndChangesNothing)
{
    TXMLIniFile ini(File_);
    // Deduction turns the literals into const char*, which gives the three pairs one type, as the
    // braced list requires.
    for (const auto& [section, key] : {std::pair{"", "k"}, std::pair{"S", ""}, std::pair{"", ""}}) {
        try {
            ini.WriteString(section, key, "v");
            ADD_FAILURE() << "no error";
        } catch (const EXMLException& e) {
            EXPECT_STREQ(e.what(), "TXMLIniFile.WriteString: try to write empty strings!");
        }
    }
    // The case with section "S" and an empty key must not leave an empty "S" behind.
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST_F(XMLIniFileTest, ListsKeepTheirOrderAndValuesComeAlone)
{
    TXMLIniFile ini(File_);
    ini.WriteString("S", "a", "x");
    ini.WriteString("T", "z", "1");
    ini.WriteString("S", "b", "y");
    // Rewriting "a" keeps its position, so the values come back as x2, y and not y, x2.
    ini.WriteString("S", "a", "x2");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"S", "T"}));
    EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"x2", "y"}));
    EXPECT_TRUE(ini.ReadSectionValues("missing").empty());

    ini.EraseSection("S");
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"T"});
}

TEST_F(XMLIniFileTest, EraseAndDeleteOnMissingNamesChangeNothing)
{
    TXMLIniFile ini(File_);
    ini.WriteString("S", "a", "x");
    // Writes once before the snapshot, so that two outputs of the store are compared.
    ini.UpdateFile();
    const std::string before = ReadFile(File_);
    // "s" and "A" differ from the stored names only by case and so must not match.
    ini.EraseSection("s");
    ini.DeleteKey("S", "A");
    ini.DeleteKey("missing", "a");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(File_), before);
}

TEST_F(XMLIniFileTest, ValuesSurviveAReopenExceptOuterBlanks)
{
    // Mixes a control character, markup characters, bytes above 0x7F and a line break. It starts
    // and ends with a letter because outer blanks would be trimmed on reading.
    const std::string bytes = "x\x01<>&\"'\xE4\xFF;\r\ny";
    {
        TXMLIniFile ini(File_);
        ini.WriteString("My Settings", "C:\\key.1", bytes);
        ini.WriteString("My Settings", "padded", "  two words \t");
    }
    // The first store is gone by now, so these values come from the file and not from memory.
    TXMLIniFile ini(File_);
    EXPECT_EQ(ini.ReadString("My Settings", "C:\\key.1", ""), bytes);
    EXPECT_EQ(ini.ReadString("My Settings", "padded", ""), "two words");
}

TEST_F(XMLIniFileTest, OnlyReadingRewritesTheFile)
{
    std::string unix;
    // Without the carriage returns the file differs from the fixture, so the final comparison can
    // succeed only if the store wrote it again.
    for (char c : Fixture("handoff.xml"))
        if (c != '\r')
            unix += c;
    WriteFile(File_, unix);
    {
        TXMLIniFile ini(File_);
        EXPECT_EQ(ini.ReadString("Neovane", "FileCount", ""), "7");
    }
    EXPECT_EQ(ReadFile(File_), Fixture("handoff.xml"));
}

TEST_F(XMLIniFileTest, DamagedFilesYieldWhatCouldBeReadWithoutError)
{
    const std::string good = Fixture("handoff.xml");
    // Cuts the document before its closing tag and adds a second section that lacks its end tag;
    // only the complete first one, Neovane, is expected back.
    const std::string secondWithoutEnd =
        good.substr(0, good.rfind("\r\n</Section-list>")) +
        "  <Section>\r\n  <SectionData>\r\n\r\n  </SectionData>\r\n  <SectionName>Other</SectionName>\r\n";
    struct Case {
        std::string name, bytes;
        std::vector<std::string> sections;
    };
    // The noise case passes its length, 23, because the leading zero byte would otherwise end the
    // string at once. It yields one section with an empty name.
    const Case cases[] = {
        {"empty file", Fixture("damaged-empty.xml"), {}},
        {"other section name", Fixture("damaged-other-section.xml"), {"Updater"}},
        {"cut short", Fixture("damaged-cut-short.xml"), {}},
        {"last section unclosed", secondWithoutEnd, {"Neovane"}},
        {"binary noise", std::string("\0\xFF<Section><<</Section>", 23), {""}},
    };
    for (const Case& c : cases) {
        WriteFile(File_, c.bytes);
        TXMLIniFile ini(File_);
        EXPECT_EQ(ini.ReadSections(), c.sections) << c.name;
    }
}

TEST_F(XMLIniFileTest, WriteErrorsReachTheCaller)
{
    const auto unwritable = Dir_ / "missing-folder" / "store.xml";
    // The constructor accepts the path, as the next block shows, so this error comes from the
    // destructor's write.
    EXPECT_THROW({ TXMLIniFile ini(unwritable); }, std::system_error);
    {
        TXMLIniFile ini(unwritable);
        EXPECT_THROW(ini.UpdateFile(), std::system_error);
        // With the folder in place the destructor can write. Without it, a second error would
        // leave the block and fail the test.
        std::filesystem::create_directory(Dir_ / "missing-folder");
    }
    // Shows that the failed UpdateFile did not stop the later write on destruction.
    EXPECT_TRUE(std::filesystem::exists(unwritable));
    // Another exception on its way out is not replaced by the write error.
    std::filesystem::remove_all(Dir_ / "missing-folder");
    // The destructor runs here while out_of_range is unwinding the stack; a write error escaping
    // from it would end the program through std::terminate.
    EXPECT_THROW(
        {
            TXMLIniFile ini(unwritable);
            throw std::out_of_range("first");
        },
        std::out_of_range);
}
