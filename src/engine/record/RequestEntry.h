#pragma once

#include <cstdint>
#include <string>

namespace engine {

// What an entry stands for: one plain request through the proxy (or over a
// mapping that carries HTTP/1.x in the clear), one CONNECT tunnel, or one
// mapped connection whose bytes are not plain HTTP.
enum class TEntryKind { Request, Tunnel, Connection };

// The phases as the client lived them through the line, in microseconds;
// -1 where a phase does not apply (no new connection, no name to look up).
// Their sum is the entry's time: from the request's arrival to the last
// byte of the answer at the client.
struct TEntryTimings {
    std::int64_t Blocked = -1; // waiting for a connection: the old host's answers, or the proxy's turn
    std::int64_t Dns = -1;
    std::int64_t Connect = -1; // the connect and its round trip over the line
    std::int64_t Send = 0;     // the request across the up line, to its last byte at the target
    std::int64_t Wait = 0;     // to the answer's first byte at the client
    std::int64_t Receive = 0;  // to its last byte at the client
};

// The line in force when the entry began.
struct TEntryLine {
    std::int32_t DownBytesPerSecond = 0; // 0: unlimited
    std::int32_t UpBytesPerSecond = -1;  // -1: shares the download's line
    std::int32_t LatencyMs = 0;
    std::int32_t JitterMs = 0;
    bool Offline = false;
};

struct TRequestEntry {
    std::uint64_t Id = 0;         // given by the record, in the order the entries began
    std::uint64_t Revision = 0;   // the record's count of changes when it last changed
    std::uint64_t Connection = 0; // the worker's id
    TEntryKind Kind = TEntryKind::Request;
    std::int64_t StartedUs = 0; // wall clock, microseconds since 1970
    std::string Client;         // "address:port"
    std::string Method;         // empty for a mapped connection
    std::string Url;            // absolute for a request; host:port for a tunnel or a connection
    std::string Host;
    int Port = 0;
    std::string Path; // path and query
    std::string HttpVersion;
    int Status = 0; // 0: no answer
    std::string StatusText;
    std::string ResponseVersion;
    std::string MimeType; // the answer's Content-Type
    std::int64_t RequestHeadSize = -1;
    std::int64_t RequestBodySize = -1;
    std::int64_t ResponseHeadSize = -1;
    std::int64_t ResponseBodySize = -1;
    std::int64_t BytesUp = 0; // every byte each way: a tunnel's or a connection's
    std::int64_t BytesDown = 0;
    std::string Rule; // "pattern=action" of the host rule that applied; empty: none
    TEntryLine Line;
    TEntryTimings Timings;
    bool Open = true;
    // How it ended: "fin", "rst", "timeout", "stopped", "closed" (the
    // connection went before the answer), "gave up" (the client, at a black
    // hole); empty while open or when complete.
    std::string End;
    std::string Error; // why the proxy answered itself

    // The sum of the phases that apply, in microseconds.
    std::int64_t TimeUs() const
    {
        std::int64_t sum = 0;
        for (const std::int64_t t :
             {Timings.Blocked, Timings.Dns, Timings.Connect, Timings.Send, Timings.Wait, Timings.Receive})
            sum += t > 0 ? t : 0;
        return sum;
    }
};

} // namespace engine
