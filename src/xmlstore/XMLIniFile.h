#pragma once

#include "xmlstore/SectionCollection.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace xmlstore {

// An ini-style store of named sections holding named string values, kept in
// memory and written as an XML document. Names compare exactly, byte for byte.
//
// The file is read once on creation (a damaged file yields what could be read,
// never an error) and written in full by UpdateFile and again when the store
// is destroyed, whether or not anything changed. A write error on destruction
// is raised to the code that ends the store's life, so keep the store on the
// stack or as a member, never behind a std::unique_ptr (whose deleter must not
// throw). While another exception is already unwinding, the file is still
// written but a write error is dropped.
class TXMLIniFile {
public:
    explicit TXMLIniFile(std::filesystem::path fileName);
    ~TXMLIniFile() noexcept(false); // NOLINT(bugprone-exception-escape): writes the file, see the definition
    TXMLIniFile(const TXMLIniFile&) = delete;
    TXMLIniFile& operator=(const TXMLIniFile&) = delete;

    const std::filesystem::path& FileName() const { return FileName_; }

    // A missing section gives the empty string whatever the default; a missing
    // key in an existing section gives the default.
    std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) const;
    void WriteString(std::string_view section, std::string_view ident, std::string_view value);
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    // The values alone, without their key names.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    void EraseSection(std::string_view section);
    // The section stays, even when it is left empty.
    void DeleteKey(std::string_view section, std::string_view ident);
    void UpdateFile();

private:
    TSectionCollectionItem* FindSection(std::string_view section) const;
    std::size_t FindSectionIndex(std::string_view section) const;
    static std::size_t FindEntryIndex(const TDataCollection& entries, std::string_view ident);

    std::filesystem::path FileName_;
    TSectionCollection Sections_;
    int UncaughtAtCreation_;
};

} // namespace xmlstore
