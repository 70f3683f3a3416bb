#include "xmlstore/xmlworks.h"

#include "platform/DurableFile.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

namespace xmlstore {
namespace {

// Bytes that EncodeXMLText leaves as they are. "<" and "&" are not among them, so an encoded value
// never holds a "<" that the tag scan in ItemFromXML could take for an element.
bool IsPlain(unsigned char c)
{
    return c == ' ' || c == ',' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// Digits from "a" upwards count as their code minus 87, so letters beyond "f"
// give larger values; anything else that is no digit counts as 0.
int HexDigit(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a')
        return c - 87;
    if (c >= '0' && c <= '9')
        return c - '0';
    return 0;
}

std::string_view TrimControls(std::string_view text)
{
    // The cast matters where char is signed: a byte such as 0xC3 would compare as negative and be
    // trimmed like a control code.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

[[noreturn]] void ConversionError(std::string_view text, std::string_view what)
{
    throw EXMLException("'" + std::string(text) + "' is not a valid " + std::string(what) + " value");
}

template <class Number>
Number ParseNumber(std::string_view text, std::string_view what)
{
    std::string_view digits = text;
    // from_chars accepts no leading "+", so one is dropped and "+5" reads as 5. "+-5" keeps its
    // "+" and is refused; without it, -5 would pass.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    Number value{};
    const char* end = digits.data() + digits.size();
    std::from_chars_result result{};
    if constexpr (std::is_floating_point_v<Number>)
        result = std::from_chars(digits.data(), end, value, std::chars_format::general);
    else
        result = std::from_chars(digits.data(), end, value);
    // The end must be reached, or "12x" would pass as 12. A value outside the range of Number is
    // reported in ec.
    if (digits.empty() || result.ec != std::errc() || result.ptr != end)
        ConversionError(text, what);
    return value;
}

// Always "." as the decimal separator: a file must read back the same under
// any user locale. The exponent is written without "+" and leading zeros.
std::string FloatToText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string_view exponent = std::string_view(text).substr(e + 1);
    const std::string sign = exponent.front() == '-' ? "-" : "";
    // to_chars puts a sign before every exponent, so the first character can go unchecked. The
    // loop spares the last digit: "1e-07" becomes "1E-7" and "1e+20" becomes "1E20".
    exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    return text.substr(0, e) + "E" + sign + std::string(exponent);
}

std::string EnumToText(const TPropertyInfo& property, std::int32_t ordinal)
{
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= property.EnumNames.size())
        return {};
    return EncodeXMLText(property.EnumNames[static_cast<std::size_t>(ordinal)]);
}

// An identifier that names no member leaves the property as it was.
void SetEnumFromText(TXMLCollectionItem& item, const TPropertyInfo& property, std::string_view text)
{
    for (std::size_t i = 0; i < property.EnumNames.size(); ++i) {
        if (property.EnumNames[i] == text) {
            property.Set(item, TPropertyValue(std::in_place_type<std::int32_t>, static_cast<std::int32_t>(i)));
            return;
        }
    }
}

// Expects text that is already decoded. A number or character that cannot be converted raises
// before Set is called, so that property keeps its old value.
void SetFromDecoded(TXMLCollectionItem& item, const TPropertyInfo& property, const std::string& text)
{
    switch (property.Kind) {
    case TPropertyKind::pkInteger:
        property.Set(item, ParseNumber<std::int32_t>(text, "integer"));
        break;
    case TPropertyKind::pkInt64:
        property.Set(item, ParseNumber<std::int64_t>(text, "integer"));
        break;
    case TPropertyKind::pkFloat:
        property.Set(item, ParseNumber<double>(text, "floating point"));
        break;
    case TPropertyKind::pkChar:
        if (text.empty())
            ConversionError(text, "character");
        property.Set(item, text.front());
        break;
    case TPropertyKind::pkEnumeration:
        SetEnumFromText(item, property, text);
        break;
    case TPropertyKind::pkString:
        property.Set(item, text);
        break;
    case TPropertyKind::pkClass:
    case TPropertyKind::pkOther:
        break;
    }
}

// The first closing tag of a name at or after a position. Remembers the last
// answer per name, because the scan looks for the same names again and again
// from positions that only move forward.
class TClosingTagFinder {
public:
    explicit TClosingTagFinder(std::string_view text) : FText_(text) {}

