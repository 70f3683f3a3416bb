/*
 * Supplies the empty property list that derived item classes extend.
 */
#include "xmlstore/XMLCollectionItem.h"

namespace xmlstore {

const TPropertyList& TXMLCollectionItem::ClassProperties()
{
    static const TPropertyList none;
    return none;
}

} // namespace xmlstore
