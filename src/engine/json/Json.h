#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// A JSON value as the control API reads and writes it. Numbers keep the
// exact integer beside the double when the text was one, so that byte counts
// and rates above 2^53 come through unrounded; objects keep the order their
// members came in, so that answers read the way the handler wrote them.
class TJson {
public:
    enum class TKind { Null, Bool, Number, String, Array, Object };
    using TItems = std::vector<TJson>;
    using TMembers = std::vector<std::pair<std::string, TJson>>;

    // Deeper nesting is refused, so that a hostile text cannot exhaust the
    // parser's stack (or the destructor's).
    static constexpr int MaxDepth = 64;

    TJson() = default;
    TJson(std::nullptr_t) {}
    TJson(bool value) : Kind_(TKind::Bool), Bool_(value) {}
    TJson(double value) : Kind_(TKind::Number), Number_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) TJson(T value) : Kind_(TKind::Number), Number_(static_cast<double>(value))
    {
        if (std::in_range<std::int64_t>(value))
            Exact_ = static_cast<std::int64_t>(value);
    }
    TJson(std::string value) : Kind_(TKind::String), String_(std::move(value)) {}
    TJson(std::string_view value) : TJson(std::string(value)) {}
    TJson(const char* value) : TJson(std::string(value)) {}

    static TJson Array(TItems items = {});
    // Members named twice keep the last value, at the first one's place.
    static TJson Object(TMembers members = {});

    // Strict RFC 8259 (UTF-8 text, no comments, no trailing commas, no
    // duplicate names, nesting up to MaxDepth). On failure error (when given)
    // says what and at which byte offset: "bad JSON at byte 12: expected ':'".
    static std::optional<TJson> Parse(std::string_view text, std::string* error);
    // Compact; strings pass through as UTF-8 with control characters escaped
    // (invalid UTF-8 written as U+FFFD); integers without a fraction; numbers
    // that JSON cannot carry (infinities, NaN) as null.
    std::string Dump() const;

    TKind Kind() const { return Kind_; }
    bool IsNull() const { return Kind_ == TKind::Null; }
    bool IsBool() const { return Kind_ == TKind::Bool; }
    bool IsNumber() const { return Kind_ == TKind::Number; }
    bool IsString() const { return Kind_ == TKind::String; }
    bool IsArray() const { return Kind_ == TKind::Array; }
    bool IsObject() const { return Kind_ == TKind::Object; }

    std::optional<bool> AsBool() const;
    std::optional<double> AsDouble() const;
    // The number as an exact int64: integer text in range, or a number without
    // fraction (1e3) that int64 holds. Nothing for 1.5 or 1e30.
    std::optional<std::int64_t> AsInt64() const;
    // Nothing for anything but a string.
    std::optional<std::string_view> AsString() const;

    // Empty for anything but an array or an object.
    const TItems& Items() const { return Items_; }
    const TMembers& Members() const { return Members_; }
    std::size_t Size() const;

    // The member's value; nullptr when there is none or this is no object.
    const TJson* Find(std::string_view key) const;
    // Adds or replaces a member; turns a null into an object first. Ignored on other kinds.
    void Set(std::string key, TJson value);
    // Appends an item; turns a null into an array first. Ignored on other kinds.
    void Push(TJson value);

    // Numbers compare by value (2 equals 2.0), objects member by member in order.
    bool operator==(const TJson& other) const;

private:
    TKind Kind_ = TKind::Null;
    bool Bool_ = false;
    double Number_ = 0;
    std::optional<std::int64_t> Exact_;
    std::string String_;
    TItems Items_;
    TMembers Members_;
};

// Appends text as a JSON string, quoted and escaped as Dump() writes strings:
// bytes that are not UTF-8 become U+FFFD, so that the result is always valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

} // namespace engine