    std::size_t Find(std::string_view name, std::size_t from)
    {
        Answer& known = FAnswers_[std::string(name)];
        // An earlier answer holds if its search began no later than this one and its tag is not
        // yet passed: 100, found from 10, still serves 50, but 101 needs a new search. A
        // remembered npos holds for every later position, which spares a scan to the end each time
        // an unclosed name recurs.
        if (known.Valid && known.From <= from && (known.Found == std::string_view::npos || known.Found >= from))
            return known.Found;
        known = Answer{true, from, FText_.find("</" + std::string(name) + ">", from)};
        return known.Found;
    }

private:
    struct Answer {
        bool Valid = false;
        std::size_t From = 0;
        std::size_t Found = std::string_view::npos;
    };
    // Only a view, so the text must outlive the finder.
    std::string_view FText_;
    std::unordered_map<std::string, Answer> FAnswers_;
};

} // namespace

std::int32_t StrToInt(std::string_view text)
{
    return ParseNumber<std::int32_t>(text, "integer");
}

std::string EncodeXMLText(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsPlain(c)) {
            out += ch;
        } else {
            out += "&#x";
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
            out += ';';
        }
    }
    return out;
}

// Scans from the end so that a character produced by an escape is never seen
// again: "&#x26;#x41;" gives the literal "&#x41;". The text to the right of the
// scan position is kept reversed so that each replacement is a few pops.
std::string DecodeXMLText(std::string_view text)
{
    std::string reversed;
    reversed.reserve(text.size());
    for (std::size_t i = text.size(); i-- > 0;) {
        const std::size_t n = reversed.size();
        // For "&#x41;" the kept text is ";14x#" when the "&" is reached, so the digits are read
        // from its end: 4 * 16 + 1 = 65, an "A". With fewer than five characters to its right, the
        // "&" stays as it is.
        if (text[i] == '&' && n >= 5 && reversed[n - 1] == '#' && reversed[n - 2] == 'x') {
            const int value = HexDigit(static_cast<unsigned char>(reversed[n - 3])) * 16 +
                              HexDigit(static_cast<unsigned char>(reversed[n - 4]));
            reversed.resize(n - 5);
            // Letters beyond "f" can exceed a byte: "zz" gives 35 * 16 + 35 = 595, of which the
            // mask keeps 83.
            reversed += static_cast<char>(value & 0xFF);
        } else {
            reversed += text[i];
        }
    }
    const std::string decoded(reversed.rbegin(), reversed.rend());
    // Trimming comes after decoding, so it also takes blanks and control codes at the ends that
    // were written as escapes.
    return std::string(TrimControls(decoded));
}

std::string PropertyToText(const TXMLCollectionItem& item, const TPropertyInfo& property)
{
    if (!property.Get)
        return {};
    const TPropertyValue value = property.Get(item);
    switch (property.Kind) {
    case TPropertyKind::pkInteger:
        return std::to_string(std::get<std::int32_t>(value));
    case TPropertyKind::pkInt64:
        return std::to_string(std::get<std::int64_t>(value));
    case TPropertyKind::pkChar:
        return EncodeXMLText(std::string(1, std::get<char>(value)));
    case TPropertyKind::pkEnumeration:
        return EnumToText(property, std::get<std::int32_t>(value));
    case TPropertyKind::pkFloat:
        return FloatToText(std::get<double>(value));
    case TPropertyKind::pkString:
        return EncodeXMLText(std::get<std::string>(value));
    case TPropertyKind::pkClass: {
        const TXMLCollection* nested = std::get<TXMLCollection*>(value);
        if (nested == nullptr)
            return {};
        // The items go out without further escaping, matching the raw load in TextToProperty. The
        // two blanks indent the closing tag that ItemToXML appends.
        return std::string(CRLF) + std::string(CRLF) + nested->GetItemsXML() + "  ";
    }
    case TPropertyKind::pkOther:
        break;
    }
    return {};
}

