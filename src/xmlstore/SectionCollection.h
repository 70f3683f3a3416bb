#pragma once

#include "xmlstore/SectionCollectionItem.h"
#include "xmlstore/XMLCollection.h"

namespace xmlstore {

// All sections of an XML ini file, in the order they were created.
class TSectionCollection : public TXMLCollection {
public:
    static constexpr std::string_view ClassName = "TSectionCollection";

    TSectionCollection() : TXMLCollection(ItemClassOf<TSectionCollectionItem>()) {}
    std::string_view GetClassName() const override { return ClassName; }

    TSectionCollectionItem& Add() { return static_cast<TSectionCollectionItem&>(TXMLCollection::Add()); }
    TSectionCollectionItem& Items(std::size_t index) const
    {
        return static_cast<TSectionCollectionItem&>(TXMLCollection::Items(index));
    }
};

} // namespace xmlstore
