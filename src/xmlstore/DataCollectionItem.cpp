/*
 * Describes an entry's key and value as a property table, so generic collection code can handle
 * them without knowing the class.
 */
#include "xmlstore/DataCollectionItem.h"

#include "xmlstore/PropertyRegistration.h"

namespace xmlstore {

const TPropertyList& TDataCollectionItem::ClassProperties()
{
    using Self = TDataCollectionItem;
    // Built on the first call and shared afterwards; sorting puts Ident ahead of Value.
    static const TPropertyList properties = InheritProperties(
        TXMLCollectionItem::ClassProperties(), {
                                                   StringProperty<Self>("Ident", &Self::Ident, &Self::SetIdent),
                                                   StringProperty<Self>("Value", &Self::Value, &Self::SetValue),
                                               });
    return properties;
}

} // namespace xmlstore
