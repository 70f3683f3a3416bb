/*
 * Gives the update tests their shared tools: fixture loading, an expected hand-off document built
 * from pairs, a temporary folder bound to TMPDIR, and a recording view that plays the wizard. The
 * session drives the view through its overridden methods and the test through the click methods,
 * and both work on the same page state and handlers. The handlers must be installed before a click
 * or page change that reaches them. Hooks such as OnProgress run inside the session's own call, so
 * a test can act while work is under way.
 */
#pragma once

#include "support/Bytes.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "update/NeovaneView.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace updatetest {

namespace fs = std::filesystem;

// A product whose only module is installed in its offered release: nothing new.
inline const char* const ModulesWithoutUpdate = R"(<?xml version="1.0" encoding="UTF-8"?>
<product name="Tardigo" version="1.0">
  <module id="1" version="1.0.2.11" state="Release" name="Tardigo">
    <file name="Tardigo" path="" update="false" fmask="1"/>
  </module>
</product>
)";

using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

inline std::string Fixture(const std::string& name)
{
    return ReadFile(fs::path(TARDIGO_FIXTURES_DIR) / "update" / name);
}

// Keys, values and names as the XML store writes them: only blanks, commas,
// hyphens, digits and ASCII letters stand plain.
inline std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // std::isalnum is undefined for negative values other than EOF, and plain char may be
        // signed, so a byte such as 0xE4 has to pass through unsigned char first.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == ',' || c == '-' || std::isalnum(byte)) {
            out += c;
        } else {
            // The longest result is six characters plus the terminator: a backslash becomes &#x5C;
            // and a line feed &#x0A; with its leading zero.
            char code[8];
            std::snprintf(code, sizeof code, "&#x%02X;", byte);
            out += code;
        }
    }
    return out;
}

// The hand-off file as the installer expects it, with the keys in order.
inline std::string HandOffDocument(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string text =
        "<?xml version = \"1.0\" ?>\r\n  <!DOCTYPE Section-list [\r\n"
        "    <!ELEMENT Section-list (Section*) >\r\n    <!ELEMENT Section (SectionData,SectionName) >\r\n"
        "    <!ELEMENT SectionData (Data*)>\r\n    <!ELEMENT Data (Ident,Value) >\r\n"
        "    <!ELEMENT Ident (#PCDATA)>\r\n    <!ELEMENT Value (#PCDATA)>\r\n"
        "    <!ELEMENT SectionName (#PCDATA)>\r\n  ]>\r\n<Section-list>\r\n  <Section>\r\n"
        "  <SectionData>\r\n\r\n";
    for (const auto& [key, value] : keys)
        text += "  <Data>\r\n  <Ident>" + Escaped(key) + "</Ident>\r\n  <Value>" + Escaped(value) +
                "</Value>\r\n  </Data>\r\n\r\n";
    return text + "  </SectionData>\r\n  <SectionName>Neovane</SectionName>\r\n  </Section>\r\n\r\n</Section-list>\r\n";
}

