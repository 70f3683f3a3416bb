#pragma once

#include "xmlstore/DataCollectionItem.h"
#include "xmlstore/XMLCollection.h"

namespace xmlstore {

// The entries of one section, in the order they were added.
class TDataCollection : public TXMLCollection {
public:
    static constexpr std::string_view ClassName = "TDataCollection";

    TDataCollection() : TXMLCollection(ItemClassOf<TDataCollectionItem>()) {}
    std::string_view GetClassName() const override { return ClassName; }

    TDataCollectionItem& Add() { return static_cast<TDataCollectionItem&>(TXMLCollection::Add()); }
    TDataCollectionItem& Items(std::size_t index) const
    {
        return static_cast<TDataCollectionItem&>(TXMLCollection::Items(index));
    }
};

} // namespace xmlstore
