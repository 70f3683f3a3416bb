/*
 * Decides which files a client needs by comparing the release of each module with what the client
 * has. The constructor checks the file names of the module list up front, so a bad list fails
 * before any offer is made. Offer parses the stored text anew, marks the files in that private
 * copy and returns it together with the names to pack; the stored text stays unchanged.
 */
#include "ReleaseCatalog.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace updateserver {
namespace {

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers rely on this to notice a missing number or file name.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The number has to fill the whole text: "12a" fails because the parser stops at "a", and a value
// too large for the type fails as well.
bool AsNumber(const std::string& text, unsigned long long& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A file's place below the release folder. The list is the maker's, but its
// names end up in every client's installation: nothing may point elsewhere.
std::string EntryName(const pugi::xml_node& file)
{
    std::string path = file.attribute("path").value();
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() != '/')
        path += '/';
    const std::string name = path + file.attribute("name").value();
    const std::vector<std::string> parts = Split(name, '/');
    // Rejects absolute names, colons as in drive letters, and dot parts. The parts are compared
    // whole, so a name like "a..b" is allowed.
    const bool outside =
        name.starts_with('/') || name.find(':') != std::string::npos ||
        std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part == ".." || part == "."; });
    if (parts.back().empty() || outside)
        throw std::runtime_error("The module list names \"" + name + "\", which is no file in the release folder.");
    std::string clean;
    // Joins the parts without the empty ones: path "bin\\" with name "a.dll" gives "bin//a.dll"
    // and then "bin/a.dll". Different spellings thus compare equal in Offer.
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        clean += clean.empty() ? part : "/" + part;
    }
    return clean;
}

pugi::xml_document Parse(const std::string& text, const char* what)
{
    pugi::xml_document document;
    // The declaration is kept in the tree so that saving the document writes it out again.
    if (!document.load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration))
        throw std::runtime_error(std::string(what) + " is no XML document.");
    return document;
}

} // namespace

bool IsRelease(const std::string& text)
{
    unsigned long long value = 0;
    const std::vector<std::string> parts = Split(text, '.');
    // An empty part passes the digit test and is refused by AsNumber, so "1." and an empty text
    // are no releases.
    return std::all_of(parts.begin(), parts.end(), [&value](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               AsNumber(part, value);
    });
}

int CompareReleases(const std::string& a, const std::string& b)
{
    if (!IsRelease(a) || !IsRelease(b))
        throw std::invalid_argument("\"" + (IsRelease(a) ? b : a) + "\" is no release number.");
    const std::vector<std::string> left = Split(a, '.');
    const std::vector<std::string> right = Split(b, '.');
    // Parts are compared as numbers and missing ones count as 0: "1.10" is above "1.9", and "1.2"
    // equals "1.2.0". The results of AsNumber need no check, since both texts passed IsRelease.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        unsigned long long m = 0;
        unsigned long long n = 0;
        AsNumber(i < left.size() ? left[i] : "0", m);
        AsNumber(i < right.size() ? right[i] : "0", n);
        if (m != n)
            return m < n ? -1 : 1;
    }
    return 0;
}

TReleaseCatalog::TReleaseCatalog(std::string moduleList) : ModuleList_(std::move(moduleList))
{
    const pugi::xml_document document = Parse(ModuleList_, "The module list");
    for (const pugi::xml_node& module : document.document_element().children("module"))
        for (const pugi::xml_node& file : module.children("file"))
            EntryName(file);
}

std::string TReleaseCatalog::ProductName() const
{
    return Parse(ModuleList_, "The module list").document_element().attribute("name").value();
}

TOffer TReleaseCatalog::Offer(const std::string& installedList, const std::string& reportedRelease) const
{
    pugi::xml_document installed;
    // An unreadable list counts as none, and the reported release then stands for all modules. The
    // reset drops whatever was parsed before the error.
    if (!installed.load_string(installedList.c_str()))
        installed.reset();
    const bool listed = installed.document_element() != nullptr;
    if (!listed && !IsRelease(reportedRelease))
        throw std::runtime_error("The client reports the version \"" + reportedRelease +
                                 "\", which is no release number.");
    // Found as the client finds its installed values: the first entry whose
    // id is the same text.
    const auto installedRelease = [&installed](const char* id) -> const char* {
        for (const pugi::xml_node& entry : installed.document_element().children()) {
            if (std::strcmp(entry.attribute("id").value(), id) == 0)
                return entry.attribute("version").value();
        }
        // Null means that the client's list lacks the module, which is different from having an
        // old release.
        return nullptr;
    };

    pugi::xml_document document = Parse(ModuleList_, "The module list");
    TOffer offer;
    for (pugi::xml_node module : document.document_element().children("module")) {
        const std::string id = module.attribute("id").value();
        const std::string release = module.attribute("version").value();
        const char* had = listed ? installedRelease(id.c_str()) : reportedRelease.c_str();
        // A maker's "1.0-rc1" or "1.x" would be ordered by guesswork, and a
        // wrong order offers a downgrade or withholds a fix.
        for (const std::string& version : {release, std::string(had == nullptr ? "0" : had)}) {
            if (IsRelease(version))
                continue;
            std::string problem = "Module " + id;
            problem += " (\"";
            problem += module.attribute("name").value();
            problem += "\") has the release \"" + version + "\", which is no release number such as 1.0.3.";
            throw std::runtime_error(problem);
        }
        // A module the client lacks is offered whatever its release, even "0", which would not
        // compare as newer than the "0" used in the check above.
        const bool update = had == nullptr || CompareReleases(release, had) > 0;
        for (pugi::xml_node file : module.children("file")) {
            pugi::xml_attribute mark = file.attribute("update");
            // An existing mark is overwritten, since appending would give the file a second
            // attribute of the same name.
            if (!mark)
                mark = file.append_attribute("update");
            mark.set_value(update ? "TRUE" : "FALSE");
            const std::string entry = EntryName(file);
            // A file named by several modules is packed once, at the place of its first mention.
            if (update && std::find(offer.Files.begin(), offer.Files.end(), entry) == offer.Files.end())
                offer.Files.push_back(entry);
        }
    }
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    offer.ModuleList = text.str();
    return offer;
}

} // namespace updateserver
