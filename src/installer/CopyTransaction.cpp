#include "installer/CopyTransaction.h"

#include <random>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

namespace {

std::string RandomToken()
{
    std::random_device random;
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string token;
    for (int i = 0; i < 16; ++i)
        token += Hex[random() % 16];
    return token;
}

void ThrowIf(const std::error_code& error, const char* what, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(what, path, error);
}

} // namespace

TCopyTransaction::TCopyTransaction() : FToken(RandomToken()) {}

TCopyTransaction::~TCopyTransaction()
{
    if (!FFinished)
        Rollback();
}

fs::path TCopyTransaction::SideName(const fs::path& target, const char* role) const
{
    return target.parent_path() / ("." + target.filename().string() + ".neovane-" + role + "-" + FToken);
}

void TCopyTransaction::CreateFolder(const fs::path& folder)
{
    const fs::path clean = folder.has_filename() ? folder : folder.parent_path();
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path p = clean; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        fs::create_directory(*it, error);
        ThrowIf(error, "cannot create folder", *it);
        FCreatedFolders.push_back(*it);
    }
    if (!fs::is_directory(clean, error))
        ThrowIf(std::make_error_code(std::errc::not_a_directory), "cannot create folder", clean);
}

void TCopyTransaction::CopyFile(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    const fs::file_status existing = fs::symlink_status(target, error);
    if (fs::is_directory(existing))
        ThrowIf(std::make_error_code(std::errc::is_a_directory), "cannot replace", target);

    const fs::path fresh = SideName(target, "new");
    fs::copy_file(source, fresh, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        ThrowIf(error, "cannot copy", source);
    }
    TChange change{target, {}, false};
    if (fs::exists(existing)) {
        change.Kept = SideName(target, "old");
        fs::rename(target, change.Kept, error);
        if (error) {
            std::error_code ignored;
            fs::remove(fresh, ignored);
            ThrowIf(error, "cannot replace", target);
        }
    }
    FChanges.push_back(change);
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        ThrowIf(error, "cannot replace", target);
    }
    FChanges.back().Placed = true;
}

void TCopyTransaction::Commit()
{
    FFinished = true;
    std::error_code ignored;
    for (const TChange& change : FChanges) {
        if (!change.Kept.empty())
            fs::remove(change.Kept, ignored);
    }
}

void TCopyTransaction::Rollback()
{
    FFinished = true;
    std::error_code ignored;
    for (auto it = FChanges.rbegin(); it != FChanges.rend(); ++it) {
        if (it->Placed)
            fs::remove(it->Target, ignored);
        if (!it->Kept.empty())
            fs::rename(it->Kept, it->Target, ignored);
    }
    for (auto it = FCreatedFolders.rbegin(); it != FCreatedFolders.rend(); ++it)
        fs::remove(*it, ignored);
}

} // namespace installer
