#pragma once

#include "xmlstore/DataCollection.h"

#include <memory>
#include <string>

namespace xmlstore {

// One named section of an XML ini file with its entries.
class TSectionCollectionItem : public TXMLCollectionItem {
public:
    static constexpr std::string_view ClassName = "TSectionCollectionItem";

    explicit TSectionCollectionItem(TXMLCollection& owner)
        : TXMLCollectionItem(owner), FSectionData(std::make_unique<TDataCollection>())
    {}

    static const TPropertyList& ClassProperties();
    const TPropertyList& GetSerialisableProperties() const override { return ClassProperties(); }

    const std::string& SectionName() const { return FSectionName; }
    void SetSectionName(const std::string& name) { FSectionName = name; }
    TDataCollection* SectionData() const { return FSectionData.get(); }

private:
    std::string FSectionName;
    std::unique_ptr<TDataCollection> FSectionData;
};

} // namespace xmlstore
