/*
 * Stores the plan of a copy job as lines of text and derives the side names its files carry. Save
 * writes a header, one key and value a line, and a closing line; Load reads the same form and
 * gives nothing as soon as a line does not fit, so no caller acts on part of a plan. The token is
 * part of each side name, so a loaded journal can rebuild the names of a job that died. The free
 * functions go the other way, from a bare file name to its role and target, without a journal.
 */
#include "installer/InstallJournal.h"

#include "installer/FileSystem.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* JournalName = ".neovane-journal";
// Load compares the whole line, so changing it makes journals already on disk unreadable.
constexpr const char* Header = "neovane-journal 1";
constexpr std::string_view SideMark = ".neovane-";
// Must match the number of digits RandomToken in CopyTransaction.cpp makes: Load refuses a token
// of another length, and SideRole cuts names by this count.
constexpr std::size_t TokenLength = 16;

// File names may hold any byte but the separator; the journal is one entry a line.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

// Works in one pass, so a name that really holds %0A survives: it is saved as %250A, the %25 turns
// back into a percent sign and the 0A after it is plain text. An unknown code becomes a question
// mark; a percent sign with fewer than two characters after it stays.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            out += code == "25" ? '%' : code == "0A" ? '\n' : code == "0D" ? '\r' : '?';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A relative path that stays inside the installation.
bool IsInside(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute())
        return false;
    // Whole components are compared: ..data passes, while a/../b is refused even though it would
    // end up inside.
    for (const fs::path& part : relative)
        if (part == "..")
            return false;
    return true;
}

// True for an empty text as well, so callers settle the length themselves.
bool IsHex(const std::string& text)
{
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

} // namespace

fs::path TInstallJournal::PathIn(const fs::path& root)
{
    return root / JournalName;
}

void TInstallJournal::Save(const fs::path& root) const
{
    std::ostringstream text;
    text << Header << '\n'
         << "state " << (State == TState::jsCommitted ? "committed" : "copying") << '\n'
         << "token " << Token << '\n'
         << "extracted " << Escape(Extracted.string()) << '\n'
         << "handoff " << Escape(HandOff.string()) << '\n'
         << "program " << Escape(Program.string()) << '\n';
    // Load appends in line order, so the lists come back as they were, with parent folders still
    // ahead of their children.
    for (const fs::path& folder : Folders)
        text << "folder " << Escape(folder.string()) << '\n';
    for (const TFile& file : Files)
        text << (file.Replaces ? "replace " : "add ") << Escape(file.Relative.string()) << '\n';
    // A text that was cut short lacks this line, and Load then refuses it.
    text << "end\n";

    FileSystem().WriteFile(PathIn(root), text.str());
}

bool TInstallJournal::Exists(const fs::path& root)
{
    std::error_code ignored;
    // Looks at the name itself, so even a dangling link counts as a journal.
    return fs::exists(fs::symlink_status(PathIn(root), ignored));
}

std::optional<TInstallJournal> TInstallJournal::Load(const fs::path& root)
{
    std::ifstream in(PathIn(root), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != Header)
        return std::nullopt;
    TInstallJournal journal;
    bool ended = false;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        // With no blank, npos makes the whole line the key, which is how the closing line is
        // recognised.
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : Unescape(line.substr(blank + 1));
        if (key == "end") {
            ended = true;
            break;
        }
        // A known key with a bad value falls through to the last branch, so a wrong token or a
        // path leading outside rejects the whole journal, not just its line.
        if (key == "state" && (value == "copying" || value == "committed"))
            journal.State = value == "committed" ? TState::jsCommitted : TState::jsCopying;
        else if (key == "token" && value.size() == TokenLength && IsHex(value))
            journal.Token = value;
        else if (key == "extracted")
            journal.Extracted = value;
        else if (key == "handoff")
            journal.HandOff = value;
        else if (key == "program")
            journal.Program = value;
        else if (key == "folder" && IsInside(value))
            journal.Folders.emplace_back(value);
        else if ((key == "add" || key == "replace") && IsInside(value))
            journal.Files.push_back({value, key == "replace"});
        else
            return std::nullopt;
    }
    // A missing state line leaves the job as copying, but without a token no side name could be
    // rebuilt.
    if (!ended || journal.Token.empty())
        return std::nullopt;
    return journal;
}

std::vector<fs::path> TInstallJournal::FileFolders(const fs::path& root) const
{
    std::vector<fs::path> folders{root};
    for (const TFile& file : Files) {
        const fs::path folder = (root / file.Relative).parent_path();
        // Several files in one folder give one entry, so Commit syncs that folder once for them
        // all.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

void TInstallJournal::Remove(const fs::path& root)
{
    FileSystem().Remove(PathIn(root));
    FileSystem().Remove(root / (std::string(JournalName) + ".part"));
    // Without this a crash could bring the removed journal back, and the next start would find a
    // finished job again.
    FileSystem().SyncFolder(root);
}

namespace {

// The side file shares the target's folder, so the final rename does not have to cross into
// another folder.
fs::path SideName(const fs::path& target, const char* role, const std::string& token)
{
    return target.parent_path() / ("." + target.filename().string() + std::string(SideMark) + role + "-" + token);
}

} // namespace

fs::path TInstallJournal::Fresh(const fs::path& target) const
{
    return SideName(target, "new", Token);
}

fs::path TInstallJournal::Kept(const fs::path& target) const
{
    return SideName(target, "old", Token);
}

fs::path TInstallJournal::Keeping(const fs::path& target) const
{
    return SideName(target, "keep", Token);
}

namespace {

// The role of a side name ("new", "old", "keep"), empty for any other name.
std::string SideRole(const std::string& fileName)
{
    // The 2 is the leading dot and the dash before the token. The resulting minimum of 27
    // characters also keeps the subtractions below from wrapping.
    if (fileName.size() < 2 + SideMark.size() + TokenLength || fileName.front() != '.')
        return {};
    const std::string token = fileName.substr(fileName.size() - TokenLength);
    if (!IsHex(token) || fileName[fileName.size() - TokenLength - 1] != '-')
        return {};
    const std::string head = fileName.substr(0, fileName.size() - TokenLength - 1);
    for (const char* role : {"new", "old", "keep"}) {
        const std::string tail = std::string(SideMark) + role;
        // The extra 1 is the leading dot: at least one character of the target's name must stand
        // between it and the mark.
        if (head.size() > tail.size() + 1 && head.compare(head.size() - tail.size(), tail.size(), tail) == 0)
            return role;
    }
    return {};
}

} // namespace

bool IsSideName(const std::string& fileName)
{
    return !SideRole(fileName).empty();
}

// The keep role does not count: such a copy may be incomplete, and Apply does not touch the target
// until it has been renamed to old.
bool IsKeptName(const std::string& fileName)
{
    return SideRole(fileName) == "old";
}

std::string SideTarget(const std::string& fileName)
{
    const std::string role = SideRole(fileName);
    if (role.empty())
        return {};
    // For the target app with role new, the tail is 9 + 3 + 1 + 16 = 29 of 33 characters; without
    // the leading dot, 3 remain, which is app.
    const std::size_t tail = SideMark.size() + role.size() + 1 + TokenLength;
    return fileName.substr(1, fileName.size() - 1 - tail);
}

} // namespace installer
