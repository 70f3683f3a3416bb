/*
 * Drives the update wizard from the search to the start of the installer and checks what it shows,
 * writes and leaves behind. TOfflineSession joins the module list and the exchange without a
 * server, for the parsing and placeholder tests. TSearchRun runs a whole session against a local
 * test server, with a recording view in place of the window and a list of started programs. The
 * view's callbacks let a test press Cancel in mid-transfer. After a failure the tests look for
 * leftovers in the temporary folder, for hand-off files in the program folder and for a started
 * installer.
 */
#include "RawServer.h"
#include "SessionRun.h"
#include "update/Neovane.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <chrono>
#include <optional>

using namespace updatetest;
using update::TFinishState;
using update::TNeovane;
using update::TUpdateSession;
using updateserver::TUpdateServerConfig;
using namespace std::chrono_literals;

namespace {

// The module lists and the exchange of an application folder, with a
// recording view and no server.
struct TOfflineSession {
    // The steps build on each other: the list must be on disk before PrepareInstalledList reads
    // it, and only then can the exchange be given the result. An empty text writes no file at all,
    // which stands for a program folder without an installed list.
    explicit TOfflineSession(const TTempFolder& temp, const std::string& installedList) : App(temp.Root / "app")
    {
        fs::create_directories(App);
        if (!installedList.empty())
            WriteFile(App / "neovane.dou", installedList);
        // Joining with an empty path adds the trailing separator to the folder name.
        Modules.PrepareInstalledList((App / "").string());
        Exchange.SetUpdateUser("NV_tardigo");
        Exchange.SetProductId(30);
        Exchange.SetLanguage("german");
        Exchange.SetInstalledList(Modules.InstalledList());
    }
    fs::path App;
    TRecordingView View;
    // Must stay above Exchange: members are built in the order of declaration, and Exchange is
    // handed this client when it is built.
    update::THttpClient Http;
    update::TUpdateExchange Exchange{Http};
    update::TModuleList Modules;
};

// Lists regular files only, so a leftover empty folder does not show up here. Sorted because the
// iterator's order is not fixed.
std::vector<std::string> FilesBelow(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Session, ReplacesEveryPlaceholderInAnyCase)
{
    TTempFolder temp;
    TOfflineSession offline(temp, Fixture("neovane.dou"));
    // A reference to the exchange inside the session, so the user name changed further down is
    // seen through it.
    const update::TUpdateExchange& exchange = offline.Exchange;
    const update::TModuleList& modules = offline.Modules;
    // Upper and lower case make no difference to the placeholder, and the value keeps its own
    // spelling.
    EXPECT_EQ(exchange.ReplacePlaceholders(
                  "<UpUser>/<upuser>|<CLIENTVERSION>|<Product>|<prodver>|<ModRel>|<FLTYPE>|<lang>|<LANG>"),
              "NV_tardigo/NV_tardigo|2|30|1.0|1|253|german|german");
    EXPECT_EQ(exchange.ReplacePlaceholders("<modfile><MODFILE>"),
              update::JoinLines(modules.InstalledList()) + update::JoinLines(modules.InstalledList()));
    // Text in angle brackets that is no known placeholder is passed on unchanged.
    EXPECT_EQ(exchange.ReplacePlaceholders("plain <text> stays"), "plain <text> stays");
    // A value is data: placeholders inside it stay as they are.
    offline.Exchange.SetUpdateUser("a<product><LANG>");
    // If inserted values were searched again, the result would be "a30german|30".
    EXPECT_EQ(exchange.ReplacePlaceholders("<upuser>|<product>"), "a<product><LANG>|30");

    TTempFolder bare;
    // Without an installed list the placeholder turns into nothing; it does not stay in the text.
    TOfflineSession none(bare, "");
    EXPECT_EQ(none.Exchange.ReplacePlaceholders("[<modfile>]"), "[]");
}

TEST(Session, InstalledListMarksMissingFilesAndDropsChanges)
{
    TTempFolder temp;
    fs::create_directories(temp.Root / "app");
    // Has to exist before the session is set up, because the list is compared with the folder
    // while it is being prepared. Only the file of module 1 is put there.
    WriteFile(temp.Root / "app" / "Tardigo", "present");
    TOfflineSession offline(temp, Fixture("neovane.dou"));
    const std::string text = update::JoinLines(offline.Modules.InstalledList());
    pugi::xml_document sent;
    // The joined lines are parsed again as XML, so the list has to stay well-formed after the
    // edits.
    ASSERT_TRUE(sent.load_string(text.c_str()));
    EXPECT_TRUE(sent.select_nodes("//change").empty());
    const auto present = sent.select_node("//module[@id='1']/file").node();
    const auto missing = sent.select_node("//module[@id='2']/file").node();
    // A file that is there gets no "download" attribute at all, not one that says "false".
    EXPECT_FALSE(present.attribute("download"));
    EXPECT_STREQ(missing.attribute("download").value(), "true");
    EXPECT_STREQ(missing.attribute("path").value(), "lang/de/");

    EXPECT_EQ(offline.Modules.InstalledAttribute("2", "version"), "1.0");
    // An unknown module and an unknown attribute both give an empty text instead of an error.
    EXPECT_EQ(offline.Modules.InstalledAttribute("9", "version"), "");
    EXPECT_EQ(offline.Modules.InstalledAttribute("1", "nothing"), "");
}

TEST(Session, UnreadableInstalledListCountsAsNone)
{
    // One list breaks off in the middle of a tag, the other holds no markup. Both must be treated
    // like a first installation, so that a damaged file cannot block the update.
    for (const char* damaged : {"<product><module id='1'", "not xml at all"}) {
        TTempFolder temp;
        TOfflineSession offline(temp, damaged);
        EXPECT_TRUE(offline.Modules.InstalledList().empty()) << damaged;
        EXPECT_EQ(offline.Modules.InstalledAttribute("1", "version"), "");
    }
}

TEST(Session, ParseAnswerTurnsModulesIntoRows)
{
    TTempFolder temp;
    // The id "abc" is no number and the id 7 occurs twice, to pin down how the modules of an
    // answer are matched with installed ones.
    TOfflineSession offline(
        temp, "<p><module id='1' version='1.0' state='old'/><module id='abc' version='0.9' state='alpha'/>"
              "<module id='7' version='7.1' state='first'/><module id='7' version='7.2' state='second'/></p>");
    // The answer spells the flag "True" and gives only param1, which shows that the case of the
    // flag does not matter and that missing parameters are filled with empty texts.
    offline.Modules.ParseAnswer(
        update::SplitLines(
            "<list>\r\n<module id='1' name='Core' version='2.0' state='new'>\r\n"
            "<change description='one'/><file name='a' path='x/y' update='True' fmask='5' param1='p'/></module>\r\n"
            "<module id='abc' name='Odd' caption='Odd one' version='1.0' state='beta'/>\r\n"
            "<module id='7' name='Twin A'/><module id='7' name='Twin B'/><module id='8' name='New'/>\r\n</list>"),
        offline.View);

    const auto& rows = offline.View.Rows;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].Caption, "Core") << "caption falls back to the name";
    EXPECT_EQ(rows[0].InstalledVersion, "1.0");
    EXPECT_EQ(rows[0].NewVersion, "2.0");
    EXPECT_EQ(rows[0].Changes, std::vector<std::string>{"one"});
    // The module counts as an update because one of its files does.
    EXPECT_TRUE(rows[0].Update);
    // The row's number falls back to -1 when the id cannot be read as one. The installed entry is
    // still found, as the next checks show.
    EXPECT_EQ(rows[1].Id, -1);
    EXPECT_EQ(rows[1].Caption, "Odd one");
    EXPECT_EQ(rows[1].InstalledState, "alpha") << "looked up by the id text";
    EXPECT_EQ(rows[2].InstalledVersion, "7.1");
    EXPECT_EQ(rows[3].InstalledVersion, "7.1") << "both take the first matching installed entry";
    // Module 8 has no installed entry, which leaves the version empty.
    EXPECT_EQ(rows[4].InstalledVersion, "");
    EXPECT_FALSE(rows[4].Update);

    const auto& modules = offline.Modules.Modules();
    ASSERT_EQ(modules.size(), 5u);
    ASSERT_EQ(modules[0]->Files.size(), 1u);
    const auto& file = *modules[0]->Files[0];
    // The path is kept as the server sent it, with no separator added.
    EXPECT_EQ(file.Path, "x/y");
    EXPECT_EQ(file.Params, (std::vector<std::string>{"p", "", ""}));
    EXPECT_EQ(file.FileTypes, update::FileTypesFromMask(5));
    EXPECT_TRUE(offline.Modules.UpdatesFound());
    // With updates found the wizard is not finished yet, so no end state may be set.
    EXPECT_EQ(offline.View.State, TFinishState::fsNone);
}

