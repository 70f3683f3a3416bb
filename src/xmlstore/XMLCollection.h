#pragma once

#include "xmlstore/XMLCollectionItem.h"
#include "xmlstore/XMLItemClass.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xmlstore {

// Base of every serialisable collection: an ordered list of items of one item
// class, owned by the collection, written as a small XML document with a
// generated document type block and read back by the store's own scanner.
class TXMLCollection {
public:
    static constexpr std::string_view ClassName = "TXMLCollection";

    explicit TXMLCollection(const TXMLItemClass& itemClass) : ItemClass_(itemClass) {}
    virtual ~TXMLCollection();
    TXMLCollection(const TXMLCollection&) = delete;
    TXMLCollection& operator=(const TXMLCollection&) = delete;

    // The collection's own class name, whose stem gives the list tag.
    virtual std::string_view GetClassName() const = 0;
    const TXMLItemClass& ItemClass() const { return ItemClass_; }

    TXMLCollectionItem& Add();
    TXMLCollectionItem& Items(std::size_t index) const { return *Items_.at(index); }
    std::size_t Count() const { return Items_.size(); }
    void Delete(std::size_t index);
    void Clear() { Items_.clear(); }

    virtual std::string GetBodyXML() const;
    virtual std::string GetItemsXML() const;
    virtual std::string GetDocType() const;
    virtual std::string GetElementDeclarations() const;
    virtual std::string GetListTagName() const;

    std::string GetItemTagName() const;
    static std::string GetXMLHeader() { return "<?xml version = \"1.0\" ?>"; }
    static std::string GetContentModel(TPropertyKind kind);
    std::string GetXML() const;
    void LoadFromXML(std::string_view text);

private:
    std::string PropertyDeclaration(const TPropertyInfo& property) const;

    const TXMLItemClass& ItemClass_;
    std::vector<std::unique_ptr<TXMLCollectionItem>> Items_;
};

} // namespace xmlstore
