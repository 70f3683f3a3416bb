#include "engine/http/ProxyRequest.h"

#include "engine/http/HttpHead.h"

#include <vector>

namespace engine {
namespace {

const char* const BadLine = "The request line is not valid.";

// Removes CRs and LFs in any mix, so blank lines ahead of a request are not read as an empty
// request line. The result may be empty.
std::string_view SkipLeadingLineEnds(std::string_view data)
{
    while (!data.empty() && (data.front() == '\r' || data.front() == '\n'))
        data.remove_prefix(1);
    return data;
}

// The parts returned are views into line, so the caller's buffer must outlive them.
TRequestLine CheckedRequestLine(std::string_view line)
{
    const std::optional<TRequestLine> parts = SplitRequestLine(line);
    if (!parts || !IsToken(parts->Method) || parts->Target.empty())
        throw EProxyRequest(BadLine);
    // The casts matter: where char is signed, a byte above 127 would be negative and count as a
    // control character. With them such bytes pass, and only controls, blanks and DEL are refused.
    for (const char c : parts->Target) {
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) == 127)
            throw EProxyRequest(BadLine);
    }
    // The version takes whatever follows the second space: a third space makes it none.
    const std::string_view v = parts->Version;
    // The size is tested first so that v[7] exists. "HTTP/1.1" passes; "HTTP/1.1 x" is ten
    // characters and fails, and so does "HTTP/2.0".
    if (v.size() != 8 || !v.starts_with("HTTP/1.") || v[7] < '0' || v[7] > '9')
        throw EProxyRequest(BadLine);
    return *parts;
}

// Judges length and characters, not how the dots divide the name, so a dotted IPv4 address passes
// as well. 253 is the longest a DNS name can be as text.
bool ValidHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A character filter rather than a parse of the address: "::1" passes, while "fe80::1%eth0" stops
// at the '%'. Two characters is the shortest address there is, "::".
bool ValidIpv6(std::string_view address)
{
    if (address.size() < 2)
        return false;
    for (const char c : address) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; a missing port is defaultPort,
// and 0 there means the port is required.
void ParseAuthority(std::string_view authority, int defaultPort, std::string& host, int& port)
{
    const EProxyRequest bad("The address has no valid host and port.");
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // The npos test has to come first, since close - 1 is the length of the address. "[]"
        // gives an empty one, which ValidIpv6 refuses.
        if (close == std::string_view::npos || !ValidIpv6(authority.substr(1, close - 1)))
            throw bad;
        host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                throw bad;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        // The first colon splits. An IPv6 address without brackets, "::1", therefore has an empty
        // name and is refused, and "a:1:2" leaves "1:2" as the port, which fails the digit check.
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        const std::string_view name = authority.substr(0, colon);
        if (!ValidHostName(name))
            throw bad;
        host = std::string(name);
    }
    if (!hasPort) {
        if (defaultPort == 0)
            throw bad;
        port = defaultPort;
        return;
    }
    // "host:" is refused even where a default port exists. At most five digits also keeps the sum
    // below within an int: 99999 at worst, which the range check then refuses.
    if (portText.empty() || portText.size() > 5)
        throw bad;
    int value = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9')
            throw bad;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        throw bad;
    port = value;
}

THttpBody RequestBody(const std::vector<THeaderField>& fields)
{
    const EProxyRequest bad("The length of the request body is not valid.");
    bool chunked = false;
    TContentLength length;
    for (const THeaderField& field : fields) {
        if (SameText(field.Name, "Transfer-Encoding")) {
            if (!EndsWithChunked(field.Value))
                throw bad;
            chunked = true;
        } else if (SameText(field.Name, "Content-Length")) {
            if (length.Add(field.Value) != TContentLength::TFault::None)
                throw bad;
        }
    }
    // Both at once is how requests are smuggled past a proxy: the two ends
    // could see different bodies.
    if (chunked && length.Present())
        throw bad;
    if (chunked)
        return THttpBody::Chunked();
    if (!length.Present())
        return THttpBody::Empty();
    // Length is empty both without a header and with too many digits; as Present was tested above,
    // only the second case is left here.
    if (!length.Length())
        throw bad;
    return THttpBody::OfLength(*length.Length());
}