TEST(Session, AnswerWithoutUpdatesFinishesWithNoUpdates)
{
    TTempFolder temp;
    TOfflineSession offline(temp, "");
    // A flag of "false" and a missing flag both mean that there is nothing to fetch.
    offline.Modules.ParseAnswer({"<p><module id='1'><file name='a' update='false'/><file name='b'/></module></p>"},
                                offline.View);
    EXPECT_FALSE(offline.Modules.UpdatesFound());
    EXPECT_EQ(offline.View.State, TFinishState::fsNoUpdates);
    EXPECT_EQ(offline.View.Page, TRecordingView::TPage::Finished);
    // The whole list is compared, so the order is fixed too: the module list is closed before the
    // finish page appears.
    EXPECT_EQ(offline.View.Calls, (std::vector<std::string>{"BeginModuleList", "EndModuleList", "ShowFinishPage"}));
    EXPECT_EQ(offline.View.Rows[0].InstalledVersion, "") << "no installed list, no installed version";
}

TEST(Session, WholeUpdateRunsFromSearchToInstallerStart)
{
    TTempFolder temp;
    TSearchRun run(temp, {}, {{"Tardigo", "new program"}, {"lang/de/german.txt", "Deutsch"}});
    run.RunWizard();

    ASSERT_EQ(run.View.State, TFinishState::fsSuccess) << run.View.ErrorText;
    EXPECT_TRUE(run.View.Closed);
    // Also the order of the files in the archive.
    EXPECT_EQ(run.Session.ExtractedFiles(), (update::TLines{"Tardigo", "lang/de/german.txt"}));
    const std::string archive = run.Server.Archive();
    ASSERT_EQ(run.View.Begins.size(), 2u) << "the post's answer, then the archive";
    // The announced size has to be that of the archive as the server packed it, and the progress
    // has to end at exactly that number.
    EXPECT_EQ(run.View.Begins[1], static_cast<std::int64_t>(archive.size()));
    EXPECT_EQ(run.View.Done, static_cast<std::int64_t>(archive.size()));
    ASSERT_FALSE(run.View.Decompression.empty());
    EXPECT_EQ(run.View.Decompression.back(), 100);

    // Only the extraction folder is left in the temporary folder: no archive, no tar file.
    const auto left = temp.TmpEntries();
    // Ends the test here if the count is wrong, since the next lines take the first entry.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 32u);
    const fs::path extracted = temp.Tmp() / left[0];
    EXPECT_EQ(FilesBelow(extracted), (std::vector<std::string>{"Tardigo", "lang/de/german.txt"}));
    EXPECT_EQ(ReadFile(extracted / "lang/de/german.txt"), "Deutsch");

    // The new module list is the server's answer, split into lines and joined again, so its line
    // ends may differ from those of the fixture. It waits under a name of its own beside the old
    // list.
    EXPECT_EQ(ReadFile(run.App / "neovane.dou.new"), update::JoinLines(update::SplitLines(Fixture("modules.xml"))));
    EXPECT_EQ(run.Started, std::vector<std::string>{(run.App / update::InstallerFileName).string()});
    const auto& calls = run.View.Calls;
    // The search for the closing of the window begins at this position, so a window closed too
    // early would not be found.
    const auto start = std::find(calls.begin(), calls.end(), "StartProgram");
    ASSERT_NE(start, calls.end());
    EXPECT_NE(std::find(start, calls.end(), "CloseMainWindow"), calls.end()) << "closed only after the start";
    // This archive brought no installer, so the existing one stays.
    EXPECT_EQ(ReadFile(run.App / update::InstallerFileName), "old installer");
}

