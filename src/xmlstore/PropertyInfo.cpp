/*
 * Sorts property tables and finds entries in them by name. Both folding comparisons change only a
 * to z, so the result does not depend on the locale.
 */
#include "xmlstore/PropertyInfo.h"

#include <algorithm>

namespace xmlstore {
namespace {

char FoldUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool NameLess(const std::string& a, const std::string& b)
{
    // Bytes compare as unsigned, so those above 127 follow ASCII even where char is signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(FoldUpper(x)) < static_cast<unsigned char>(FoldUpper(y));
    });
}

bool NameEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldUpper(x) == FoldUpper(y); });
}

} // namespace

TPropertyList SortedProperties(TPropertyList list)
{
    // Stable, so names that differ only in letter case keep their given order.
    std::stable_sort(list.begin(), list.end(),
                     [](const TPropertyInfo& a, const TPropertyInfo& b) { return NameLess(a.Name, b.Name); });
    return list;
}

TPropertyList InheritProperties(const TPropertyList& base, TPropertyList own)
{
    // Base entries go in front, so on equal names FindProperty meets the base's first.
    own.insert(own.begin(), base.begin(), base.end());
    return SortedProperties(std::move(own));
}

const TPropertyInfo* FindProperty(const TPropertyList& list, std::string_view name)
{
    const auto found = std::find_if(list.begin(), list.end(),
                                    [name](const TPropertyInfo& property) { return NameEqual(property.Name, name); });
    // Points into the caller's list and is valid only while that list is unchanged.
    return found == list.end() ? nullptr : &*found;
}

} // namespace xmlstore
