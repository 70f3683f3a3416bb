#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the update exchange. The server speaks plain
// line-based text, so these work on bytes and ASCII letter case only.
namespace update {

using TLines = std::vector<std::string>;

// Splits at CR LF, CR or LF; a final break adds no empty line, an empty text has no lines.
TLines SplitLines(std::string_view text);

// Every line followed by CR LF, the way the server and the module list files expect it.
std::string JoinLines(const TLines& lines);

std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);

// Replaces every occurrence of `pattern`, matched without regard to ASCII letter case.
// Replaced text is not searched again.
std::string ReplaceIgnoreCase(std::string_view text, std::string_view pattern, std::string_view with);

// A decimal 32-bit integer with an optional sign, or `fallback` for anything else.
std::int32_t ToIntDef(std::string_view text, std::int32_t fallback);

// Percent-encodes the bytes that may not stand in an address (blanks, control
// characters, quotes, angle brackets and the like, and every byte above 127),
// the way browsers do; everything else, "%" included, stays as it is.
std::string EncodeUrl(std::string_view url);

// Percent-encodes every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~"), so the text stands as one query value whatever it holds.
std::string EncodeQueryComponent(std::string_view value);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

} // namespace update