// The new installer takes the old one's place only once it has answered
// "--version"; it never runs from the extraction folder.
TEST(Session, ANewInstallerReplacesTheOldOneOnlyWhenItStarts)
{
    // An empty answer stands for an installer that could not be run or said nothing.
    struct Case {
        std::optional<std::string> answer;
        const char* installed;
    };
    // Only the first answer begins with the expected program name. The third shows that a program
    // which runs but names itself differently is turned down as well.
    for (const Case& c : {Case{"Neovane 1.0.3.0\n", "new installer"}, Case{std::nullopt, "old installer"},
                          Case{"Tardigo 1.0\n", "old installer"}}) {
        TTempFolder temp;
        TSearchRun run(temp, {}, {{"Tardigo", "new program"}, {update::InstallerFileName, "new installer"}});
        std::vector<std::string> checked;
        run.Session.SetInstallerCheck([&](const std::string& program) {
            // Reads the file at the moment of the check, which proves that the new installer is
            // the one being asked, and the size of the list that it is asked once.
            checked.push_back(ReadFile(program));
            return c.answer;
        });
        run.RunWizard();
        ASSERT_EQ(run.View.State, TFinishState::fsSuccess) << run.View.ErrorText;
        EXPECT_EQ(checked, std::vector<std::string>{"new installer"});
        EXPECT_EQ(ReadFile(run.App / update::InstallerFileName), c.installed);
        // Turning down the new installer is reported in a box but does not fail the update; the
        // old installer is started in its place.
        EXPECT_EQ(run.View.ErrorBoxes.size(), c.answer && c.answer->starts_with("Neovane") ? 0u : 1u);
        EXPECT_EQ(run.Started, std::vector<std::string>{(run.App / update::InstallerFileName).string()});
        // The exact list also rules out a side copy of the installer left behind in the program
        // folder.
        EXPECT_EQ(FilesBelow(run.App), (std::vector<std::string>{update::InstallerFileName, "Tardigo", "neovane.dou",
                                                                 "neovane.dou.new", "neovane.xml"}));
        const fs::path extracted = temp.Tmp() / temp.TmpEntries().at(0);
        // The installer is gone from the extraction folder whether it was accepted or not, so the
        // later installation cannot pick it up from there. The session still lists it among the
        // extracted files, hence the two below.
        EXPECT_EQ(FilesBelow(extracted), std::vector<std::string>{"Tardigo"});
        EXPECT_EQ(run.Session.ExtractedFiles().size(), 2u);
    }
}