// A nested collection gets the raw element content; everything else is
// unescaped and trimmed first. Read-only properties other than nested
// collections are not restored.
void TextToProperty(TXMLCollectionItem& item, const TPropertyInfo& property, std::string_view content)
{
    if (property.Kind == TPropertyKind::pkClass) {
        if (!property.Get)
            return;
        // Decoding the content here would turn an escaped "<" inside an inner value into markup. A
        // null collection is skipped.
        if (TXMLCollection* nested = std::get<TXMLCollection*>(property.Get(item)))
            nested->LoadFromXML(content);
        return;
    }
    if (!property.Set)
        return;
    SetFromDecoded(item, property, DecodeXMLText(content));
}

std::string ItemToXML(const TXMLCollectionItem& item)
{
    const std::string tag = item.Collection().GetItemTagName();
    std::string text = "  <" + tag + ">" + std::string(CRLF);
    // A property without a getter still gets its element, an empty one.
    for (const TPropertyInfo& property : item.GetSerialisableProperties()) {
        text += "  <" + property.Name + ">" + PropertyToText(item, property) + "</" + property.Name + ">";
        text += CRLF;
    }
    return text + "  </" + tag + ">" + std::string(CRLF);
}

// A flat scan over every opening tag: the position stays right after each
// opening tag, so the tags inside a nested collection's content are visited
// too, and a property of the same name there overrides the outer one.
void ItemFromXML(TXMLCollectionItem& item, std::string_view itemText)
{
    const TPropertyList& properties = item.GetSerialisableProperties();
    TClosingTagFinder closing(itemText);
    std::size_t pos = 0;
    for (;;) {
        std::size_t lt = itemText.find('<', pos);
        // Passes over closing tags. The bound check keeps a "<" at the very end of the text from
        // being read past.
        while (lt != std::string_view::npos && lt + 1 < itemText.size() && itemText[lt + 1] == '/')
            lt = itemText.find('<', lt + 1);
        if (lt == std::string_view::npos)
            return;
        const std::size_t gt = itemText.find('>', lt + 1);
        if (gt == std::string_view::npos)
            return;
        const std::string_view name = itemText.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        if (const TPropertyInfo* property = FindProperty(properties, name)) {
            // An element that is never closed counts as empty: a string property becomes empty,
            // while a numeric one raises a conversion error.
            const std::size_t end = closing.Find(name, pos);
            TextToProperty(item, *property,
                           end == std::string_view::npos ? std::string_view() : itemText.substr(pos, end - pos));
        }
    }
}

std::string JoinLinesCRLF(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR LF pair is one line end, so its LF is skipped here; otherwise "a\r\nb" would
            // gain an empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += CRLF;
        } else {
            out += text[i];
        }
    }
    if (!out.empty() && !out.ends_with(CRLF))
        out += CRLF;
    return out;
}

// A file that a reader finds must be whole: a store that is killed or loses
// power while it writes leaves the old file, never an empty or cut one.
void SaveCollectionToFile(const TXMLCollection& collection, const std::filesystem::path& fileName)
{
    platform::WriteFileDurably(fileName, JoinLinesCRLF(collection.GetXML()));
}

bool LoadCollectionFromFile(TXMLCollection& collection, const std::filesystem::path& fileName)
{
    std::error_code error;
    // This overload reports trouble through the error code instead of throwing, which matters
    // because it stands outside the try block.
    if (!std::filesystem::exists(fileName, error))
        return false;
    try {
        std::ifstream file(fileName, std::ios::binary);
        if (!file)
            return false;
        // The extra parentheses keep this from being parsed as a function declaration. Reading
        // everything before LoadFromXML means that a read error leaves the collection untouched.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
            return false;
        collection.LoadFromXML(JoinLinesCRLF(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace xmlstore
