/*
 * Builds one JSON text in the shape of a HAR log by appending to a single string. HarJson writes
 * the outer object and has Entry add each entry, while Entry relies on small helpers that append
 * one member at a time. No tree is built, so the order of the calls is the order of the output,
 * and the braces and commas written by hand must match them. IsoTime keeps no state and supplies
 * each entry's start time.
 */
#include "engine/record/HarWriter.h"

#include "engine/json/Json.h"

#include <cstdio>
#include <ctime>

namespace engine {
namespace {

void Quoted(std::string& out, std::string_view text)
{
    AppendJsonString(out, text);
}

// Microseconds as milliseconds, exactly: three decimals.
std::string Ms(std::int64_t us)
{
    // Any negative count becomes a bare -1, the mark for a phase that does not apply, instead of
    // being scaled. The rest is integer arithmetic, so nothing is rounded: 1234567 gives 1234.567,
    // and 5 gives 0.005 because the remainder is padded to three digits.
    if (us < 0)
        return "-1";
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    return text;
}

const char* KindName(TEntryKind kind)
{
    // Without a default, a compiler that checks switches can point out a kind added later; until
    // it has a case here it would be written as "request".
    switch (kind) {
    case TEntryKind::Tunnel:
        return "tunnel";
    case TEntryKind::Connection:
        return "connection";
    case TEntryKind::Request:
        break;
    }
    return "request";
}

// Appends a string member, escaped. Pass comma as false for the last member of an object, since
// JSON allows no trailing comma.
void Field(std::string& out, std::string_view name, std::string_view value, bool comma = true)
{
    Quoted(out, name);
    out += ':';
    Quoted(out, value);
    if (comma)
        out += ',';
}

// The value goes out unquoted and unescaped, so it must already be a JSON literal: a number, or
// true and false as Entry passes them.
void Number(std::string& out, std::string_view name, const std::string& value, bool comma = true)
{
    Quoted(out, name);
    out += ':';
    out += value;
    if (comma)
        out += ',';
}

void QueryString(std::string& out, std::string_view path)
{
    out += R"("queryString":[)";
    const std::size_t query = path.find('?');
    if (query != std::string_view::npos) {
        std::string_view rest = path.substr(query + 1);
        // The fragment is cut off first, so "/a?x=1&&y#z" leaves "x=1&&y", which gives x with
        // value 1 and y with an empty value. Without a '#', find returns npos and substr keeps
        // everything.
        rest = rest.substr(0, rest.find('#'));
        bool first = true;
        while (!rest.empty()) {
            const std::size_t end = rest.find('&');
            const std::string_view pair = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // An empty pair, as between two '&', is skipped before first changes, so it leaves no
            // stray comma.
            if (pair.empty())
                continue;
            // Only the first '=' splits, so "a=b=c" is name a with value "b=c". Percent escapes
            // are passed on undecoded.
            const std::size_t eq = pair.find('=');
            out += first ? "{" : ",{";
            first = false;
            Field(out, "name", pair.substr(0, eq));
            Field(out, "value", eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), false);
            out += '}';
        }
    }
    out += "],";
}

void Entry(std::string& out, const TRequestEntry& e)
{
    const bool plain = e.Kind == TEntryKind::Request;
    out += '{';
    Field(out, "startedDateTime", IsoTime(e.StartedUs));
    // TimeUs leaves out negative phases, so a -1 among the timings below does not shorten the
    // total.
    Number(out, "time", Ms(e.TimeUs()));
    out += R"("request":{)";
    Field(out, "method", e.Method.empty() ? std::string("GET") : e.Method);
    Field(out, "url", plain ? e.Url : "tcp://" + e.Url);
    Field(out, "httpVersion", e.HttpVersion);
    out += R"("cookies":[],"headers":[],)";
    QueryString(out, plain ? std::string_view(e.Path) : std::string_view());
    Number(out, "headersSize", std::to_string(e.RequestHeadSize));
    Number(out, "bodySize", std::to_string(plain ? e.RequestBodySize : e.BytesUp), false);
    out += R"(},"response":{)";
    Number(out, "status", std::to_string(e.Status));
    Field(out, "statusText", e.StatusText);
    Field(out, "httpVersion", e.ResponseVersion);
    out += R"("cookies":[],"headers":[],"content":{)";
    // An unknown body stays -1 in bodySize, but content.size is raised to 0.
    const std::int64_t body = plain ? e.ResponseBodySize : e.BytesDown;
    Number(out, "size", std::to_string(body < 0 ? 0 : body));
    Field(out, "mimeType", e.MimeType, false);
    out += R"(},"redirectURL":"",)";
    Number(out, "headersSize", std::to_string(e.ResponseHeadSize));
    Number(out, "bodySize", std::to_string(body), false);
    out += R"(},"cache":{},"timings":{)";
    const TEntryTimings& t = e.Timings;
    Number(out, "blocked", Ms(t.Blocked));
    Number(out, "dns", Ms(t.Dns));
    Number(out, "connect", Ms(t.Connect));
    Number(out, "ssl", "-1");
    // Send, wait and receive must not be negative in a HAR, unlike blocked, dns and connect, where
    // -1 is a valid answer.
    Number(out, "send", Ms(t.Send < 0 ? 0 : t.Send));
    Number(out, "wait", Ms(t.Wait < 0 ? 0 : t.Wait));
    Number(out, "receive", Ms(t.Receive < 0 ? 0 : t.Receive), false);
    out += "},";
    Field(out, "connection", std::to_string(e.Connection));
    out += R"("_tardigo":{)";
    Number(out, "id", std::to_string(e.Id));
    Field(out, "kind", KindName(e.Kind));
    Field(out, "client", e.Client);
    Field(out, "host", e.Host);
    Number(out, "port", std::to_string(e.Port));
    Field(out, "rule", e.Rule);
    out += R"("line":{)";
    Number(out, "down_bytes_per_second", std::to_string(e.Line.DownBytesPerSecond));
    Number(out, "up_bytes_per_second", std::to_string(e.Line.UpBytesPerSecond));
    Number(out, "latency_ms", std::to_string(e.Line.LatencyMs));
    Number(out, "jitter_ms", std::to_string(e.Line.JitterMs));
    Number(out, "offline", e.Line.Offline ? "true" : "false", false);
    out += "},";
    Number(out, "open", e.Open ? "true" : "false");
    Field(out, "end", e.End);
    Field(out, "error", e.Error);
    Number(out, "bytes_up", std::to_string(e.BytesUp));
    Number(out, "bytes_down", std::to_string(e.BytesDown), false);
    out += "}}";
}

} // namespace

std::string IsoTime(std::int64_t wallMicroseconds)
{
    const auto seconds = static_cast<std::time_t>(wallMicroseconds / 1000000);
    std::tm utc{};
    // The reentrant form fills the local struct, so threads calling this do not share gmtime's
    // static buffer.
    gmtime_r(&seconds, &utc);
    char text[96];
    // tm counts years from 1900 and months from 0, hence the additions. Milliseconds are cut, not
    // rounded: 1500999 gives 1970-01-01T00:00:01.500Z.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>((wallMicroseconds % 1000000) / 1000));
    return text;
}

std::string HarJson(const std::vector<TRequestEntry>& entries, std::string_view version)
{
    std::string out = R"({"log":{"version":"1.2","creator":{)";
    Field(out, "name", "Tardigo");
    Field(out, "version", version, false);
    // No pages: the relay sees requests, not the pages that made them.
    out += R"(},"pages":[],"entries":[)";
    bool first = true;
    for (const TRequestEntry& e : entries) {
        if (!first)
            out += ',';
        first = false;
        Entry(out, e);
    }
    out += "]}}\n";
    return out;
}

} // namespace engine