// The installed list would record the release as installed, and the real
// update would never be offered again.
TEST(Session, AnArchiveWithoutAFileOfTheUpdateIsNotHandedOver)
{
    TTempFolder temp;
    TSearchRun run(temp, {}, {{"Tardigo", "new program"}});
    // Renames the file in the server's folder only. The module list still names "Tardigo", while
    // the archive now brings "Other".
    fs::rename(temp.Root / "product" / "files" / "Tardigo", temp.Root / "product" / "files" / "Other");
    run.RunWizard();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    EXPECT_EQ(run.View.ErrorText, "The update archive lacks the file Tardigo.");
    // Neither the job for the installer nor the new module list may be written, and the unpacked
    // folder is removed again.
    EXPECT_FALSE(fs::exists(run.App / "neovane.xml"));
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
    EXPECT_TRUE(temp.TmpEntries().empty());
    EXPECT_TRUE(run.Started.empty());
}

TEST(Session, InstallerInASubfolderChangesNothing)
{
    TTempFolder temp;
    // Only an installer at the top level of the archive is taken for a new one. This one is an
    // ordinary file of the update: it stays in the extraction folder, and no check or replacement
    // follows.
    const std::string nested = std::string("bin/") + update::InstallerFileName;
    TSearchRun run(temp, {}, {{"Tardigo", "new program"}, {nested, "nested installer"}});
    run.RunWizard();
    ASSERT_EQ(run.View.State, TFinishState::fsSuccess) << run.View.ErrorText;
    EXPECT_EQ(ReadFile(run.App / update::InstallerFileName), "old installer");
    const fs::path extracted = temp.Tmp() / temp.TmpEntries().at(0);
    EXPECT_EQ(ReadFile(extracted / nested), "nested installer");
}

