#pragma once

#include "xmlstore/PropertyInfo.h"

#include <string_view>

namespace xmlstore {

// Base of every serialisable item. An item is created by its collection,
// which owns it; the item only refers back to it.
class TXMLCollectionItem {
public:
    static constexpr std::string_view ClassName = "TXMLCollectionItem";

    explicit TXMLCollectionItem(TXMLCollection& owner) : Collection_(owner) {}
    virtual ~TXMLCollectionItem() = default;
    TXMLCollectionItem(const TXMLCollectionItem&) = delete;
    TXMLCollectionItem& operator=(const TXMLCollectionItem&) = delete;

    TXMLCollection& Collection() const { return Collection_; }

    // The class's properties including those of its bases, in element order.
    virtual const TPropertyList& GetSerialisableProperties() const = 0;

    // No properties of its own; derived classes start their lists from this.
    static const TPropertyList& ClassProperties();

private:
    TXMLCollection& Collection_;
};

} // namespace xmlstore
