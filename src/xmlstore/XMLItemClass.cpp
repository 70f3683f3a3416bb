/*
 * Cuts the item tag out of a class name; without "Collection", or with it leading, nothing is
 * left.
 */
#include "xmlstore/XMLItemClass.h"

#include <string>

namespace xmlstore {

std::string StemOf(std::string_view className)
{
    const std::size_t collection = className.find("Collection");
    if (collection == std::string_view::npos || collection == 0)
        return {};
    return std::string(className.substr(1, collection - 1));
}

} // namespace xmlstore