TEST(Session, CancelDuringTheDownloadAbortsAndLeavesNoArchive)
{
    TTempFolder temp;
    // Eight mebibytes of random data hardly shrink when packed, which keeps the transfer long
    // enough for a Cancel to arrive in the middle.
    TSearchRun run(temp, {}, {{"big.bin", RandomBytes(8 << 20)}});
    bool cancelled = false;
    run.View.OnProgress = [&](std::int64_t) {
        // The search reports progress as well, so the page has to be asked for. The flag limits
        // the test to a single click, as further progress calls may follow.
        if (run.View.Page == TRecordingView::TPage::Download && !cancelled) {
            cancelled = true;
            run.View.ClickCancel();
        }
    };
    run.RunWizard();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run.View.State, TFinishState::fsAbort);
    // A Cancel is the user's choice and not a failure, so there is no error text.
    EXPECT_EQ(run.View.ErrorText, "");
    EXPECT_LT(run.View.Done, 8 << 20);
    EXPECT_TRUE(temp.TmpEntries().empty()) << "no archive and no extraction";
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
    EXPECT_TRUE(run.Started.empty());
    EXPECT_TRUE(run.View.Closed);
}

TEST(Session, FailedDownloadEndsInErrorWithoutArchive)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    // The search still succeeds with this setting, and the failure comes when the archive is
    // fetched.
    config.FailStep = 5;
    TSearchRun run(temp, config);
    run.RunWizard();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    // The server's status line is shown as it is.
    EXPECT_EQ(run.View.ErrorText, "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(temp.TmpEntries().empty());
    EXPECT_TRUE(run.Started.empty());
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
}

TEST(Session, DamagedArchiveEndsInErrorAndStartsNothing)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    // Replaces the archive while the module list stays valid, so the download itself succeeds and
    // the error arises when unpacking.
    config.ArchiveBytes = "this is no gzip data";
    TSearchRun run(temp, config);
    run.RunWizard();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    EXPECT_TRUE(run.View.ErrorText.starts_with("Error decompressing archive")) << run.View.ErrorText;
    // The busy state has to be ended on the way out of a failed extraction too, not only after a
    // good one.
    EXPECT_FALSE(run.View.Busy);
    EXPECT_FALSE(fs::exists(run.App / "neovane.xml"));
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
    EXPECT_TRUE(run.Started.empty());
}

TEST(Session, FailedInstallerStartKeepsTardigoRunning)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    run.StartFailure = "Cannot start Neovane: Permission denied";
    run.RunWizard();
    // The state still says success, since download and extraction went well; the failed start
    // shows only in the box, and the window stays open so that the user is not left without a
    // program.
    EXPECT_EQ(run.View.State, TFinishState::fsSuccess);
    EXPECT_EQ(run.View.ErrorBoxes, std::vector<std::string>{"Cannot start Neovane: Permission denied"});
    EXPECT_EQ(std::count(run.View.Calls.begin(), run.View.Calls.end(), "CloseMainWindow"), 0);
}

// Uses the real starter instead of the recording one, to show that a failure to execute the file
// gets back to the session although the program is started detached.
TEST(Session, InstallerThatCannotRunIsReportedByTheRealStarter)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    run.Session.SetProgramStarter(&TUpdateSession::StartDetachedProgram); // the installer file is not executable
    run.RunWizard();
    const std::string installer = (run.App / update::InstallerFileName).string();
    EXPECT_EQ(run.View.ErrorBoxes, std::vector<std::string>{"Cannot start " + installer + "."});
    EXPECT_EQ(std::count(run.View.Calls.begin(), run.View.Calls.end(), "CloseMainWindow"), 0);
}

TEST(Session, UnwritableModuleListStopsTheHandOver)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    fs::create_directories(run.App / "neovane.dou.new"); // a folder where the file should go
    run.RunWizard();
    ASSERT_EQ(run.View.ErrorBoxes.size(), 1u);
    EXPECT_TRUE(run.View.ErrorBoxes[0].starts_with("Cannot create file")) << run.View.ErrorBoxes[0];
    // The module list is written before the installer is started, so a failure there has to hold
    // back the start.
    EXPECT_TRUE(run.Started.empty());
    EXPECT_EQ(std::count(run.View.Calls.begin(), run.View.Calls.end(), "CloseMainWindow"), 0);
}

