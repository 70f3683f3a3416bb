#include "installer/CopyTransaction.h"

#include <algorithm>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

std::string RandomToken()
{
    std::random_device random;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string token;
    for (int i = 0; i < 16; ++i)
        token += hex[random() % 16];
    return token;
}

void ThrowIf(const std::error_code& error, const char* what, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(what, path, error);
}

#ifndef _WIN32
bool InGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    return filled > 0 && std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}
#endif

// Replacing a file goes through its folder, which would let a file that may
// not be written be swapped for one with a new owner and new permission bits.
// The system answers for ordinary users; the superuser may write anything, so
// for it the bits that the file's owner set for it decide, as a read-only file
// stops even an administrator's copy on Windows.
void RequireWritable(const fs::path& target)
{
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (!error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none)
        ThrowIf(std::make_error_code(std::errc::permission_denied), "cannot replace", target);
#else
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowIf(std::error_code(errno, std::generic_category()), "cannot replace", target);
    if (::geteuid() != 0)
        return;
    const mode_t bit = info.st_uid == 0 ? S_IWUSR : InGroup(info.st_gid) ? S_IWGRP : S_IWOTH;
    if ((info.st_mode & bit) == 0)
        ThrowIf(std::make_error_code(std::errc::permission_denied), "cannot replace", target);
#endif
}

} // namespace

TCopyTransaction::TCopyTransaction() : Token_(RandomToken()) {}

TCopyTransaction::~TCopyTransaction()
{
    if (!Finished_)
        Rollback();
}

fs::path TCopyTransaction::SideName(const fs::path& target, const char* role) const
{
    return target.parent_path() / ("." + target.filename().string() + ".neovane-" + role + "-" + Token_);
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
        CreatedFolders_.push_back(*it);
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
    RequireWritable(target);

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
    Changes_.push_back(change);
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        ThrowIf(error, "cannot replace", target);
    }
    Changes_.back().Placed = true;
}

void TCopyTransaction::Commit()
{
    Finished_ = true;
    std::error_code ignored;
    for (const TChange& change : Changes_) {
        if (!change.Kept.empty())
            fs::remove(change.Kept, ignored);
    }
}

void TCopyTransaction::Rollback()
{
    Finished_ = true;
    std::error_code ignored;
    for (auto it = Changes_.rbegin(); it != Changes_.rend(); ++it) {
        if (it->Placed)
            fs::remove(it->Target, ignored);
        if (!it->Kept.empty())
            fs::rename(it->Kept, it->Target, ignored);
    }
    for (auto it = CreatedFolders_.rbegin(); it != CreatedFolders_.rend(); ++it)
        fs::remove(*it, ignored);
}

} // namespace installer
