#pragma once

// Small builders for the property tables of item classes: each takes the
// property name and pointers to the item's getter and setter.

#include "xmlstore/XMLCollectionItem.h"

#include <type_traits>
#include <utility>

namespace xmlstore {

namespace detail {

template <class Item, class Stored, class Getter, class Setter>
TPropertyInfo MakeProperty(std::string name, TPropertyKind kind, Getter get, Setter set)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Kind = kind;
    info.Get = [get](const TXMLCollectionItem& item) -> TPropertyValue {
        return TPropertyValue(std::in_place_type<Stored>, static_cast<Stored>((static_cast<const Item&>(item).*get)()));
    };
    if constexpr (!std::is_same_v<Setter, std::nullptr_t>) {
        info.Set = [set](TXMLCollectionItem& item, const TPropertyValue& value) {
            using Arg = std::remove_cvref_t<decltype((static_cast<const Item&>(item).*std::declval<Getter>())())>;
            (static_cast<Item&>(item).*set)(static_cast<Arg>(std::get<Stored>(value)));
        };
    }
    return info;
}

} // namespace detail

template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo IntegerProperty(std::string name, Getter get, Setter set = nullptr)
{
    return detail::MakeProperty<Item, std::int32_t>(std::move(name), TPropertyKind::pkInteger, get, set);
}

template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo Int64Property(std::string name, Getter get, Setter set = nullptr)
{
    return detail::MakeProperty<Item, std::int64_t>(std::move(name), TPropertyKind::pkInt64, get, set);
}

template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo CharProperty(std::string name, Getter get, Setter set = nullptr)
{
    return detail::MakeProperty<Item, char>(std::move(name), TPropertyKind::pkChar, get, set);
}

template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo FloatProperty(std::string name, Getter get, Setter set = nullptr)
{
    return detail::MakeProperty<Item, double>(std::move(name), TPropertyKind::pkFloat, get, set);
}

template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo StringProperty(std::string name, Getter get, Setter set = nullptr)
{
    return detail::MakeProperty<Item, std::string>(std::move(name), TPropertyKind::pkString, get, set);
}

// The getter returns an enumeration (or integer) value whose ordinal indexes names.
template <class Item, class Getter, class Setter = std::nullptr_t>
TPropertyInfo EnumProperty(std::string name, std::vector<std::string> names, Getter get, Setter set = nullptr)
{
    TPropertyInfo info =
        detail::MakeProperty<Item, std::int32_t>(std::move(name), TPropertyKind::pkEnumeration, get, set);
    info.EnumNames = std::move(names);
    return info;
}

// A reference that may hold a nested collection; restored through the getter,
// so it needs no setter.
template <class Item, class Getter>
TPropertyInfo CollectionProperty(std::string name, Getter get)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Kind = TPropertyKind::pkClass;
    info.Get = [get](const TXMLCollectionItem& item) -> TPropertyValue {
        return TPropertyValue(std::in_place_type<TXMLCollection*>, (static_cast<const Item&>(item).*get)());
    };
    return info;
}

// A property that has no text form: written as an empty element, never read.
inline TPropertyInfo OtherProperty(std::string name)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Kind = TPropertyKind::pkOther;
    return info;
}

} // namespace xmlstore
