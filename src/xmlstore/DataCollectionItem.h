#pragma once

#include "xmlstore/XMLCollectionItem.h"

#include <string>

namespace xmlstore {

// One key and its value in a section of an XML ini file.
class TDataCollectionItem : public TXMLCollectionItem {
public:
    static constexpr std::string_view ClassName = "TDataCollectionItem";

    using TXMLCollectionItem::TXMLCollectionItem;

    static const TPropertyList& ClassProperties();
    const TPropertyList& GetSerialisableProperties() const override { return ClassProperties(); }

    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& ident) { FIdent = ident; }
    const std::string& Value() const { return FValue; }
    void SetValue(const std::string& value) { FValue = value; }

private:
    std::string FIdent;
    std::string FValue;
};

} // namespace xmlstore
