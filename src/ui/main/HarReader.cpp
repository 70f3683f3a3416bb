/*
 * Reads an HTTP archive (HAR, a JSON format) into request entries. ReadHar checks the document's
 * outline and passes each element of log.entries to EntryOf, which joins the standard fields with
 * those of the "_tardigo" object. Missing or mistyped fields become defaults instead of errors, so
 * only unparsable JSON or a missing entries array makes the reading fail.
 */
#include "ui/main/HarReader.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <cmath>

namespace ui {
namespace {

// Milliseconds as microseconds; -1 (or anything negative) where a phase does not apply.
std::int64_t Us(const QJsonValue& ms)
{
    // A missing or non-numeric phase also becomes -1; 1.5 gives 1500.
    const double value = ms.toDouble(-1);
    return value < 0 ? -1 : std::llround(value * 1000);
}

std::string Text(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// An unknown or missing name counts as a request, so archives without the extra object can be read
// too.
engine::TEntryKind KindOf(const QString& name)
{
    if (name == QStringLiteral("tunnel"))
        return engine::TEntryKind::Tunnel;
    if (name == QStringLiteral("connection"))
        return engine::TEntryKind::Connection;
    return engine::TEntryKind::Request;
}

engine::TRequestEntry EntryOf(const QJsonObject& json, std::uint64_t ordinal)
{
    engine::TRequestEntry e;
    const QJsonObject request = json.value(QStringLiteral("request")).toObject();
    const QJsonObject response = json.value(QStringLiteral("response")).toObject();
    const QJsonObject timings = json.value(QStringLiteral("timings")).toObject();
    const QJsonObject own = json.value(QStringLiteral("_tardigo")).toObject();

    const QDateTime started =
        QDateTime::fromString(json.value(QStringLiteral("startedDateTime")).toString(), Qt::ISODateWithMs);
    // Whole milliseconds scaled up: 1500 ms after the epoch becomes 1500000. An unreadable date
    // gives 0.
    e.StartedUs = started.isValid() ? started.toMSecsSinceEpoch() * 1000 : 0;
    // JSON numbers pass through a double here, which is exact for whole numbers up to 2^53.
    // Without a recorded id, the entry's position in the file serves.
    e.Id = own.contains(QStringLiteral("id")) ? static_cast<std::uint64_t>(own.value(QStringLiteral("id")).toDouble())
                                              : ordinal;
    e.Kind = KindOf(own.value(QStringLiteral("kind")).toString());
    e.Method = Text(request.value(QStringLiteral("method")));
    QString url = request.value(QStringLiteral("url")).toString();
    // The six characters of the prefix are dropped from the stored URL. The scheme marks a tunnel
    // only where no kind was recorded; a recorded kind wins.
    if (url.startsWith(QStringLiteral("tcp://"))) {
        url = url.mid(6);
        if (!own.contains(QStringLiteral("kind")))
            e.Kind = engine::TEntryKind::Tunnel;
    }
    e.Url = url.toStdString();
    const QUrl parsed(url);
    // The test is for the key's presence, so even an empty recorded host takes precedence over the
    // URL's.
    e.Host =
        own.contains(QStringLiteral("host")) ? Text(own.value(QStringLiteral("host"))) : parsed.host().toStdString();
    e.Port = own.contains(QStringLiteral("port")) ? own.value(QStringLiteral("port")).toInt() : parsed.port(80);
    if (e.Kind == engine::TEntryKind::Request) {
        QString path = parsed.path(QUrl::FullyEncoded);
        if (path.isEmpty())
            path = QStringLiteral("/");
        if (parsed.hasQuery())
            path += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
        e.Path = path.toStdString();
    }
    e.HttpVersion = Text(request.value(QStringLiteral("httpVersion")));
    // For the sizes, -1 means unknown, as distinct from a real 0.
    e.RequestHeadSize = request.value(QStringLiteral("headersSize")).toInteger(-1);
    e.RequestBodySize = request.value(QStringLiteral("bodySize")).toInteger(-1);
    e.Status = response.value(QStringLiteral("status")).toInt();
    e.StatusText = Text(response.value(QStringLiteral("statusText")));
    e.ResponseVersion = Text(response.value(QStringLiteral("httpVersion")));
    e.MimeType = Text(response.value(QStringLiteral("content")).toObject().value(QStringLiteral("mimeType")));
    e.ResponseHeadSize = response.value(QStringLiteral("headersSize")).toInteger(-1);
    e.ResponseBodySize = response.value(QStringLiteral("bodySize")).toInteger(-1);
    // With a bodySize of -1 and a content size of 512, the entry gets 512. HAR counts content
    // after decompression, so this can exceed what was transferred.
    if (e.ResponseBodySize < 0)
        e.ResponseBodySize =
            response.value(QStringLiteral("content")).toObject().value(QStringLiteral("size")).toInteger(-1);

    e.Timings.Blocked = Us(timings.value(QStringLiteral("blocked")));
    e.Timings.Dns = Us(timings.value(QStringLiteral("dns")));
    e.Timings.Connect = Us(timings.value(QStringLiteral("connect")));
    // Unlike the three phases above, these can't be marked as not applying: -1 or a missing value
    // becomes 0.
    e.Timings.Send = std::max<std::int64_t>(Us(timings.value(QStringLiteral("send"))), 0);
    e.Timings.Wait = std::max<std::int64_t>(Us(timings.value(QStringLiteral("wait"))), 0);
    e.Timings.Receive = std::max<std::int64_t>(Us(timings.value(QStringLiteral("receive"))), 0);

    e.Client = Text(own.value(QStringLiteral("client")));
    e.Rule = Text(own.value(QStringLiteral("rule")));
    e.End = Text(own.value(QStringLiteral("end")));
    e.Error = Text(own.value(QStringLiteral("error")));
    e.Open = own.value(QStringLiteral("open")).toBool(false);
    e.BytesUp = own.value(QStringLiteral("bytes_up")).toInteger(0);
    e.BytesDown = own.value(QStringLiteral("bytes_down")).toInteger(0);
    // HAR keeps the connection as a string; one that isn't a plain number gives 0.
    e.Connection = json.value(QStringLiteral("connection")).toString().toULongLong();
    const QJsonObject line = own.value(QStringLiteral("line")).toObject();
    e.Line.DownBytesPerSecond = line.value(QStringLiteral("down_bytes_per_second")).toInt();
    // A missing upward rate stays -1, so it can be told from a recorded 0; the other numbers of
    // the line fall back to 0.
    e.Line.UpBytesPerSecond = line.value(QStringLiteral("up_bytes_per_second")).toInt(-1);
    e.Line.LatencyMs = line.value(QStringLiteral("latency_ms")).toInt();
    e.Line.JitterMs = line.value(QStringLiteral("jitter_ms")).toInt();
    e.Line.Offline = line.value(QStringLiteral("offline")).toBool();
    return e;
}

} // namespace

std::vector<engine::TRequestEntry> ReadHar(const QByteArray& text, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    const QJsonObject log = document.object().value(QStringLiteral("log")).toObject();
    // A null document means the parser failed and has its own message; valid JSON of another shape
    // gets the fixed text.
    if (document.isNull() || !log.value(QStringLiteral("entries")).isArray()) {
        if (error != nullptr)
            *error = document.isNull() ? parseError.errorString() : QStringLiteral("no log.entries");
        // An archive with no entries returns an empty vector too. Only the error text tells the
        // two apart, and it is left untouched on success, so the caller should pass in an empty
        // string.
        return {};
    }
    std::vector<engine::TRequestEntry> entries;
    std::uint64_t ordinal = 0;
    // Counting starts at 1. An element that isn't an object still yields an entry, made of
    // defaults, so the result has as many entries as the array.
    for (const auto& entry : log.value(QStringLiteral("entries")).toArray())
        entries.push_back(EntryOf(entry.toObject(), ++ordinal));
    return entries;
}

} // namespace ui
