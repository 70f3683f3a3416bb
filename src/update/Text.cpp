/*
 * Text helpers for lines, ASCII case, numbers, percent-encoding and an MD5 digest. The functions
 * share no mutable state and work on bytes, so multi-byte UTF-8 characters pass through the case
 * functions unchanged and are percent-encoded byte by byte. ReplaceIgnoreCase depends on
 * LowerAscii keeping the length of its input.
 */
#include "update/Text.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <stdexcept>

namespace update {

// "\r\n", "\r" and "\n" each end one line. "a\r\n\nb" gives "a", "" and "b"; a break at the very
// end adds no empty line.
TLines SplitLines(std::string_view text)
{
    TLines lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// The last line gets a break too.
std::string JoinLines(const TLines& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ReplaceIgnoreCase(std::string_view text, std::string_view pattern, std::string_view with)
{
    // An empty pattern would match at the same place forever.
    if (pattern.empty())
        return std::string(text);
    const std::string haystack = LowerAscii(text);
    const std::string needle = LowerAscii(pattern);
    std::string out;
    std::size_t from = 0;
    // Searches the lowered copies but copies from the original, at the same offsets. Inserted text
    // is not searched again: replacing "aa" by "b" turns "aaa" into "ba".
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

std::int32_t ToIntDef(std::string_view text, std::int32_t fallback)
{
    // from_chars takes a minus but no plus, so one plus is dropped here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return fallback;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number in range: "12a", " 7" and "2147483648" all give the
    // fallback.
    if (ec != std::errc() || end != text.data() + text.size())
        return fallback;
    return value;
}

// Leaves '%', '/', '?' and '&' alone, so a URL keeps its structure and existing escapes: "a b%20c"
// becomes "a%20b%20c".
std::string EncodeUrl(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view unsafe = " \"<>\\^`{|}";
    std::string out;
    for (const char c : url) {
        // Unsigned, because a negative char would give a wrong index into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || unsafe.find(c) != std::string_view::npos) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Encodes separators and '%' too, so pass each raw value once: "a&b=1" becomes "a%26b%3D1".
std::string EncodeQueryComponent(std::string_view value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string Md5Hex(std::string_view bytes)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The null test comes first, so no digest call gets a missing context.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("MD5 digest failed.");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // MD5 yields 16 bytes, hence 32 lowercase digits.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

} // namespace update
