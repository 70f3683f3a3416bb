/*
 * Checks that SaveHandOff and LoadHandOff agree on one XML document, byte for byte, and that
 * loading copes with absent keys but rejects damaged files. Each test works on a file in its own
 * temporary folder, and the shared sample job has to stay equal to the content of handoff.xml.
 */
#include "support/Files.h"
#include "support/TempDir.h"
#include "xmlstore/HandOff.h"
#include "xmlstore/XMLIniFile.h"
#include "xmlstore/XmlFixtures.h"
#include "xmlstore/xmlworks.h"

#include <gtest/gtest.h>

using namespace xmlstore;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

namespace {

// Params is left at its default, which the reader test expects to come back empty. The raw strings
// let a path end in a backslash without escaping the closing quote.
THandOff SampleJob()
{
    THandOff job;
    job.ApplicationRootPath = R"(C:\Programs\Tardigo\)";
    job.ExtractedPath = R"(C:\Temp\5F1C0A8E2B9D4C37A6E0B1D2C3F4A5B6\)";
    job.FileToStart = R"(C:\Programs\Tardigo\Tardigo.exe)";
    job.FileCount = 7;
    job.Language = "english";
    return job;
}

class HandOffTest : public ::testing::Test {
protected:
    TTempDir Dir_;
    // Built from Dir_, so it has to be declared after it.
    std::filesystem::path File_ = Dir_ / HandOffFileName;
};

} // namespace

TEST_F(HandOffTest, WriterProducesTheDocumentByteForByte)
{
    SaveHandOff(File_, SampleJob());
    EXPECT_EQ(ReadFile(File_), Fixture("handoff.xml"));
}

TEST_F(HandOffTest, ReaderGetsTheValuesAndRewritesTheSameFile)
{
    WriteFile(File_, Fixture("handoff.xml"));
    const THandOff job = LoadHandOff(File_);
    const THandOff expected = SampleJob();
    EXPECT_EQ(job.ApplicationRootPath, expected.ApplicationRootPath);
    EXPECT_EQ(job.ExtractedPath, expected.ExtractedPath);
    EXPECT_EQ(job.FileToStart, expected.FileToStart);
    EXPECT_EQ(job.FileCount, 7);
    EXPECT_EQ(job.Params, "");
    EXPECT_EQ(job.Language, "english");
    EXPECT_EQ(ReadFile(File_), Fixture("handoff.xml"));
}

TEST_F(HandOffTest, MissingKeysTakeTheirDefaults)
{
    {
        // The inner scope matters: the store writes its file when destroyed, and LoadHandOff must
        // find it there.
        TXMLIniFile ini(File_);
        ini.WriteString(HandOffSection, "FileToStart", "/opt/tardigo/Tardigo");
    }
    const THandOff job = LoadHandOff(File_);
    EXPECT_EQ(job.FileToStart, "/opt/tardigo/Tardigo");
    EXPECT_EQ(job.FileCount, 0);
    EXPECT_EQ(job.Language, "German");
    EXPECT_EQ(job.ExtractedPath, "");
}

TEST_F(HandOffTest, DamagedFilesFailTheFileCountConversion)
{
    // Where rewrittenEmpty is false, the file's content after the failure is left unchecked.
    struct Case {
        const char* fixture;
        bool rewrittenEmpty;
    };
    const Case cases[] = {
        {"damaged-empty.xml", true},
        {"damaged-other-section.xml", false},
        {"damaged-cut-short.xml", true},
        {"damaged-filecount-abc.xml", false},
    };
    for (const Case& c : cases) {
        WriteFile(File_, Fixture(c.fixture));
        EXPECT_THROW(LoadHandOff(File_), EXMLException) << c.fixture;
        if (c.rewrittenEmpty) {
            // The load throws, yet the file has already been replaced by an empty store.
            EXPECT_EQ(ReadFile(File_), Fixture("empty-store.xml")) << c.fixture;
        }
    }
}

TEST_F(HandOffTest, WriterWithoutLanguageKeepsTheEarlierOneAndUpdatesInPlace)
{
    SaveHandOff(File_, SampleJob());
    THandOff next = SampleJob();
    next.Language.clear();
    next.FileCount = 12;
    // The trailing blank is there to be lost: the value comes back as "-a -b".
    next.Params = "-a -b ";
    SaveHandOff(File_, next);
    const THandOff job = LoadHandOff(File_);
    EXPECT_EQ(job.Language, "english");
    EXPECT_EQ(job.FileCount, 12);
    EXPECT_EQ(job.Params, "-a -b");
    TXMLIniFile ini(File_);
    // Six names in their first order show that the second save replaced values instead of
    // appending keys.
    EXPECT_EQ(ini.ReadSection(HandOffSection),
              (std::vector<std::string>{"ApplicationRootPath", "ExtractedPath", "FileToStart", "FileCount", "Params",
                                        "Language"}));
}
