/*
 * Describes a section as a property table: its name as a string and its entries as a nested
 * collection.
 */
#include "xmlstore/SectionCollectionItem.h"

#include "xmlstore/PropertyRegistration.h"

namespace xmlstore {

const TPropertyList& TSectionCollectionItem::ClassProperties()
{
    using Self = TSectionCollectionItem;
    // The table is sorted, so SectionData comes before SectionName: after the shared "Section", D
    // precedes N.
    static const TPropertyList properties =
        InheritProperties(TXMLCollectionItem::ClassProperties(),
                          {
                              StringProperty<Self>("SectionName", &Self::SectionName, &Self::SetSectionName),
                              CollectionProperty<Self>("SectionData", &Self::SectionData),
                          });
    return properties;
}

} // namespace xmlstore
