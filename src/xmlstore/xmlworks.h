#pragma once

// The store's text routines: escaping, item and property text, and files.

#include "xmlstore/EXMLException.h"
#include "xmlstore/XMLCollection.h"
#include "xmlstore/XMLCollectionItem.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace xmlstore {

inline constexpr std::string_view CRLF = "\r\n";

// Writes GetXML, creating or replacing the file; a file error is raised.
void SaveCollectionToFile(const TXMLCollection& collection, const std::filesystem::path& fileName);
// True when the file existed and was read without error. A missing file leaves
// the collection untouched; after an error the items read so far stay.
bool LoadCollectionFromFile(TXMLCollection& collection, const std::filesystem::path& fileName);

std::string EncodeXMLText(std::string_view text);
std::string DecodeXMLText(std::string_view text);

std::string ItemToXML(const TXMLCollectionItem& item);
void ItemFromXML(TXMLCollectionItem& item, std::string_view itemText);
std::string PropertyToText(const TXMLCollectionItem& item, const TPropertyInfo& property);
void TextToProperty(TXMLCollectionItem& item, const TPropertyInfo& property, std::string_view content);

// Decimal text as a 32-bit integer; anything else raises a conversion error.
std::int32_t StrToInt(std::string_view text);

// Line ends of any kind re-joined as CR LF, every line (the last included)
// ending with one; empty text stays empty.
std::string JoinLinesCRLF(std::string_view text);

} // namespace xmlstore
