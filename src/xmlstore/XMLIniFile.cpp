/*
 * Keeps sections and their entries in memory between one load on creation and a full save on
 * UpdateFile or destruction. Reads and changes go through linear searches that return the first
 * exact match, so among duplicates read from a file only the first is reached by name. Changes
 * touch memory only until the next save.
 */
#include "xmlstore/XMLIniFile.h"

#include "xmlstore/xmlworks.h"

#include <exception>

namespace xmlstore {

namespace {
constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
}

TXMLIniFile::TXMLIniFile(std::filesystem::path fileName)
    : FileName_(std::move(fileName)), UncaughtAtCreation_(std::uncaught_exceptions())
{
    // Uses the member because the parameter has been moved from.
    LoadCollectionFromFile(Sections_, FileName_);
}

TXMLIniFile::~TXMLIniFile() noexcept(false) // NOLINT(bugprone-exception-escape): raising is the contract
{
    // Compares with the count at creation, not with zero. A store created at 0 and destroyed by
    // unwinding sees 1 and takes the guarded path; one created and ended normally inside a
    // destructor during unwinding sees 1 both times and may still raise.
    if (std::uncaught_exceptions() <= UncaughtAtCreation_) {
        UpdateFile();
        return;
    }
    try {
        UpdateFile();
    } catch (const std::exception&) {
        // Raising now would end the program; the exception already on its way wins.
    }
}

void TXMLIniFile::UpdateFile()
{
    SaveCollectionToFile(Sections_, FileName_);
}

std::size_t TXMLIniFile::FindSectionIndex(std::string_view section) const
{
    for (std::size_t i = 0; i < Sections_.Count(); ++i) {
        if (Sections_.Items(i).SectionName() == section)
            return i;
    }
    return NotFound;
}

TSectionCollectionItem* TXMLIniFile::FindSection(std::string_view section) const
{
    // The collection holds items by pointer, so the result survives adding other sections but not
    // deleting this one.
    const std::size_t index = FindSectionIndex(section);
    return index == NotFound ? nullptr : &Sections_.Items(index);
}

std::size_t TXMLIniFile::FindEntryIndex(const TDataCollection& entries, std::string_view ident)
{
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        if (entries.Items(i).Ident() == ident)
            return i;
    }
    return NotFound;
}

std::string TXMLIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view defaultValue) const
{
    // The default is not consulted here; it applies only once the section exists.
    const TSectionCollectionItem* found = FindSection(section);
    if (found == nullptr)
        return {};
    const TDataCollection& entries = *found->SectionData();
    const std::size_t entry = FindEntryIndex(entries, ident);
    return entry == NotFound ? std::string(defaultValue) : entries.Items(entry).Value();
}

void TXMLIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value)
{
    // Checked before anything is added, so a refused call leaves the store unchanged. An empty
    // value is accepted.
    if (section.empty() || ident.empty())
        throw EXMLException("TXMLIniFile.WriteString: try to write empty strings!");
    TSectionCollectionItem* found = FindSection(section);
    if (found == nullptr) {
        found = &Sections_.Add();
        found->SetSectionName(std::string(section));
    }
    TDataCollection& entries = *found->SectionData();
    const std::size_t index = FindEntryIndex(entries, ident);
    // An existing key keeps its position and gets the new value; a new key goes to the end.
    TDataCollectionItem& entry = index == NotFound ? entries.Add() : entries.Items(index);
    entry.SetIdent(std::string(ident));
    entry.SetValue(std::string(value));
}

std::vector<std::string> TXMLIniFile::ReadSection(std::string_view section) const
{
    // A missing section and an empty one both give an empty list.
    std::vector<std::string> idents;
    if (const TSectionCollectionItem* found = FindSection(section)) {
        for (std::size_t i = 0; i < found->SectionData()->Count(); ++i)
            idents.push_back(found->SectionData()->Items(i).Ident());
    }
    return idents;
}

std::vector<std::string> TXMLIniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < Sections_.Count(); ++i)
        names.push_back(Sections_.Items(i).SectionName());
    return names;
}

std::vector<std::string> TXMLIniFile::ReadSectionValues(std::string_view section) const
{
    // Same order as ReadSection, so equal indexes belong to the same entry while the store is
    // unchanged.
    std::vector<std::string> values;
    if (const TSectionCollectionItem* found = FindSection(section)) {
        for (std::size_t i = 0; i < found->SectionData()->Count(); ++i)
            values.push_back(found->SectionData()->Items(i).Value());
    }
    return values;
}

void TXMLIniFile::EraseSection(std::string_view section)
{
    // Deleting the section also destroys its entries; an unknown name is ignored.
    const std::size_t index = FindSectionIndex(section);
    if (index != NotFound)
        Sections_.Delete(index);
}

void TXMLIniFile::DeleteKey(std::string_view section, std::string_view ident)
{
    // A missing section or key is silently ignored, and no section is created.
    if (TSectionCollectionItem* found = FindSection(section)) {
        const std::size_t index = FindEntryIndex(*found->SectionData(), ident);
        if (index != NotFound)
            found->SectionData()->Delete(index);
    }
}

} // namespace xmlstore
