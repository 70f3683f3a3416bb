/*
 * Packs small tar.gz archives in a temporary folder, unpacks them and compares what lies on disk
 * with what was packed. TExtraction writes the archive and points an extractor at a target folder
 * without running it, so a test can still add a progress callback or damage the archive before it
 * calls Extract. Archive, target and temporary files share one root, so listing that root also
 * shows files that strayed from the target. Later tests cover the extractor that removes its
 * download and writes a hand-off file, and archives made by the system's tar.
 */
#include "ArchiveBuilder.h"
#include "UpdateTestSupport.h"
#include "update/NeovaneTarGzExtractor.h"
#include "update/TarGzExtractor.h"
#include "update/UpdateSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace updatetest;
using update::TTarGzExtractor;
using updateserver::TArchiveBuilder;
using updateserver::TTarEntry;
using TKind = TTarEntry::TKind;

namespace {

// Leaves Kind at its default, which the tests rely on to mean a regular file.
TTarEntry File(const std::string& name, const std::string& content, int mode = 0644)
{
    TTarEntry entry;
    entry.Name = name;
    entry.Content = content;
    entry.Mode = mode;
    return entry;
}

// For directories and links, which carry no content; the target matters for links only.
TTarEntry Other(TKind kind, const std::string& name, const std::string& target = {})
{
    TTarEntry entry;
    entry.Kind = kind;
    entry.Name = name;
    entry.LinkTarget = target;
    entry.Mode = 0755;
    return entry;
}

// An archive in the test's folder and an extractor aimed at a fresh target folder.
struct TExtraction {
    // The entries go in unsorted, as given, because the tests for duplicates and links depend on
    // which entry comes first. The stored name ends up in the gzip header and has nothing to do
    // with the name of the archive on disk.
    TExtraction(const TTempFolder& temp, const std::vector<TTarEntry>& entries,
                const std::string& storedName = "update.tar")
        : Archive(temp.Root / "download.tar.gz"), Target(temp.Root / "target")
    {
        TArchiveBuilder builder;
        for (const auto& entry : entries)
            builder.Add(entry);
        WriteFile(Archive, builder.TarGz(storedName));
        fs::create_directories(Target);
        Extractor.SetArchiveFileName(Archive.string());
        Extractor.SetTargetDirectory(Target.string());
    }
    fs::path Archive;
    fs::path Target;
    TTarGzExtractor Extractor;
};

// Lists everything below a folder as relative paths with forward slashes, a folder marked by a
// trailing "/", so that a file and a folder of the same name cannot be mistaken for each other.
std::vector<std::string> Tree(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).generic_string() + (entry.is_directory() ? "/" : ""));
    // A directory iterator promises no order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Extractor, WritesFilesCreatingTheirFolders)
{
    TTempFolder temp;
    // The leading 4 is the set-user-ID bit: 04755 must arrive on disk as 0755.
    TTarEntry program = File("bin/Tardigo", "program", 04755);
    program.ModificationTime = 1600000000;
    TExtraction x(temp, {Other(TKind::Directory, "bin/"), program, Other(TKind::Directory, "empty/"),
                         File("lang/de/german.txt", "Deutsch", 0444), File("readme.txt", "")});
    std::vector<int> progress;
    x.Extractor.SetOnProgress([&](TTarGzExtractor&, int percent, bool&) { progress.push_back(percent); });
    x.Extractor.Extract();

    // Five entries were packed, but the two directory entries do not count.
    EXPECT_EQ(x.Extractor.EntryCount(), 3);
    EXPECT_EQ(x.Extractor.EntryNames(), (update::TLines{"bin/Tardigo", "lang/de/german.txt", "readme.txt"}));
    EXPECT_EQ(Tree(x.Target), (std::vector<std::string>{"bin/", "bin/Tardigo", "lang/", "lang/de/",
                                                        "lang/de/german.txt", "readme.txt"}))
        << "directories only as the files need them";
    EXPECT_EQ(ReadFile(x.Target / "bin/Tardigo"), "program");
    struct stat info {};
    // An assertion that ends the test, since the checks of mode and time below would otherwise
    // read a structure that was never filled.
    ASSERT_EQ(::stat((x.Target / "bin/Tardigo").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "never the set-user-ID bit";
    EXPECT_EQ(info.st_mtime, 1600000000);
    ASSERT_EQ(::stat((x.Target / "lang/de/german.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    // One call per file with the percentage rounded down, so three files give 33, 66 and 100; a
    // closing call then repeats the 100. The directory entries cause no call of their own.
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100, 100}));
    EXPECT_TRUE(temp.TmpEntries().empty()) << "the intermediate tar file is gone";
    EXPECT_TRUE(fs::exists(x.Archive)) << "the plain extractor keeps the archive";
}

TEST(Extractor, LaterDuplicateWinsEvenOverAReadOnlyFile)
{
    TTempFolder temp;
    // The first copy lands with mode 0444, which an ordinary user cannot open for writing again,
    // so the second copy has to replace the file rather than write into it. Both copies are
    // counted.
    TExtraction x(temp, {File("a.txt", "first", 0444), File("a.txt", "second")});
    x.Extractor.Extract();
    EXPECT_EQ(x.Extractor.EntryCount(), 2);
    EXPECT_EQ(ReadFile(x.Target / "a.txt"), "second");
}

TEST(Extractor, EmptyTarGivesNoEntries)
{
    TTempFolder temp;
    TExtraction x(temp, {});
    x.Extractor.Extract();
    EXPECT_EQ(x.Extractor.EntryCount(), 0);
    // The target was made by TExtraction, so this asks about an existing folder.
    EXPECT_TRUE(fs::is_empty(x.Target));
    EXPECT_TRUE(temp.TmpEntries().empty());
}

TEST(Extractor, IntermediateFileIsNamedAfterTheGzipHeader)
{
    // Pairs the name stored in the gzip header with the file name expected in the temporary
    // folder. Only the part after the last "/" is used, so "../../escape.tar" becomes
    // "escape.tar"; where that part is empty, as in "dir/" or with no stored name, the file is
    // called "unknown".
    const struct {
        std::string Stored;
        std::string Intermediate;
    } cases[] = {
        {"", "unknown"},           {"update.tar", "update.tar"}, {"../../escape.tar", "escape.tar"},
        {"/etc/passwd", "passwd"}, {"dir/", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        TTempFolder temp;
        TExtraction x(temp, {File("a", "1")}, c.Stored);
        std::vector<std::string> seen;
        // Each call overwrites the last listing, so what is compared is the state at the final
        // progress call: the intermediate file must still be there then and be gone once Extract
        // returns.
        x.Extractor.SetOnProgress([&](TTarGzExtractor&, int, bool&) { seen = temp.TmpEntries(); });
        x.Extractor.Extract();
        EXPECT_EQ(seen, std::vector<std::string>{c.Intermediate});
        EXPECT_TRUE(temp.TmpEntries().empty());
        EXPECT_EQ(Tree(temp.Root), (std::vector<std::string>{"download.tar.gz", "target/", "target/a", "tmp/"}));
    }
}

TEST(Extractor, IntermediateFileNeverTakesThePlaceOfAnotherFile)
{
    // The stored name comes from the server; another program's file of that
    // name in the temporary folder stays as it is.
    TTempFolder temp;
    // This is the very name the extractor would derive from "/etc/passwd", so the wish for the
    // name and the file that holds it collide.
    WriteFile(temp.Tmp() / "passwd", "someone else's");
    TExtraction x(temp, {File("a", "1")}, "/etc/passwd");
    x.Extractor.Extract();
    EXPECT_EQ(ReadFile(temp.Tmp() / "passwd"), "someone else's");
    // The extraction must succeed although the name is taken, and clean up its own file without
    // touching this one.
    EXPECT_EQ(temp.TmpEntries(), std::vector<std::string>{"passwd"});
    EXPECT_EQ(ReadFile(x.Target / "a"), "1");
}

TEST(Extractor, EntriesOutsideTheTargetAreWrittenNowhere)
{
    TTempFolder temp;
    // Covers a climb, an absolute path and a climb hidden behind a folder. "ok/../inside" would
    // resolve to a place within the target, yet it is skipped too: a ".." anywhere in the name is
    // enough. The listing below also shows that no "a" or "ok" folder is left over from the
    // skipped names.
    TExtraction x(temp, {File("../x", "climb"), File("/tmp/abs-tardigo-test", "absolute"),
                         File("a/../../y", "nested climb"), File("ok/../inside", "stays"), File("good", "good")});
    x.Extractor.Extract();
    EXPECT_EQ(x.Extractor.EntryCount(), 5) << "listed and counted, just not written";
    EXPECT_EQ(Tree(temp.Root), (std::vector<std::string>{"download.tar.gz", "target/", "target/good", "tmp/"}));
    // Checked on its own because this path lies outside the root that the listing covers.
    EXPECT_FALSE(fs::exists("/tmp/abs-tardigo-test"));
}

TEST(Extractor, LinksAreNeverCreatedOrFollowed)
{
    TTempFolder temp;
    const fs::path outside = temp.Root / "outside";
    fs::create_directories(outside);
    // The order matters: if the symlink were created, the later "escape/planted" would be written
    // through it into the outside folder. As links are passed over, "escape" becomes an ordinary
    // folder made for that file.
    TExtraction x(temp, {File("real", "data"), Other(TKind::Symlink, "escape", outside.string()),
                         Other(TKind::Hardlink, "twin", "real"), File("escape/planted", "through the link")});
    x.Extractor.Extract();
    // Unlike names that leave the target, links are not even listed, so they do not raise the
    // count either.
    EXPECT_EQ(x.Extractor.EntryNames(), (update::TLines{"real", "escape/planted"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(x.Target / "escape"));
    EXPECT_EQ(ReadFile(x.Target / "escape/planted"), "through the link");
    EXPECT_FALSE(fs::exists(x.Target / "twin"));
}

TEST(Extractor, FailuresCarryTheirMessage)
{
    TTempFolder temp;
    TTarGzExtractor none;
    // With a target but no archive name, only the first message can be meant.
    none.SetTargetDirectory(temp.Root.string());
    EXPECT_EQ(FailureOf([&] { none.Extract(); }), "TarGz Filename not set.");
    TTarGzExtractor noTarget;
    // No such archive is made here; the message about the folder shows that both settings are
    // checked before the archive is opened.
    noTarget.SetArchiveFileName("x.tar.gz");
    EXPECT_EQ(FailureOf([&] { noTarget.Extract(); }), "Directory to extract not set.");

    TExtraction damaged(temp, {File("a", std::string(4096, 'a'))});
    std::string bytes = ReadFile(damaged.Archive);
    // Cutting the file in half leaves a valid gzip start whose data ends too early.
    WriteFile(damaged.Archive, bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(FailureOf([&] { damaged.Extractor.Extract(); }),
              "Unexpected end of archive " + damaged.Archive.string() + ".");
    EXPECT_TRUE(temp.TmpEntries().empty()) << "the partial intermediate file is removed";
    // The gzip layer is intact this time, so the failure has to come from reading the tar. The
    // same extractor is used again, which shows that a failed Extract does not spoil the next one.
    // The wording of the message is left open.
    WriteFile(damaged.Archive, TArchiveBuilder::Gzip("this is not a tar file, only text", "x.tar"));
    EXPECT_NE(FailureOf([&] { damaged.Extractor.Extract(); }), "") << "no tar inside";
    EXPECT_TRUE(temp.TmpEntries().empty()) << "the intermediate file is removed";
}

TEST(Extractor, ProgressCanAbortAndBlockedFilesFail)
{
    TTempFolder temp;
    TExtraction x(temp, {File("a", "1"), File("b", "2")});
    // The callback stops the run by setting its last argument. It does so on the first call, so
    // "b", the second file, must never be written.
    x.Extractor.SetOnProgress([](TTarGzExtractor&, int, bool& abort) { abort = true; });
    EXPECT_EQ(FailureOf([&] { x.Extractor.Extract(); }), "Extraction aborted.");
    EXPECT_FALSE(fs::exists(x.Target / "b"));

    TTempFolder other;
    // "dir" is unpacked as a file first, so the folder that "dir/inner" needs cannot be made.
    TExtraction blocked(other, {File("dir", "a file where a folder is"), File("dir/inner", "x")});
    EXPECT_TRUE(FailureOf([&] { blocked.Extractor.Extract(); }).starts_with("Cannot create directory"));
}

TEST(Extractor, TargetFolderEndsWithOneSeparator)
{
    TTarGzExtractor extractor;
    // Extra separators shrink to one and a missing one is added, so a relative name can be
    // appended directly.
    extractor.SetTargetDirectory("/tmp/x///");
    EXPECT_EQ(extractor.TargetDirectory(), "/tmp/x/");
    extractor.SetTargetDirectory("/tmp/y");
    EXPECT_EQ(extractor.TargetDirectory(), "/tmp/y/");
}

// The counterpart to the plain extractor, which leaves the archive where it is.
TEST(NeovaneExtractor, RemovesTheDownload)
{
    TTempFolder temp;
    const fs::path archive = temp.Root / "download.tar.gz";
    TArchiveBuilder builder;
    builder.Add(File("bin/Neovane", "installer"));
    WriteFile(archive, builder.TarGz("u.tar"));
    fs::create_directories(temp.Root / "app");
    update::TNeovaneTarGzExtractor extractor;
    extractor.SetArchiveFileName(archive.string());
    extractor.SetTargetDirectory((temp.Root / "target").string());
    extractor.SetApplicationRootPath((temp.Root / "app").string() + "/");
    // Writing the hand-off file is on unless switched off; here only the fate of the archive
    // counts.
    extractor.SetWriteHandOff(false);
    extractor.Extract();
    EXPECT_FALSE(fs::exists(archive));
}

TEST(NeovaneExtractor, OnlyATopLevelInstallerIsTakenForTheInstaller)
{
    const std::string name = update::InstallerFileName;
    const struct {
        // Only the plain name, with or without a leading "./", counts as the installer. The other
        // rows contain the name as a part: in a longer name, below a folder, or as a folder
        // itself.
        update::TLines Entries;
        bool Found;
    } cases[] = {
        {{name}, true},
        {{"./" + name}, true},
        {{"doc/" + name + "-notes.txt"}, false},
        {{"bin/" + name}, false},
        {{name + ".old", "x" + name}, false},
        {{name + "/readme"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entries.front());
        TTempFolder temp;
        const fs::path archive = temp.Root / "download.tar.gz";
        TArchiveBuilder builder;
        for (const auto& entry : c.Entries)
            builder.Add(File(entry, "content"));
        WriteFile(archive, builder.TarGz("u.tar"));
        update::TNeovaneTarGzExtractor extractor;
        extractor.SetArchiveFileName(archive.string());
        extractor.SetTargetDirectory((temp.Root / "target").string());
        extractor.SetWriteHandOff(false);
        extractor.Extract();
        EXPECT_EQ(extractor.ContainsEntry(name), c.Found);
    }
}

TEST(NeovaneExtractor, EmptyArchiveAndNoLanguageWriteTheirHandOff)
{
    TTempFolder temp;
    const fs::path archive = temp.Root / "download.tar.gz";
    // A builder without entries still yields a readable archive, which leads to a file count of 0
    // instead of an error.
    WriteFile(archive, TArchiveBuilder().TarGz("u.tar"));
    const std::string app = (temp.Root / "app").string() + "/";
    fs::create_directories(app);
    update::TNeovaneTarGzExtractor extractor;
    extractor.SetArchiveFileName(archive.string());
    extractor.SetTargetDirectory((temp.Root / "target").string());
    extractor.SetApplicationRootPath(app);
    extractor.SetFileToStart(app + "Tardigo");
    extractor.Extract();
    // The extracted path ends in "/" although the target was set without one. No language was set,
    // so the document has no Language element, while the empty Params element is still written.
    EXPECT_EQ(ReadFile(app + "neovane.xml"), HandOffDocument({{"ApplicationRootPath", app},
                                                              {"ExtractedPath", (temp.Root / "target").string() + "/"},
                                                              {"FileToStart", app + "Tardigo"},
                                                              {"FileCount", "0"},
                                                              {"Params", ""}}));
}

namespace {

// A tar.gz of the files below `source`, written by GNU tar (for what the
// archive builder does not write: holes, names beyond 100 bytes).
fs::path TarOf(const TTempFolder& temp, const fs::path& source, const std::string& options = {})
{
    // The tar file lies beside the source folder, not in it, so that tar does not try to pack its
    // own output.
    const fs::path tar = temp.Root / "made.tar";
    const std::string command = "tar " + options + " -C " + source.string() + " -cf " + tar.string() + " .";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("tar failed");
    fs::path archive = temp.Root / "made.tar.gz";
    // Packing with the builder instead of tar's own gzip option keeps the name in the gzip header
    // under the test's control.
    WriteFile(archive, TArchiveBuilder::Gzip(ReadFile(tar), "update.tar"));
    return archive;
}

} // namespace

// A file that is nothing but a hole is stored as no data at all; unpacked,
// it must still have its size, or the installed file would be empty.
TEST(Extractor, ASparseFileKeepsItsSize)
{
    if (::access("/usr/bin/tar", X_OK) != 0 && ::access("/bin/tar", X_OK) != 0)
        GTEST_SKIP() << "needs GNU tar to write a sparse archive";
    TTempFolder temp;
    const fs::path source = temp.Root / "source";
    fs::create_directories(source);
    {
        std::ofstream hole(source / "hole.bin", std::ios::binary);
    }
    // Growing the empty file writes no data, which leaves a hole of 300000 bytes; with "--sparse"
    // tar then records the hole instead of the zeros.
    fs::resize_file(source / "hole.bin", 300000);
    const fs::path archive = TarOf(temp, source, "--sparse");
    TTarGzExtractor extractor;
    extractor.SetArchiveFileName(archive.string());
    // This folder does not exist yet; the extractor has to make it.
    extractor.SetTargetDirectory((temp.Root / "target").string());
    extractor.Extract();
    EXPECT_EQ(fs::file_size(temp.Root / "target" / "hole.bin"), 300000u);
    EXPECT_EQ(ReadFile(temp.Root / "target" / "hole.bin"), std::string(300000, '\0'));
}

// The installer writes each file under a side name 31 bytes longer first: a
// longer name could be unpacked but never installed.
TEST(Extractor, ANameTooLongToInstallStopsTheUpdate)
{
    if (::access("/usr/bin/tar", X_OK) != 0 && ::access("/bin/tar", X_OK) != 0)
        GTEST_SKIP() << "needs GNU tar to write names beyond 100 bytes";
    // With the 31 bytes of the side name, 224 bytes come to 255, the usual limit for one file name
    // on Linux. The limit is for a single name, not the path: below "dir/" the full 224 bytes
    // still fit.
    const std::string longest(TTarGzExtractor::MaxNameLength, 'a');
    for (const bool fits : {true, false}) {
        TTempFolder temp;
        // One byte over the limit. The file system takes a name of 225 bytes, so only the
        // extractor's own check can refuse it.
        const std::string name = fits ? longest : longest + "b";
        WriteFile(temp.Root / "source" / "dir" / name, "content");
        TTarGzExtractor extractor;
        extractor.SetArchiveFileName(TarOf(temp, temp.Root / "source").string());
        extractor.SetTargetDirectory((temp.Root / "target").string());
        if (fits) {
            extractor.Extract();
            EXPECT_EQ(ReadFile(temp.Root / "target" / "dir" / name), "content");
        } else {
            EXPECT_EQ(FailureOf([&] { extractor.Extract(); }),
                      "The update archive holds a file name longer than 224 bytes: " + name);
            // Not even the parent folder may appear, so the name has to be checked before anything
            // is made for the entry.
            EXPECT_FALSE(fs::exists(temp.Root / "target" / "dir"));
        }
    }
}
