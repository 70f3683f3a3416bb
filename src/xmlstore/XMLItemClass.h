#pragma once

#include "xmlstore/PropertyInfo.h"

#include <memory>
#include <string_view>

namespace xmlstore {

// What a collection knows about the class of its items without having one:
// the class name (whose stem is the item tag), the property list and a factory.
// Names are given explicitly by each class, never taken from compiler type
// information, whose spelling differs between compilers.
struct TXMLItemClass {
    std::string_view ClassName;
    const TPropertyList& (*Properties)();
    std::unique_ptr<TXMLCollectionItem> (*Create)(TXMLCollection& owner);
};

// The descriptor of an item class that provides a static ClassName, a static
// ClassProperties() and a constructor taking its owning collection.
template <class Item>
const TXMLItemClass& ItemClassOf()
{
    static const TXMLItemClass itemClass{
        Item::ClassName,
        &Item::ClassProperties,
        [](TXMLCollection& owner) -> std::unique_ptr<TXMLCollectionItem> { return std::make_unique<Item>(owner); },
    };
    return itemClass;
}

// The stem of a class name: from its second character up to the first
// "Collection" ("TSectionCollectionItem" gives "Section"); empty without one.
std::string StemOf(std::string_view className);

} // namespace xmlstore