// An installation in a folder the user may not write (a system package, say)
// is found out before the download, not after it.
TEST(Session, ProgramFolderThatCannotBeWrittenEndsTheUpdateBeforeTheDownload)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    // Root writes wherever permission bits forbid it; sysfs refuses even root.
    const bool root = ::geteuid() == 0;
    // The two cases need different folders: an ordinary user is stopped by removing the write
    // permission, root only by a file system that refuses the write itself.
    const fs::path folder = root ? fs::path("/sys") : run.App;
    if (root)
        run.Session.SetApplicationDir(folder.string());
    else
        fs::permissions(run.App, fs::perms::owner_read | fs::perms::owner_exec);
    run.RunWizard();
    // Gives the write permission back before the checks, because an ordinary user could not delete
    // the folder's files afterwards without it.
    fs::permissions(run.App, fs::perms::owner_all);

    EXPECT_EQ(run.View.State, TFinishState::fsError);
    EXPECT_TRUE(run.View.ErrorText.starts_with("The program folder " + folder.string() + "/ cannot be written"))
        << run.View.ErrorText;
    // One transfer was begun, that of the search. A second would mean that the archive was fetched
    // for nothing.
    EXPECT_EQ(run.View.Begins.size(), 1u) << "the search's answer only, no archive";
    EXPECT_TRUE(temp.TmpEntries().empty());
    EXPECT_FALSE(fs::exists(folder / "neovane.xml"));
    EXPECT_TRUE(run.Started.empty());
}

// A packaged installation stays the package's even for root, who could write
// it: the update stops before the download, in the wizard's language.
TEST(Session, PackagedInstallationIsNeverUpdatedInPlace)
{
    // The first two rows are refused, the second because "link" leads to the same folder as "usr",
    // so paths are compared after links are resolved. The last two go ahead: "usr/local" is
    // exempt, and "us" is only the beginning of the name "usr", not a folder above the
    // installation.
    const struct {
        const char* Root;     // the package manager's folder ("/usr"), relative to the test's
        const char* Place;    // of the installation, relative to the test's
        const char* Language; // of the wizard
        const char* Start;    // of the error; empty: the update goes ahead
    } cases[] = {
        {"usr", "usr/libexec/tardigo", "english", "The program folder {app}/ belongs to the system's package manager"},
        {"link", "usr/libexec/tardigo", "german",
         "Das Programmverzeichnis {app}/ gehört der Paketverwaltung des Systems"},
        {"usr", "usr/local/tardigo", "english", ""},
        {"us", "usr/libexec/tardigo", "english", ""},
    };
    for (const auto& c : cases) {
        TTempFolder temp;
        TSearchRun run(temp, {});
        const fs::path app = temp.Root / c.Place;
        fs::create_directories(app.parent_path());
        // The run has already set up its program folder, so the folder is moved to the place under
        // test. Only the parent is created beforehand, which leaves the new name free for the
        // move.
        fs::rename(run.App, app);
        fs::create_directory_symlink(temp.Root / "usr", temp.Root / "link");
        run.Session.SetApplicationDir(app.string());
        run.Session.SetFileToStart((app / "Tardigo").string());
        // Runs once both paths point to the new place.
        run.Session.Prepare();
        run.Session.SetPackagedRoot((temp.Root / c.Root).string());
        run.Session.Exchange().SetLanguage(c.Language);
        run.RunWizard();
        std::string start = c.Start;
        // The 5 is the length of "{app}"; the "/" behind it stays in the text.
        if (const auto at = start.find("{app}"); at != std::string::npos)
            start.replace(at, 5, app.string());
        if (start.empty()) {
            EXPECT_EQ(run.View.State, TFinishState::fsSuccess) << c.Place << ": " << run.View.ErrorText;
            EXPECT_TRUE(fs::exists(app / "neovane.xml")) << c.Place;
            continue;
        }
        EXPECT_EQ(run.View.State, TFinishState::fsError) << c.Root;
        EXPECT_TRUE(run.View.ErrorText.starts_with(start)) << run.View.ErrorText;
        EXPECT_EQ(run.View.Begins.size(), 1u) << "the search's answer only, no archive";
        EXPECT_TRUE(temp.TmpEntries().empty());
        EXPECT_FALSE(fs::exists(app / "neovane.xml"));
        EXPECT_TRUE(run.Started.empty());
    }
}

TEST(Session, FinishBeforeTheEndOnlyClosesTheWizard)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    // Finish is pressed on the first page, before any search. It must close the wizard without
    // writing the module list or starting the installer, as there is nothing to hand over.
    run.Session.Execute(run.View, [&] { run.View.ClickFinish(); });
    EXPECT_TRUE(run.View.Closed);
    EXPECT_TRUE(run.Server.Log().Paths.empty()) << "no request from the welcome page";
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
    EXPECT_TRUE(run.Started.empty());

    TTempFolder other;
    TUpdateServerConfig failing;
    // Here the search itself fails, so Finish is pressed on a page that shows an error.
    failing.FailStep = 1;
    TSearchRun failed(other, failing);
    failed.RunWizard(); // the second Next does nothing on the finish page
    EXPECT_EQ(failed.View.State, TFinishState::fsError);
    EXPECT_TRUE(failed.View.Closed);
    EXPECT_FALSE(fs::exists(failed.App / "neovane.dou.new"));
    EXPECT_TRUE(failed.Started.empty());
}

