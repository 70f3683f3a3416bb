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

    const std::string& Ident() const { return Ident_; }
    void SetIdent(const std::string& ident) { Ident_ = ident; }
    const std::string& Value() const { return Value_; }
    void SetValue(const std::string& value) { Value_ = value; }

private:
    std::string Ident_;
    std::string Value_;
};

} // namespace xmlstore
