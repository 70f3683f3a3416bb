/*
 * Ties a section's name to a collection of entries that it owns. The collection is created with
 * the item and lives as long as it does, so a section without entries still has an empty
 * collection to read or fill.
 */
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
        : TXMLCollectionItem(owner), SectionData_(std::make_unique<TDataCollection>())
    {}

    static const TPropertyList& ClassProperties();
    const TPropertyList& GetSerialisableProperties() const override { return ClassProperties(); }

    const std::string& SectionName() const { return SectionName_; }
    void SetSectionName(const std::string& name) { SectionName_ = name; }
    // Never null; the item keeps ownership, so callers must not delete it.
    TDataCollection* SectionData() const { return SectionData_.get(); }

private:
    std::string SectionName_;
    std::unique_ptr<TDataCollection> SectionData_;
};

} // namespace xmlstore
