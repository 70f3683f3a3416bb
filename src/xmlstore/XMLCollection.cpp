#include "xmlstore/XMLCollection.h"

#include "xmlstore/xmlworks.h"

#include <algorithm>

namespace xmlstore {
namespace {

// The text that LoadFromXML consumes: items are cut out of it one at a time
// and every search starts again from its beginning. Held as an edited head
// plus an untouched suffix of the document, so cutting an item does not move
// the rest of a large document and a search never rescans text it has passed.
class TRemainingText {
public:
    explicit TRemainingText(std::string_view text) : FText(text) {}

    std::size_t Size() const { return FHead.size() + (FText.size() - FRest); }

    // First occurrence of the tag; npos when there is none.
    std::size_t Find(std::string_view tag, std::size_t& headClean) const
    {
        const std::size_t found = FHead.find(tag, headClean);
        if (found != std::string::npos)
            return found;
        const std::size_t overlap = tag.size() - 1;
        headClean = FHead.size() > overlap ? FHead.size() - overlap : 0;
        const std::string seam = FHead.substr(headClean) + std::string(FText.substr(FRest, overlap));
        const std::size_t inSeam = seam.find(tag);
        if (inSeam != std::string::npos)
            return headClean + inSeam;
        const std::size_t inRest = FText.find(tag, FRest);
        return inRest == std::string_view::npos ? std::string::npos : FHead.size() + (inRest - FRest);
    }

    std::string Substr(std::size_t pos, std::size_t count) const
    {
        std::string out;
        if (pos < FHead.size())
            out = FHead.substr(pos, count);
        const std::size_t restFrom = pos > FHead.size() ? pos - FHead.size() : 0;
        const std::size_t restCount = count - out.size();
        out.append(FText.substr(std::min(FRest + restFrom, FText.size()), restCount));
        return out;
    }

    void Erase(std::size_t pos, std::size_t count)
    {
        const std::size_t headSize = FHead.size();
        if (pos >= headSize) {
            FHead.append(FText.substr(FRest, pos - headSize));
            FRest += pos - headSize + count;
        } else if (pos + count <= headSize) {
            FHead.erase(pos, count);
        } else {
            FHead.resize(pos);
            FRest += pos + count - headSize;
        }
        FRest = std::min(FRest, FText.size());
    }

private:
    std::string_view FText;
    std::string FHead;
    std::size_t FRest = 0;
};

std::string ElementLine(std::string_view name, std::string_view model)
{
    return std::string(CRLF) + "    <!ELEMENT " + std::string(name) + " (" + std::string(model) + ")>";
}

} // namespace

TXMLCollection::~TXMLCollection() = default;

TXMLCollectionItem& TXMLCollection::Add()
{
    Items_.push_back(ItemClass_.Create(*this));
    return *Items_.back();
}

void TXMLCollection::Delete(std::size_t index)
{
    Items_.erase(Items_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string TXMLCollection::GetListTagName() const
{
    return StemOf(GetClassName()) + "-list";
}

std::string TXMLCollection::GetItemTagName() const
{
    return StemOf(ItemClass_.ClassName);
}

std::string TXMLCollection::GetContentModel(TPropertyKind)
{
    return "#PCDATA";
}

std::string TXMLCollection::GetElementDeclarations() const
{
    const TPropertyList& properties = ItemClass_.Properties();
    std::string names;
    for (const TPropertyInfo& property : properties)
        names += (names.empty() ? "" : ",") + property.Name;
    std::string text = std::string(CRLF) + "    <!ELEMENT " + GetItemTagName() + " (" + names + ") >";
    for (const TPropertyInfo& property : properties)
        text += PropertyDeclaration(property);
    return text;
}

// A nested collection can only be described from an item that holds one.
std::string TXMLCollection::PropertyDeclaration(const TPropertyInfo& property) const
{
    if (property.Kind != TPropertyKind::pkClass)
        return ElementLine(property.Name, GetContentModel(property.Kind));
    if (Items_.empty())
        return {};
    const TXMLCollection* nested = std::get<TXMLCollection*>(property.Get(*Items_.front()));
    if (nested == nullptr)
        return {};
    return ElementLine(property.Name, nested->GetItemTagName() + "*") + nested->GetElementDeclarations();
}

std::string TXMLCollection::GetDocType() const
{
    const std::string list = GetListTagName();
    return "  <!DOCTYPE " + list + " [" + std::string(CRLF) + "    <!ELEMENT " + list + " (" + GetItemTagName() +
           "*) >" + GetElementDeclarations() + std::string(CRLF) + "  ]>";
}

std::string TXMLCollection::GetItemsXML() const
{
    std::string text;
    for (const auto& item : Items_)
        text += ItemToXML(*item) + std::string(CRLF);
    return text;
}

std::string TXMLCollection::GetBodyXML() const
{
    const std::string list = GetListTagName();
    return std::string(CRLF) + "<" + list + ">" + std::string(CRLF) + GetItemsXML() + "</" + list + ">" +
           std::string(CRLF);
}

std::string TXMLCollection::GetXML() const
{
    return GetXMLHeader() + std::string(CRLF) + GetDocType() + GetBodyXML();
}

// Each item text runs from its opening tag to its closing tag without the
// final ">", which stays behind in the remaining text. Reading stops at the
// first closing tag that no opening tag precedes.
void TXMLCollection::LoadFromXML(std::string_view text)
{
    Clear();
    const std::string tag = GetItemTagName();
    const std::string openTag = "<" + tag + ">";
    const std::string closeTag = "</" + tag + ">";
    TRemainingText remaining(text);
    std::size_t openClean = 0;
    std::size_t closeClean = 0;
    for (;;) {
        const std::size_t start = remaining.Find(openTag, openClean);
        const std::size_t end = remaining.Find(closeTag, closeClean);
        if (start == std::string::npos || end == std::string::npos || start >= end)
            return;
        const std::size_t length = openTag.size() + end - start;
        const std::string itemText = remaining.Substr(start, length);
        ItemFromXML(Add(), itemText);
        remaining.Erase(start, length);
        openClean = std::min(openClean, start > openTag.size() ? start - openTag.size() : 0);
        closeClean = std::min(closeClean, start > closeTag.size() ? start - closeTag.size() : 0);
    }
}

} // namespace xmlstore