// A private folder for one test, which is also the process's temporary folder
// while the test runs, so downloads and intermediate files land inside it.
class TTempFolder {
public:
    TTempFolder()
    {
        // The folder has to exist before TMPDIR names it, since
        // std::filesystem::temp_directory_path reports an error for a path that is not a
        // directory.
        fs::create_directories(Root / "tmp");
        // The old value is copied before setenv runs, which may invalidate the pointer from
        // getenv.
        if (const char* old = std::getenv("TMPDIR"))
            OldTmp_ = old;
        ::setenv("TMPDIR", (Root / "tmp").c_str(), 1);
    }
    ~TTempFolder()
    {
        // An empty OldTmp_ stands for an unset variable, so a TMPDIR that was set but empty ends
        // up unset. This body runs before Dir_ is destroyed.
        if (OldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", OldTmp_.c_str(), 1);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

private:
    testsupport::TTempDir Dir_; // first: Root is set from it

public:
    const fs::path Root = Dir_.Path();
    fs::path Tmp() const { return Root / "tmp"; }
    std::vector<std::string> TmpEntries() const
    {
        // The iterator promises no order and does not enter subfolders, so a test that expects
        // several names should not rely on their sequence.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Tmp()))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string OldTmp_;
};

// A wizard stand-in that records what the session asks of it and follows the
// wizard's page flow: entering a page calls the session's step handler.
class TRecordingView : public update::TNeovaneView {
public:
    // NextPage adds one to the value, so the order of these names is the page flow.
    enum class TPage { Welcome, Searching, ShowUpdates, Download, Finished };

    struct TRow {
        int Id;
        std::string Caption, NewState, InstalledState, NewVersion, InstalledVersion;
        std::vector<std::string> Changes;
        bool Update = false;
    };

    void SetProductTitle(const std::string& title) override { Title = title; }
    void SetActionHandler(TActionHandler handler) override { Action_ = std::move(handler); }
    void SetAbortHandler(TAbortHandler handler) override { AbortHandler_ = std::move(handler); }
    void SetLanguage(const std::string& name) override { Language = name; }
    void BeginBusy() override
    {
        Busy = true;
        Calls.emplace_back("BeginBusy");
    }
    void EndBusy() override
    {
        Busy = false;
        Calls.emplace_back("EndBusy");
    }
    void NextPage() override
    {
        if (Page == TPage::Finished)
            return;
        // The page changes before its handler runs, so a handler may call NextPage itself: from
        // Welcome, waSearch runs on Searching, and a NextPage inside it enters ShowUpdates before
        // the first call returns.
        Page = static_cast<TPage>(static_cast<int>(Page) + 1);
        Enter();
    }
    void SetFinishState(update::TFinishState state) override { State = state; }
    update::TFinishState FinishState() const override { return State; }
    void SetErrorText(const std::string& text) override { ErrorText = text; }
    void ShowFinishPage() override
    {
        // Jumps here from whichever page is current and runs no action. Reaching Finished through
        // NextPage leaves no such entry in Calls.
        Page = TPage::Finished;
        Calls.emplace_back("ShowFinishPage");
    }
    void SetSearchProgress(int percent) override { SearchProgress.push_back(percent); }
    void SetTransferTracking(bool on) override { Tracking = on; }
    void ShowSearchActivity(bool on) override { SearchActivity = on; }
    void BeginModuleList() override { Calls.emplace_back("BeginModuleList"); }
    void EndModuleList() override { Calls.emplace_back("EndModuleList"); }
    void ClearModuleList() override { Rows.clear(); }
    void AddModuleRow(int id, const std::string& caption, const std::string& newState,
                      const std::string& installedState, const std::string& newVersion,
                      const std::string& installedVersion) override
    {
        Rows.push_back({id, caption, newState, installedState, newVersion, installedVersion, {}, false});
    }
    // The id is ignored and the text goes to the row added last, so an AddModuleRow must come
    // first.
    void AddModuleChange(int, const std::string& text) override { Rows.back().Changes.push_back(text); }
    void SetModuleUpdate(int id, bool hasUpdate) override
    {
        // Only the first row with this id changes; an unknown id changes nothing.
        for (auto& row : Rows)
            if (row.Id == id) {
                row.Update = hasUpdate;
                return;
            }
    }
    void TransferBegin(std::int64_t total) override
    {
        // Totals are kept only while tracking is on, whereas TransferEnd counts regardless, so
        // Ends can exceed the size of Begins.
        if (Tracking)
            Begins.push_back(total);
    }
    void TransferProgress(std::int64_t done) override
    {
        if (!Tracking)
            return;
        // Holds the last reported value, not a sum, and is set before the hook so the hook can
        // read it.
        Done = done;
        if (OnProgress)
            OnProgress(done);
    }
    void TransferEnd() override { ++Ends; }
    void SetDecompressionProgress(int percent) override
    {
        Decompression.push_back(percent);
        if (OnDecompression)
            OnDecompression(percent);
    }
    void CloseMainWindow() override { Calls.emplace_back("CloseMainWindow"); }
    void ServeQueue() override
    {
        ++Served;
        if (OnServe)
            OnServe();
    }
    void ShowErrorBox(const std::string& text) override { ErrorBoxes.push_back(text); }

    // The user's clicks.
    void ClickNext()
    {
        // Busy holds back the user's click only; the session can still call NextPage while busy.
        if (!Busy)
            NextPage();
    }
    void ClickFinish()
    {
        if (Busy)
            return;
        // Closed is set after the handler returns, so it stays false when the handler throws.
        Action_(update::TWizardAction::waFinish);
        Closed = true;
    }
    // Not held back by Busy, so a hook can cancel in the middle of a transfer.
    void ClickCancel() { AbortHandler_(); }

    std::string Title, Language, ErrorText;
    TPage Page = TPage::Welcome;
    bool Busy = false, Tracking = false, SearchActivity = false, Closed = false;
    update::TFinishState State = update::TFinishState::fsNone;
    std::vector<std::string> Calls, ErrorBoxes;
    std::vector<int> SearchProgress, Decompression;
    std::vector<TRow> Rows;
    std::vector<std::int64_t> Begins;
    std::int64_t Done = 0;
    int Ends = 0, Served = 0;
    std::function<void()> OnServe;
    std::function<void(std::int64_t)> OnProgress;
    std::function<void(int)> OnDecompression;

private:
    void Enter()
    {
        switch (Page) {
        case TPage::Searching:
            Action_(update::TWizardAction::waSearch);
            break;
        case TPage::ShowUpdates:
            Action_(update::TWizardAction::waShowUpdates);
            break;
        case TPage::Download:
            Action_(update::TWizardAction::waDownload);
            break;
        default:
            break;
        }
    }

    TActionHandler Action_;
    TAbortHandler AbortHandler_;
};

// The message of what run() throws; empty when it throws nothing.
inline std::string FailureOf(const std::function<void()>& run)
{
    // Only types derived from std::exception are caught; others pass through to the caller.
    try {
        run();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

} // namespace updatetest