TEST(Session, ThrottledDownloadKeepsCloseToTheAnnouncedRate)
{
    constexpr int Rate = 256 * 1024;
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Rate = std::to_string(Rate);
    // At 262144 bytes per second the 393216 random bytes take about 1.5 seconds, long enough to
    // measure a rate.
    TSearchRun run(temp, config, {{"Tardigo", "new program"}, {"payload.bin", RandomBytes(384 * 1024)}});
    std::chrono::steady_clock::time_point first;
    run.View.OnProgress = [&](std::int64_t) {
        // A time point that was never set equals the default one, so only the first progress call
        // on the download page sets the start.
        if (run.View.Page == TRecordingView::TPage::Download && first == std::chrono::steady_clock::time_point())
            first = std::chrono::steady_clock::now();
    };
    std::chrono::steady_clock::time_point last;
    // The first sign of unpacking marks the end of the download, as unpacking starts only when the
    // archive is complete.
    run.View.OnDecompression = [&](int) {
        if (last == std::chrono::steady_clock::time_point())
            last = std::chrono::steady_clock::now();
    };
    run.RunWizard();
    ASSERT_EQ(run.View.State, TFinishState::fsSuccess) << run.View.ErrorText;
    const double seconds = std::chrono::duration<double>(last - first).count();
    const double achieved = static_cast<double>(run.View.Done) / seconds;
    RecordProperty("achieved_bytes_per_second", static_cast<int>(achieved));
    // The limit holds from above; a loaded machine may only make it slower, so from below a hang guard:
    // ten times the download's line time.
    EXPECT_LT(achieved, Rate * 1.25) << seconds << " s";
    // A tenth of the rate is about 26214 bytes per second, which allows the 1.5 seconds to grow to
    // about 15.
    EXPECT_GT(achieved, Rate * 0.1) << seconds << " s";
}

TEST(Session, CancelWhileAThrottledTransferWaitsReachesTheSession)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Rate = std::to_string(64 * 1024);
    // At 65536 bytes per second four mebibytes would take about 64 seconds, so the test ends soon
    // only if the Cancel gets through while the transfer is waiting.
    TSearchRun run(temp, config, {{"big.bin", RandomBytes(4 << 20)}});
    bool cancelled = false;
    // The queue is served while the paced transfer waits; Cancel arrives from there.
    run.View.OnServe = [&] {
        // Waits for the first bytes, so that the click falls into a running transfer and not
        // before its start.
        if (run.View.Page == TRecordingView::TPage::Download && run.View.Done > 0 && !cancelled) {
            cancelled = true;
            run.View.ClickCancel();
        }
    };
    run.RunWizard();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run.View.State, TFinishState::fsAbort);
    EXPECT_TRUE(temp.TmpEntries().empty());
}

TEST(Session, ExtractionLeavesTheHandOffFileForTheInstaller)
{
    TTempFolder temp;
    TSearchRun run(temp, {}, {{"Tardigo", "new program"}, {"lang/de/german.txt", "Deutsch"}});
    run.RunWizard();
    ASSERT_EQ(run.View.State, TFinishState::fsSuccess) << run.View.ErrorText;
    // The folder has a random-looking name, so it is read from the temporary folder; at() throws
    // if that folder is empty instead of reading past the end.
    const std::string extracted = (temp.Tmp() / temp.TmpEntries().at(0)).string() + "/";
    const std::string app = run.App.string() + "/";
    // The comparison covers the whole document, so the order of the elements and the trailing "/"
    // on both folders are part of what the installer can rely on.
    EXPECT_EQ(ReadFile(run.App / "neovane.xml"), HandOffDocument({{"ApplicationRootPath", app},
                                                                  {"ExtractedPath", extracted},
                                                                  {"FileToStart", app + "Tardigo"},
                                                                  {"FileCount", "2"},
                                                                  {"Params", ""},
                                                                  {"Language", "english"}}));
}