bool IsProxyHeader(std::string_view name)
{
    return SameText(name, "Proxy-Connection") || SameText(name, "Proxy-Authorization");
}

} // namespace

// With a full line this is the same check that ParseProxyRequest makes. Before that only the text
// up to the first space is judged: "GE" passes, as does no data at all, while a TLS hello fails at
// its first byte, 0x16.
void CheckRequestLine(std::string_view data)
{
    data = SkipLeadingLineEnds(data);
    const std::size_t end = data.find('\n');
    if (end != std::string_view::npos) {
        CheckedRequestLine(data.substr(0, end));
        return;
    }
    // Not a line yet: what there is must still be able to start a method.
    for (const char c : data.substr(0, data.find(' '))) {
        if (!IsTokenChar(c))
            throw EProxyRequest(BadLine);
    }
}

TProxyRequest ParseProxyRequest(std::string_view head)
{
    head = SkipLeadingLineEnds(head);
    const std::size_t lineEnd = head.find('\n');
    if (lineEnd == std::string_view::npos)
        throw EProxyRequest(BadLine);
    // line and fields hold views into head, so whatever the result keeps is copied into strings.
    const TRequestLine line = CheckedRequestLine(head.substr(0, lineEnd));
    std::vector<THeaderField> fields;
    if (SplitHeaderFields(head.substr(lineEnd + 1), fields) != THeaderFault::None)
        throw EProxyRequest("A header line is not valid.");

    TProxyRequest request;
    request.Method = std::string(line.Method);
    // What the client asks of its own connection, which is the one to the proxy.
    std::vector<std::string_view> connection;
    for (const THeaderField& field : fields) {
        if (SameText(field.Name, "Connection") || SameText(field.Name, "Proxy-Connection"))
            connection.push_back(field.Value);
        // An empty value still fills the optional, so a repeated header cannot replace the first
        // one.
        const auto keep = [&](std::string_view name, std::optional<std::string>& into) {
            if (!into && SameText(field.Name, name))
                into = std::string(field.Value);
        };
        keep("Origin", request.Origin);
        keep("Referer", request.Referer);
        keep("Sec-Fetch-Site", request.FetchSite);
    }
    request.KeepAlive = KeepsAlive(line.Version, connection);
    if (line.Method == "CONNECT") {
        // A default of 0 makes the port mandatory: "CONNECT example.com" is refused. Body headers
        // are not consulted, as what follows the head belongs to the tunnel.
        ParseAuthority(line.Target, 0, request.Host, request.Port);
        request.Tunnel = true;
        request.Body = THttpBody::Empty();
        return request;
    }

    constexpr std::string_view Scheme = "http://";
    if (line.Target.size() < Scheme.size() || !SameText(line.Target.substr(0, Scheme.size()), Scheme)) {
        throw EProxyRequest(line.Target.starts_with('/') ? "This is a proxy: the request needs a full http:// address."
                                                         : "Only http:// addresses and CONNECT pass this proxy.");
    }
    std::string_view rest = line.Target.substr(Scheme.size());
    rest = rest.substr(0, rest.find('#'));
    const std::size_t pathStart = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, pathStart);
    // Only the authority is searched, so an '@' in the path or query is fine.
    if (authority.find('@') != std::string_view::npos)
        throw EProxyRequest("The address must not carry a user name.");
    ParseAuthority(authority, 80, request.Host, request.Port);
    std::string path(pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart));
    if (path.empty() || path.front() == '?')
        path = "/" + path;
    request.Body = RequestBody(fields);

    // The head is written anew from the parsed parts instead of being copied, so the target sees
    // one form whatever the client sent: CRLF line ends and a single space after each colon.
    std::string& out = request.ForwardHead;
    out.reserve(head.size());
    out.append(line.Method).append(" ").append(path).append(" ").append(line.Version).append("\r\n");
    bool hasHost = false;
    for (const THeaderField& field : fields) {
        if (IsProxyHeader(field.Name))
            continue;
        hasHost = hasHost || SameText(field.Name, "Host");
        out.append(field.Name).append(": ").append(field.Value).append("\r\n");
    }
    // An HTTP/1.0 client may send none; name-based servers need one.
    if (!hasHost)
        out.append("Host: ").append(authority).append("\r\n");
    out.append("\r\n");
    return request;
}

} // namespace engine
