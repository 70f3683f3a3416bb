#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace xmlstore {

class TXMLCollection;
class TXMLCollectionItem;

// The kinds a serialisable property can have. pkClass is a reference that may
// hold a nested collection; pkOther stands for what has no text form (sets,
// arrays, records) and is written as an empty element and never read.
enum class TPropertyKind { pkInteger, pkInt64, pkChar, pkEnumeration, pkFloat, pkString, pkClass, pkOther };

// An enumeration travels as its ordinal; pkClass as the nested collection or nullptr.
using TPropertyValue =
    std::variant<std::monostate, std::int32_t, std::int64_t, char, double, std::string, TXMLCollection*>;

struct TPropertyInfo {
    std::string Name;
    TPropertyKind Kind = TPropertyKind::pkOther;
    std::function<TPropertyValue(const TXMLCollectionItem&)> Get;
    // Empty for read-only properties.
    std::function<void(TXMLCollectionItem&, const TPropertyValue&)> Set;
    // Identifiers of an enumeration, indexed by ordinal.
    std::vector<std::string> EnumNames;
};

using TPropertyList = std::vector<TPropertyInfo>;

// Sorts by name with ASCII letters folded to upper case, a prefix first: this
// order fixes the child elements of every item and the element declarations.
TPropertyList SortedProperties(TPropertyList list);

// Joins a base class's list with a derived class's own properties, sorted.
TPropertyList InheritProperties(const TPropertyList& base, TPropertyList own);

// The property named so, ignoring ASCII letter case; nullptr when there is none.
const TPropertyInfo* FindProperty(const TPropertyList& list, std::string_view name);

} // namespace xmlstore
