#include "engine/http/HttpHead.h"

#include <algorithm>
#include <cctype>

namespace engine {

bool IsTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsFieldValue(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool ListsToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (SameText(TrimBlanks(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::size_t FindHeadEnd(std::string_view data, std::size_t from)
{
    for (std::size_t i = from; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        if (i >= 1 && data[i - 1] == '\n')
            return i + 1;
        if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n')
            return i + 1;
    }
    return std::string_view::npos;
}

std::optional<TRequestLine> SplitRequestLine(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    return TRequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
}

THeaderFault SplitHeaderFields(std::string_view lines, std::vector<THeaderField>& fields)
{
    fields.clear();
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            break;
        // A folded line (leading blank) or a blank before the colon is how
        // requests are smuggled past readers that disagree: neither is a token.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return THeaderFault::Line;
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (!IsFieldValue(value))
            return THeaderFault::Value;
        fields.push_back({line.substr(0, colon), value});
    }
    return THeaderFault::None;
}

TContentLength::TFault TContentLength::Add(std::string_view value)
{
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return TFault::Malformed;
    if (Present())
        return value == Text_ ? TFault::None : TFault::Conflicting;
    Text_ = value;
    if (value.size() > MaxDigits)
        return TFault::None;
    std::uint64_t length = 0;
    for (const char digit : value)
        length = length * 10 + static_cast<std::uint64_t>(digit - '0');
    Length_ = length;
    return TFault::None;
}

std::optional<std::uint64_t> TContentLength::Length() const
{
    return Length_;
}

} // namespace engine
