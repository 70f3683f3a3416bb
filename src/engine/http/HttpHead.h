#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The words of an HTTP/1 message head, one set for both of our readers (the control API's and the proxy's),
// and the strict one: what the proxy takes, the target behind it reads again, and a head that two readers
// split differently is how requests are smuggled past one of them.

// RFC 9110's token characters: methods and header names.
bool IsTokenChar(char c);
bool IsToken(std::string_view text);

// A field value: visible characters, spaces, tabs and bytes above ASCII
// (obs-text); never a NUL or a bare CR, which readers disagree about.
bool IsFieldValue(std::string_view text);

// ASCII comparison without regard to letter case, as header names and most tokens are compared.
bool SameText(std::string_view a, std::string_view b);

// Spaces and tabs only: HTTP's blanks, never other white space.
std::string_view TrimBlanks(std::string_view text);

// Whether a comma-separated header value lists token (letter case aside).
bool ListsToken(std::string_view value, std::string_view token);

// Where a message head ends: the offset just past its empty line ("\r\n\r\n",
// a lone "\n\n" too), or npos while it is incomplete. from is where to start
// looking, for a head that grows piece by piece: the end of what was looked at before.
std::size_t FindHeadEnd(std::string_view data, std::size_t from = 0);

// A request line's parts: what comes before its first space, between its
// first and second, and after the second (a version, once its reader has
// checked it; a third space makes it none).
struct TRequestLine {
    std::string_view Method;
    std::string_view Target;
    std::string_view Version;
};

// Splits a request line (its CR, if any, is dropped) at its first two
// spaces; nothing when it has fewer. The parts are not checked.
std::optional<TRequestLine> SplitRequestLine(std::string_view line);

// One "Name: value" line of a head, the value without its surrounding blanks.
struct THeaderField {
    std::string_view Name;
    std::string_view Value;
};

enum class THeaderFault {
    None,
    // Not a header line: no colon, a name that is not a token (blanks before
    // the colon among them), or a folded continuation, which the current
    // rules no longer allow.
    Line,
    // A NUL, a bare CR or another control character in a value.
    Value,
};

// The lines of a head after its first one, up to the empty line. The first
// fault in line order, if any, ends the split; fields then holds the lines before it.
THeaderFault SplitHeaderFields(std::string_view lines, std::vector<THeaderField>& fields);

// The Content-Length headers of one message, taken in their order. A value is
// digits only: no sign, no blanks inside, no list ("5, 5"); duplicates must be
// the same text ("5" and "05" are not), so that every reader sees the same
// body, whether it compares them as text or as numbers, or takes the first or the last.
class TContentLength {
public:
    // A value of more digits than this is too large, leading zeros or not: eighteen are far beyond any
    // body, and cannot overflow the count.
    static constexpr std::size_t MaxDigits = 18;

    enum class TFault { None, Malformed, Conflicting };

    // Takes one header's value; a fault leaves what was taken before as it was.
    TFault Add(std::string_view value);
    // At least one Content-Length header was taken.
    bool Present() const { return !Text_.empty(); }
    // The length the headers give; nothing when there is none or it has more than MaxDigits digits.
    std::optional<std::uint64_t> Length() const;

private:
    std::string Text_;
    std::optional<std::uint64_t> Length_;
};

} // namespace engine
