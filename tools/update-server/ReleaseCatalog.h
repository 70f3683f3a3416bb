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
    // with its last update. An empty or unreadable one means nothing is
    // installed.
    TOffer Offer(const std::string& installedList) const;

private:
    std::string ModuleList_;
};

// Compares dotted release numbers part by part ("1.0.10" is newer than
// "1.0.9", "1.1" equals "1.1.0"); parts that are no numbers compare as text.
// Negative, zero or positive like strcmp.
int CompareReleases(const std::string& a, const std::string& b);

} // namespace updateserver
