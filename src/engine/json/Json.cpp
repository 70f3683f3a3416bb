/*
 * Reads JSON text into TJson values and writes them out again. Parse runs one TJsonReader over the
 * text: Value picks a reader by the next character, arrays and objects call Value again one level
 * deeper, and all of them advance the same position, At_. The first fault is kept with its byte
 * offset, and each caller up the chain then returns nothing. Dump walks a value recursively
 * through DumpTo, with strings going through DumpString, which AppendJsonString shares. The typed
 * accessors return nothing when the kind does not fit, while Set and Push turn a null into the
 * container they need.
 */
#include "engine/json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

namespace engine {
namespace {

// -2^63 and 2^63: the doubles that bound what an int64 holds exactly.
constexpr double Int64Low = -9223372036854775808.0;
// An exclusive bound: 2^63 is one more than the largest int64, and 2^63 - 1 has no double of its
// own.
constexpr double Int64High = 9223372036854775808.0;

// The length of the UTF-8 sequence at text[at], or 0 when it is not a valid
// one (overlong forms, surrogates and code points above U+10FFFF are not).
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    // The caller must pass an at inside the text, as the first byte is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    // The range allowed for the second byte. Narrowing it is enough to shut out the forbidden
    // forms: ED A0 80 would be the surrogate U+D800, and fails because after ED the limit is 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
    } else {
        // Left over are stray continuation bytes (80 to BF), C0 and C1, which could only start
        // overlong forms, and F5 upwards, which lie beyond U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the text; this must precede the reads of the bytes after
    // the first.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// Does no checking: code must be at most U+10FFFF and no surrogate, which Escaped sees to. Each
// following byte carries six bits, so U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Cannot refuse its input, so it makes any bytes into a valid JSON string: broken UTF-8 is
// replaced and control characters are escaped.
void DumpString(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const std::size_t length = Utf8Length(text, at);
            if (length == 0) {
                // Writes U+FFFD and skips a single byte, not the length the first byte promised,
                // so that good text right behind it survives: E2 followed by 'A' gives one
                // replacement character and then 'A'.
                out += "\xEF\xBF\xBD";
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                constexpr std::string_view Hex = "0123456789abcdef";
                out += "\\u00";
                out += Hex[u >> 4];
                out += Hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Recursive descent over the whole text; the first fault ends it.
class TJsonReader {
public:
    // Only a view is kept, so the text must outlive the reader. Parse uses it up within one call.
    explicit TJsonReader(std::string_view text) : Text_(text) {}

    std::optional<TJson> Read(std::string* error)
    {
        std::optional<TJson> value = Value(0);
        if (value) {
            SkipSpace();
            if (At_ < Text_.size())
                Fail("unexpected text after the value");
        }
        // Error_ decides, not value: in "1 2" the value 1 was read well before the text behind it
        // was found at byte 2. On success *error is left untouched.
        if (!Error_.empty()) {
            if (error != nullptr)
                *error = "bad JSON at byte " + std::to_string(ErrorAt_) + ": " + Error_;
            return std::nullopt;
        }
        return value;
    }

private:
    std::optional<TJson> Fail(std::string what) { return FailAt(At_, std::move(what)); }

    // Later faults do not overwrite the first. The empty result lets most callers return the call
    // itself; FailAt serves those whose fault began before At_, such as a bad escape.
    std::optional<TJson> FailAt(std::size_t at, std::string what)
    {
        if (Error_.empty()) {
            Error_ = std::move(what);
            ErrorAt_ = at;
        }
        return std::nullopt;
    }

    void SkipSpace()
    {
        // JSON's four blanks only; std::isspace would also take vertical tabs and form feeds.
        while (At_ < Text_.size() &&
               (Text_[At_] == ' ' || Text_[At_] == '\t' || Text_[At_] == '\n' || Text_[At_] == '\r'))
            ++At_;
    }

    // Blanks are skipped even when c is not there, so a Fail that follows points at the offending
    // character: in "[1  2]" that is byte 4, not byte 2.
    bool Take(char c)
    {
        SkipSpace();
        if (At_ < Text_.size() && Text_[At_] == c) {
            ++At_;
            return true;
        }
        return false;
    }

    // depth counts the containers around this value, 0 at the top.
    std::optional<TJson> Value(int depth)
    {
        SkipSpace();
        if (At_ >= Text_.size())
            return Fail("expected a value");
        switch (Text_[At_]) {
        case '{':
            return ObjectValue(depth + 1);
        case '[':
            return ArrayValue(depth + 1);
        case '"': {
            std::optional<std::string> text = StringValue();
            if (!text)
                return std::nullopt;
            return TJson(std::move(*text));
        }
        case 't':
            return Word("true", TJson(true));
        case 'f':
            return Word("false", TJson(false));
        case 'n':
            return Word("null", TJson());
        default:
            // Anything unknown ends up here too, and NumberValue reports it as "expected a value".
            return NumberValue();
        }
    }

    // Looks at no character behind the word: "truex" gives true here, and the x is then refused by
    // the caller, which expects a separator or the end.
    std::optional<TJson> Word(std::string_view word, TJson value)
    {
        if (Text_.substr(At_, word.size()) != word)
            return Fail("expected a value");
        At_ += word.size();
        return value;
    }

    std::optional<TJson> ArrayValue(int depth)
    {
        // Each level of nesting is another round of recursion, so this limit also bounds the stack
        // that a hostile or broken text can use up.
        if (depth > TJson::MaxDepth)
            return Fail("nested deeper than " + std::to_string(TJson::MaxDepth) + " levels");
        ++At_;
        TJson array = TJson::Array();
        // The empty array is handled only here, before the loop. After a comma a value is
        // required, so "[1,]" fails at the ']'.
        if (Take(']'))
            return array;
        for (;;) {
            std::optional<TJson> item = Value(depth);
            if (!item)
                return std::nullopt;
            array.Push(std::move(*item));
            if (Take(']'))
                return array;
            if (!Take(','))
                return Fail("expected ',' or ']'");
        }
    }

    std::optional<TJson> ObjectValue(int depth)
    {
        if (depth > TJson::MaxDepth)
            return Fail("nested deeper than " + std::to_string(TJson::MaxDepth) + " levels");
        ++At_;
        TJson::TMembers members;
        // A name given twice means different things to different readers;
        // the API refuses it rather than pick one.
        std::set<std::string, std::less<>> names;
        if (Take('}'))
            return TJson::Object();
        for (;;) {
            SkipSpace();
            // Remembered because StringValue moves At_ past the name, while a duplicate is
            // reported at its opening quote.
            const std::size_t nameAt = At_;
            if (At_ >= Text_.size() || Text_[At_] != '"')
                return Fail("expected a member name");
            std::optional<std::string> name = StringValue();
            if (!name)
                return std::nullopt;
            if (!names.insert(*name).second)
                return FailAt(nameAt, "duplicate member name");
            if (!Take(':'))
                return Fail("expected ':'");
            std::optional<TJson> value = Value(depth);
            if (!value)
                return std::nullopt;
            members.emplace_back(std::move(*name), std::move(*value));
            if (Take('}'))
                return TJson::Object(std::move(members));
            if (!Take(','))
                return Fail("expected ',' or '}'");
        }
    }

    // Four hex digits after "\u"; nothing when they are not.
    std::optional<std::uint32_t> Hex4()
    {
        if (At_ + 4 > Text_.size())
            return std::nullopt;
        std::uint32_t code = 0;
        const auto [end, rc] = std::from_chars(Text_.data() + At_, Text_.data() + At_ + 4, code, 16);
        // from_chars stops quietly at the first character that is no hex digit: "12g4" converts as
        // 12, and only the test of end reveals it. At_ moves on success alone.
        if (rc != std::errc() || end != Text_.data() + At_ + 4)
            return std::nullopt;
        At_ += 4;
        return code;
    }

    // At the opening quote; returns the decoded text, past the closing one.
    std::optional<std::string> StringValue()
    {
        ++At_;
        std::string text;
        for (;;) {
            if (At_ >= Text_.size()) {
                Fail("unterminated string");
                return std::nullopt;
            }
            const auto u = static_cast<unsigned char>(Text_[At_]);
            if (u == '"') {
                ++At_;
                return text;
            }
            // JSON demands that these be escaped. DEL, 0x7F, is not among them and is taken as it
            // is.
            if (u < 0x20) {
                Fail("control character in a string");
                return std::nullopt;
            }
            if (u >= 0x80) {
                const std::size_t length = Utf8Length(Text_, At_);
                if (length == 0) {
                    Fail("invalid UTF-8");
                    return std::nullopt;
                }
                text.append(Text_.substr(At_, length));
                At_ += length;
                continue;
            }
            if (u != '\\') {
                text += static_cast<char>(u);
                ++At_;
                continue;
            }
            // Faults in an escape are reported at its backslash, which At_ will have passed by
            // then.
            const std::size_t escapeAt = At_;
            if (++At_ >= Text_.size()) {
                Fail("unterminated string");
                return std::nullopt;
            }
            const char e = Text_[At_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                text += e;
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                if (!Escaped(text, escapeAt))
                    return std::nullopt;
                break;
            }
            default:
                FailAt(escapeAt, "invalid escape");
                return std::nullopt;
            }
        }
    }

    // The code point of a \u escape, a surrogate pair taken as one.
    bool Escaped(std::string& text, std::size_t escapeAt)
    {
        // At_ stands just behind the 'u' at this point.
        const std::optional<std::uint32_t> code = Hex4();
        if (!code) {
            FailAt(escapeAt, "invalid \\u escape");
            return false;
        }
        // A low surrogate can only be the second half of a pair, never the first.
        if (*code >= 0xDC00 && *code <= 0xDFFF) {
            FailAt(escapeAt, "unpaired surrogate");
            return false;
        }
        if (*code < 0xD800 || *code > 0xDBFF) {
            AppendUtf8(text, *code);
            return true;
        }
        // A high surrogate needs another escape directly behind it. At_ may equal the size of the
        // text here; substr then gives an empty view, which differs from the escape's start.
        if (Text_.substr(At_, 2) != "\\u") {
            FailAt(escapeAt, "unpaired surrogate");
            return false;
        }
        At_ += 2;
        const std::optional<std::uint32_t> low = Hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
            FailAt(escapeAt, "unpaired surrogate");
            return false;
        }
        // Each half carries ten bits above 0x10000. For D83D and DE00 that is 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        AppendUtf8(text, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
        return true;
    }

    // Walks JSON's number grammar by hand first, because from_chars alone would accept more,
    // "inf", "01" and "1." among them. Only the span found this way is converted.
    std::optional<TJson> NumberValue()
    {
        const std::size_t start = At_;
        const auto digits = [&] {
            const std::size_t from = At_;
            while (At_ < Text_.size() && Text_[At_] >= '0' && Text_[At_] <= '9')
                ++At_;
            return At_ - from;
        };
        if (At_ < Text_.size() && Text_[At_] == '-')
            ++At_;
        const std::size_t intAt = At_;
        const std::size_t intDigits = digits();
        if (intDigits == 0)
            return FailAt(start, "expected a value");
        // intAt lies behind the sign, so "-01" is refused just as "01" is, while "0", "-0" and
        // "0.5" pass.
        if (intDigits > 1 && Text_[intAt] == '0')
            return FailAt(start, "leading zero in a number");
        bool integer = true;
        if (At_ < Text_.size() && Text_[At_] == '.') {
            ++At_;
            integer = false;
            if (digits() == 0)
                return Fail("expected a digit");
        }
        if (At_ < Text_.size() && (Text_[At_] == 'e' || Text_[At_] == 'E')) {
            ++At_;
            integer = false;
            if (At_ < Text_.size() && (Text_[At_] == '+' || Text_[At_] == '-'))
                ++At_;
            if (digits() == 0)
                return Fail("expected a digit");
        }
        const char* first = Text_.data() + start;
        const char* last = Text_.data() + At_;
        double value = 0;
        const auto [end, rc] = std::from_chars(first, last, value);
        // A literal such as "1e999" has no finite double and is refused rather than turned into
        // infinity.
        if (rc != std::errc() || end != last || !std::isfinite(value))
            return FailAt(start, "number out of range");
        TJson number(value);
        // A double holds every integer only up to 2^53: 9007199254740993 would come back as
        // 9007199254740992. Plain integers are therefore converted again as int64; those too large
        // for it, such as 9223372036854775808, stay doubles.
        if (integer) {
            std::int64_t exact = 0;
            const auto [intEnd, intRc] = std::from_chars(first, last, exact);
            if (intRc == std::errc() && intEnd == last)
                number = TJson(exact);
        }
        return number;
    }

    std::string_view Text_;
    std::size_t At_ = 0;
    std::string Error_;
    std::size_t ErrorAt_ = 0;
};

void DumpTo(std::string& out, const TJson& value);

void DumpNumber(std::string& out, const TJson& value)
{
    // Every double without a fraction in int64's range converts exactly.
    if (const std::optional<std::int64_t> exact = value.AsInt64()) {
        out += std::to_string(*exact);
        return;
    }
    // The kind must be Number, or this would read an empty optional; DumpTo calls it for no other.
    const double number = *value.AsDouble();
    if (!std::isfinite(number)) {
        // JSON has no words for infinity or NaN. Parse does not produce them, but a value built
        // from a double may hold one.
        out += "null";
        return;
    }
    // Without a precision to_chars writes the shortest text that reads back as the same double, 24
    // characters at the longest (-1.7976931348623157e+308).
    char buffer[32];
    const auto [end, rc] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, rc == std::errc() ? end : buffer);
}

// Writes no blanks, and gives items and members in the order they are stored. The recursion goes
// as deep as the value is nested.
void DumpTo(std::string& out, const TJson& value)
{
    switch (value.Kind()) {
    case TJson::TKind::Null:
        out += "null";
        break;
    case TJson::TKind::Bool:
        out += *value.AsBool() ? "true" : "false";
        break;
    case TJson::TKind::Number:
        DumpNumber(out, value);
        break;
    case TJson::TKind::String:
        DumpString(out, *value.AsString());
        break;
    case TJson::TKind::Array: {
        out += '[';
        bool first = true;
        for (const TJson& item : value.Items()) {
            if (!first)
                out += ',';
            first = false;
            DumpTo(out, item);
        }
        out += ']';
        break;
    }
    case TJson::TKind::Object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.Members()) {
            if (!first)
                out += ',';
            first = false;
            DumpString(out, key);
            out += ':';
            DumpTo(out, item);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

TJson TJson::Array(TItems items)
{
    TJson array;
    array.Kind_ = TKind::Array;
    array.Items_ = std::move(items);
    return array;
}

TJson TJson::Object(TMembers members)
{
    TJson object;
    object.Kind_ = TKind::Object;
    // The parser's objects are large at times and never hold a name twice:
    // they are taken whole rather than looked through member by member.
    std::set<std::string_view> names;
    // At the first repeat the whole list goes through Set instead, where the later value wins but
    // keeps the earlier place: a:1, b:2, a:3 becomes a:3, b:2. The views in names point into
    // members, so none is looked up once the names are being moved out.
    for (const auto& member : members) {
        if (!names.insert(member.first).second) {
            for (auto& [key, value] : members)
                object.Set(std::move(key), std::move(value));
            return object;
        }
    }
    object.Members_ = std::move(members);
    return object;
}

std::optional<TJson> TJson::Parse(std::string_view text, std::string* error)
{
    return TJsonReader(text).Read(error);
}

void AppendJsonString(std::string& out, std::string_view text)
{
    DumpString(out, text);
}

std::string TJson::Dump() const
{
    std::string out;
    DumpTo(out, *this);
    return out;
}

std::optional<bool> TJson::AsBool() const
{
    if (Kind_ != TKind::Bool)
        return std::nullopt;
    return Bool_;
}

std::optional<double> TJson::AsDouble() const
{
    if (Kind_ != TKind::Number)
        return std::nullopt;
    return Number_;
}

std::optional<std::int64_t> TJson::AsInt64() const
{
    if (Kind_ != TKind::Number)
        return std::nullopt;
    if (Exact_)
        return Exact_;
    // The range is tested before the cast, which would be undefined for a double outside it; NaN
    // fails the comparisons as well. 1e3 gives 1000, 2.5 gives nothing.
    if (Number_ >= Int64Low && Number_ < Int64High && std::trunc(Number_) == Number_)
        return static_cast<std::int64_t>(Number_);
    return std::nullopt;
}

std::optional<std::string_view> TJson::AsString() const
{
    if (Kind_ != TKind::String)
        return std::nullopt;
    // The view points into this value and ends with it, or with a change to its text.
    return std::string_view(String_);
}

// Counts items or members; a string gives 0, not its length.
std::size_t TJson::Size() const
{
    return Kind_ == TKind::Array ? Items_.size() : Kind_ == TKind::Object ? Members_.size() : 0;
}

// Searches member by member. The pointer leads into this object, so do not keep it across a Set,
// which may replace the value or grow the list.
const TJson* TJson::Find(std::string_view key) const
{
    const auto found = std::find_if(Members_.begin(), Members_.end(), [&](const auto& m) { return m.first == key; });
    return found == Members_.end() ? nullptr : &found->second;
}

// A null becomes an object, and any other kind is left as it was without notice. An existing name
// keeps its place and gets the new value. Each call searches all members, so adding many one at a
// time takes quadratic time.
void TJson::Set(std::string key, TJson value)
{
    if (Kind_ == TKind::Null)
        Kind_ = TKind::Object;
    if (Kind_ != TKind::Object)
        return;
    const auto found = std::find_if(Members_.begin(), Members_.end(), [&](const auto& m) { return m.first == key; });
    if (found != Members_.end())
        found->second = std::move(value);
    else
        Members_.emplace_back(std::move(key), std::move(value));
}

// Like Set, makes an array of a null and silently ignores a value of any other kind.
void TJson::Push(TJson value)
{
    if (Kind_ == TKind::Null)
        Kind_ = TKind::Array;
    if (Kind_ == TKind::Array)
        Items_.push_back(std::move(value));
}

bool TJson::operator==(const TJson& other) const
{
    if (Kind_ != other.Kind_)
        return false;
    switch (Kind_) {
    case TKind::Null:
        return true;
    case TKind::Bool:
        return Bool_ == other.Bool_;
    case TKind::Number:
        // Beyond 2^53 the doubles of different integers are equal.
        if (Exact_ && other.Exact_)
            return *Exact_ == *other.Exact_;
        // Reached when at least one side has no exact integer, so 1 and 1.0 are equal. NaN equals
        // nothing, itself included.
        return Number_ == other.Number_;
    case TKind::String:
        return String_ == other.String_;
    case TKind::Array:
        return Items_ == other.Items_;
    case TKind::Object:
        // Order counts: two objects with the same members in a different order are not equal.
        return Members_ == other.Members_;
    }
    return false;
}

} // namespace engine
