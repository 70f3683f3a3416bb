#pragma once

#include <string>
#include <vector>

namespace updateserver {

// What one client is offered: the module list to hand out, with every file of
// a module marked update="TRUE" when the module is an update and "FALSE"
// otherwise, and the files to pack, named relative to the release folder with
// "/" separators, in list order.
struct TOffer {
    std::string ModuleList;
    std::vector<std::string> Files;
};

// The product's module list as the maker keeps it: each module's latest
// release and the files that make it up. A module is an update for a client
// when the client has no release of it, or an older one.
class TReleaseCatalog {
public:
    // Raises std::runtime_error when the list is no XML document or names a
    // file outside the release folder.
    explicit TReleaseCatalog(std::string moduleList);

    // `installedList` is the list the client posts: the module list it got
    // with its last update. Without a readable one, the client's installation
    // is as old as `reportedRelease`, the version it reports: only newer
    // releases are offered, never an older one in place of what it runs.
    // Raises std::runtime_error naming the module whose release is no dotted
    // number, in the list or in the installed list.
    // The product's name, which is also its program file's.
    std::string ProductName() const;

    TOffer Offer(const std::string& installedList, const std::string& reportedRelease) const;

private:
    std::string ModuleList_;
};

// Whether `text` is a release: numbers joined by single dots ("1.0.3").
bool IsRelease(const std::string& text);

// Compares releases part by part ("1.0.10" is newer than "1.0.9", "1.1"
// equals "1.1.0"). Negative, zero or positive like strcmp; raises
// std::invalid_argument when either is no release.
int CompareReleases(const std::string& a, const std::string& b);

} // namespace updateserver
