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
    explicit TRemainingText(std::string_view text) : FText_(text) {}

    std::size_t Size() const { return FHead_.size() + (FText_.size() - FRest_); }

    // First occurrence of the tag; npos when there is none.
    std::size_t Find(std::string_view tag, std::size_t& headClean) const
    {
        const std::size_t found = FHead_.find(tag, headClean);
        if (found != std::string::npos)
            return found;
        const std::size_t overlap = tag.size() - 1;
        headClean = FHead_.size() > overlap ? FHead_.size() - overlap : 0;
        const std::string seam = FHead_.substr(headClean) + std::string(FText_.substr(FRest_, overlap));
        const std::size_t inSeam = seam.find(tag);
        if (inSeam != std::string::npos)
            return headClean + inSeam;
        const std::size_t inRest = FText_.find(tag, FRest_);
        return inRest == std::string_view::npos ? std::string::npos : FHead_.size() + (inRest - FRest_);
    }

    std::string Substr(std::size_t pos, std::size_t count) const
    {
        std::string out;
        if (pos < FHead_.size())
            out = FHead_.substr(pos, count);
        const std::size_t restFrom = pos > FHead_.size() ? pos - FHead_.size() : 0;
        const std::size_t restCount = count - out.size();
        out.append(FText_.substr(std::min(FRest_ + restFrom, FText_.size()), restCount));
        return out;
    }

    void Erase(std::size_t pos, std::size_t count)
    {
        const std::size_t headSize = FHead_.size();
        if (pos >= headSize) {
            FHead_.append(FText_.substr(FRest_, pos - headSize));
            FRest_ += pos - headSize + count;
        } else if (pos + count <= headSize) {
            FHead_.erase(pos, count);
        } else {
            FHead_.resize(pos);
            FRest_ += pos + count - headSize;
        }
        FRest_ = std::min(FRest_, FText_.size());
    }

private:
    std::string_view FText_;
    std::string FHead_;
    std::size_t FRest_ = 0;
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