TEST(Session, CancelDuringTheExtractionUndoesItAndHandsNothingOver)
{
    TTempFolder temp;
    TSearchRun::TFiles files{{update::InstallerFileName, "new installer"}};
    // Each part gets its own seed and so its own content. With the installer this makes nine
    // files.
    for (int i = 0; i < 8; ++i)
        files["part" + std::to_string(i)] = RandomBytes(1024, static_cast<unsigned>(i));
    TSearchRun run(temp, {}, files);
    run.View.OnDecompression = [&](int) {
        // The state already says success while the archive is being unpacked. The first Cancel
        // changes it, which also keeps this callback from clicking again.
        if (run.View.State == TFinishState::fsSuccess)
            run.View.ClickCancel();
    };
    run.RunWizard();

    EXPECT_EQ(run.View.State, TFinishState::fsAbort);
    EXPECT_EQ(run.View.Page, TRecordingView::TPage::Finished);
    EXPECT_EQ(run.View.ErrorText, "");
    // A full run reports more often than once per file, so fewer than nine calls prove that it
    // stopped early.
    EXPECT_LT(run.View.Decompression.size(), files.size()) << "the extraction went on after the Cancel";
    EXPECT_TRUE(temp.TmpEntries().empty()) << "no extraction folder, archive or tar file is left";
    EXPECT_FALSE(fs::exists(run.App / "neovane.xml"));
    // The archive did bring a new installer, but a cancelled extraction must not put it in place.
    EXPECT_EQ(ReadFile(run.App / update::InstallerFileName), "old installer");
    EXPECT_FALSE(fs::exists(run.App / "neovane.dou.new"));
    EXPECT_TRUE(run.Started.empty());
    EXPECT_TRUE(run.View.Closed);
}

TEST(Session, MissingTemporaryFolderIsShownAsTheWizardsError)
{
    TTempFolder temp;
    // Taken away before the session is prepared, so the failure exists before any page is shown.
    fs::remove_all(temp.Tmp());
    TNeovane session;
    session.SetApplicationDir((temp.Root / "app").string());
    TRecordingView view;
    bool shown = false;
    // Nothing may be thrown out of Execute: the error is kept until the search step and shown on
    // the finish page, where the user can read it and close the wizard.
    EXPECT_NO_THROW(session.Execute(view, [&] {
        shown = true;
        view.ClickNext(); // the search step reports what the preparation found
        view.ClickNext();
        view.ClickFinish();
    }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(view.State, TFinishState::fsError);
    EXPECT_EQ(view.Page, TRecordingView::TPage::Finished);
    EXPECT_EQ(view.ErrorText, "The temporary folder " + temp.Tmp().string() + " does not exist.");
    EXPECT_TRUE(view.Closed);
}

TEST(Session, ServersThatFallSilentEndInAnErrorInsteadOfAHang)
{
    // The search: the very first request gets no answer.
    TRawServer silent("", true);
    {
        TTempFolder temp;
        TSearchRun run(temp, {});
        // Turns the run away from the usual test server to one that accepts the request and then
        // says nothing.
        run.Session.Exchange().SetServerUrl(silent.Url("/list"));
        // The second value is the limit for silence that the message names; with 30 seconds for
        // the first, it is the one that ends the wait.
        run.Session.SetTimeouts(30s, 1s);
        run.Search();
        EXPECT_EQ(run.View.State, TFinishState::fsError);
        EXPECT_EQ(run.View.ErrorText, "The update server sent no data for 1 second.");
    }
    // The download: the archive stops after a few bytes.
    TRawServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n\x1f\x8b", true);
    TTempFolder temp;
    TUpdateServerConfig config;
    // The first line of this answer is the archive's address and the module list follows. The
    // search thus succeeds as usual, while the download goes to the server that promises 100000
    // bytes and sends two.
    config.Answers[4] = stalled.Url("/update.tar.gz") + "\r\n" + Fixture("modules.xml");
    TSearchRun run(temp, config);
    run.Session.SetTimeouts(30s, 1s);
    run.RunWizard();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    EXPECT_EQ(run.View.ErrorText, "The update server sent no data for 1 second.");
    // The few bytes that did arrive must not stay behind as a partial archive.
    EXPECT_TRUE(temp.TmpEntries().empty());
    EXPECT_TRUE(run.Started.empty());
}
