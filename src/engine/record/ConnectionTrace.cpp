#include "engine/record/ConnectionTrace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace engine {
namespace {

std::int64_t WallNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view FirstLine(std::string_view head)
{
    const std::size_t end = head.find_first_of("\r\n");
    return end == std::string_view::npos ? head : head.substr(0, end);
}

// The first word of text and the rest after the blank that ends it.
std::string_view Word(std::string_view& text)
{
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return word;
}

struct TStatusLine {
    std::string Version;
    int Status = 0;
    std::string Text;
};

TStatusLine ReadStatusLine(std::string_view head)
{
    std::string_view line = FirstLine(head);
    TStatusLine status;
    status.Version = std::string(Word(line));
    const std::string_view code = Word(line);
    for (const char c : code) {
        if (c < '0' || c > '9' || status.Status > 999)
            return {status.Version, 0, {}};
        status.Status = status.Status * 10 + (c - '0');
    }
    status.Text = std::string(line);
    return status;
}

// The value of a head's Content-Type, if it has one.
std::string ContentType(std::string_view head)
{
    constexpr std::string_view Name = "content-type:";
    for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
        const std::string_view rest = head.substr(at + 1);
        if (rest.size() < Name.size())
            break;
        bool same = true;
        for (std::size_t i = 0; i < Name.size() && same; ++i)
            same = (rest[i] | 0x20) == Name[i] || rest[i] == Name[i];
        if (!same)
            continue;
        std::string_view value = rest.substr(Name.size());
        value = value.substr(0, value.find_first_of("\r\n"));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return {};
}

} // namespace

TConnectionTrace::TConnectionTrace(TRequestRecord& record, TRelayClock& clock, const TLiveLine& line,
                                   std::string client, std::uint64_t connection)
    : Record_(record),
      Clock_(clock),
      Line_(line),
      Client_(std::move(client)),
      Connection_(connection),
      WallOffsetUs_(WallNowUs() - clock.NowMicroseconds())
{}

TConnectionTrace::~TConnectionTrace()
{
    if (!Done_)
        Ended(TEnd::Stopped);
}

TEntryLine TConnectionTrace::LineNow() const
{
    const TLineFigures figures = Line_.Figures();
    TEntryLine line;
    line.DownBytesPerSecond = std::max(figures.BytesPerSecond, 0);
    line.UpBytesPerSecond = figures.Conditions.UpBytesPerSecond.value_or(-1);
    line.LatencyMs = figures.Conditions.LatencyMs;
    line.JitterMs = figures.Conditions.JitterMs;
    line.Offline = figures.Conditions.Offline;
    return line;
}

TConnectionTrace::TOpen& TConnectionTrace::Begin(TEntryKind kind, bool store)
{
    auto open = std::make_unique<TOpen>();
    open->Start = Now();
    open->Entry.Kind = kind;
    open->Entry.Connection = Connection_;
    open->Entry.Client = Client_;
    open->Entry.StartedUs = WallOffsetUs_ + open->Start;
    open->Entry.Line = LineNow();
    if (!store) {
        Pending_ = std::move(open);
        return *Pending_;
    }
    Record_.Open(open->Entry);
    Open_.push_back(std::move(open));
    return *Open_.back();
}

TConnectionTrace::TOpen* TConnectionTrace::Current()
{
    for (auto it = Open_.rbegin(); it != Open_.rend(); ++it) {
        if ((*it)->State == TState::Held)
            return it->get();
    }
    return nullptr;
}

TConnectionTrace::TOpen* TConnectionTrace::Awaiting()
{
    for (const auto& open : Open_) {
        if (open->State == TState::Out)
            return open.get();
    }
    return nullptr;
}

void TConnectionTrace::MappedConnection(const std::string& host, int port)
{
    // Stored once the first bytes have said what they are.
    TOpen& open = Begin(TEntryKind::Connection, false);
    open.State = TState::Tunnel;
    open.Entry.Host = host;
    open.Entry.Port = port;
    open.Entry.Url = host + ":" + std::to_string(port);
    open.ConnectStart = open.Start;
    open.DownTo = 0;
    open.DownToKnown = true;
    MappedStart_ = open.Start;
    Http_ = std::make_unique<TMappedHttp>(*this, host, port);
}

void TConnectionTrace::ReadMapped(bool down, std::string_view bytes)
{
    if (HttpOff_) {
        Http_.reset(); // nothing more to read: the connection is one entry
        return;
    }
    if (down) {
        FromTarget(bytes.size());
        Http_->FromTarget(bytes);
    } else {
        ToTarget(bytes.size());
        Http_->FromClient(bytes);
    }
}

void TConnectionTrace::MappedIsHttp(bool http)
{
    if (!http)
        HttpOff_ = true;
    if (Pending_ == nullptr)
        return;
    if (http) {
        MappedConnectEnd_ = Pending_->ConnectEnd;
        Pending_.reset();
        return;
    }
    TOpen& open = *Pending_;
    open.Entry.BytesUp = static_cast<std::int64_t>(UpWritten_);
    open.Entry.BytesDown = static_cast<std::int64_t>(DownWritten_);
    Record_.Open(open.Entry);
    Open_.push_back(std::move(Pending_));
    Show(open);
}

void TConnectionTrace::MappedRequest(std::string_view head, const std::string& host, std::size_t rest)
{
    const std::size_t colon = host.rfind(':');
    const bool hasPort = colon != std::string::npos && host.find(']', colon) == std::string::npos;
    RequestTaken(head, hasPort ? host.substr(0, colon) : host, hasPort ? std::atoi(host.c_str() + colon + 1) : 80);
    TOpen& open = *Open_.back();
    TRequestEntry& entry = open.Entry;
    entry.Path = entry.Url;
    entry.Url = "http://" + host + entry.Path;
    open.State = TState::Out;
    open.SendStart = open.Start;
    open.UpTo = UpQueued_ - std::min<std::uint64_t>(rest, UpQueued_);
    // The first request paid for the connection: it begins with it.
    if (MappedStart_ >= 0) {
        open.Start = MappedStart_;
        entry.StartedUs = WallOffsetUs_ + MappedStart_;
        open.ConnectStart = MappedStart_;
        open.ConnectEnd = MappedConnectEnd_;
        MappedStart_ = -1;
    }
    Show(open);
}

void TConnectionTrace::MappedRequestEnd(std::size_t rest)
{
    for (auto it = Open_.rbegin(); it != Open_.rend(); ++it) {
        TOpen& open = **it;
        if (open.State != TState::Out || open.UpToKnown)
            continue;
        const std::uint64_t end = UpQueued_ - std::min<std::uint64_t>(rest, UpQueued_);
        open.Entry.RequestBodySize = static_cast<std::int64_t>(end - std::min(open.UpTo, end));
        open.UpTo = end;
        open.UpToKnown = true;
        if (UpWritten_ >= open.UpTo && open.SendEnd < 0)
            open.SendEnd = Now();
        return;
    }
}

void TConnectionTrace::RequestTaken(std::string_view head, const std::string& host, int port)
{
    TOpen& open = Begin(TEntryKind::Request);
    std::string_view line = FirstLine(head);
    TRequestEntry& entry = open.Entry;
    entry.Method = std::string(Word(line));
    const std::string_view target = Word(line);
    entry.HttpVersion = std::string(line);
    entry.Url = std::string(target);
    entry.Host = host;
    entry.Port = port;
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = target.find_first_of("/?", scheme + 3);
        entry.Path = path == std::string_view::npos ? "/" : std::string(target.substr(path));
    }
    entry.RequestHeadSize = static_cast<std::int64_t>(head.size());
    Show(open);
}

void TConnectionTrace::RuleApplies(std::string rule)
{
    if (TOpen* open = Current())
        open->Entry.Rule = std::move(rule);
}

void TConnectionTrace::Connecting()
{
    if (TOpen* open = Current())
        open->ConnectStart = Now();
}

TConnectionTrace::TOpen* TConnectionTrace::Connecting(bool)
{
    for (auto it = Open_.rbegin(); it != Open_.rend(); ++it) {
        if ((*it)->ConnectStart >= 0 && (*it)->ConnectEnd < 0)
            return it->get();
    }
    return nullptr;
}

void TConnectionTrace::Resolved()
{
    if (TOpen* open = Connecting(true); open != nullptr && open->DnsEnd < 0)
        open->DnsEnd = Now();
}

void TConnectionTrace::ConnectFailed(const std::string& reason)
{
    if (TOpen* open = Connecting(true)) {
        open->ConnectEnd = Now();
        open->Entry.Error = reason;
    }
}

void TConnectionTrace::TargetOpens(std::int64_t at)
{
    OpensAt_ = at;
    if (Pending_ != nullptr && Pending_->ConnectEnd < 0)
        Pending_->ConnectEnd = Pending_->SendEnd = at;
    // Whatever the old connection did not take is gone with it.
    UpWritten_ = UpQueued_;
    AnswerFrom_ = DownFed_;
    for (const auto& open : Open_) {
        if ((open->State == TState::Held || open->State == TState::Tunnel) && open->ConnectStart >= 0 &&
            open->ConnectEnd < 0) {
            open->ConnectEnd = at;
            if (open->Entry.Kind == TEntryKind::Connection)
                open->SendEnd = at; // a mapping sends nothing of its own
        }
    }
}

void TConnectionTrace::Forwarded(std::size_t headBytes)
{
    TOpen* open = Current();
    if (open == nullptr)
        return;
    open->State = TState::Out;
    open->SendStart = Now();
    open->UpTo = UpQueued_ + headBytes; // where its body begins, until it is queued to its end
}

void TConnectionTrace::RequestQueued()
{
    for (auto it = Open_.rbegin(); it != Open_.rend(); ++it) {
        TOpen& open = **it;
        if (open.State == TState::Held || open.UpToKnown)
            continue;
        open.Entry.RequestBodySize = static_cast<std::int64_t>(UpQueued_ - std::min(open.UpTo, UpQueued_));
        open.UpTo = UpQueued_;
        open.UpToKnown = true;
        if (UpWritten_ >= open.UpTo && open.SendEnd < 0)
            open.SendEnd = Now();
        return;
    }
}

void TConnectionTrace::ToTarget(std::size_t bytes)
{
    UpQueued_ += bytes;
}

void TConnectionTrace::FromTarget(std::size_t bytes)
{
    DownFed_ += bytes;
}

void TConnectionTrace::AnswerHead(std::string_view head, std::size_t rest)
{
    TOpen* open = Awaiting();
    if (open == nullptr)
        return;
    const std::uint64_t headEnd = DownFed_ - std::min<std::uint64_t>(rest, DownFed_);
    if (!open->DownFromKnown) {
        open->DownFrom = AnswerFrom_;
        open->DownFromKnown = true;
    }
    const TStatusLine status = ReadStatusLine(head);
    if (status.Status >= 100 && status.Status < 200 && status.Status != 101)
        return; // an interim answer: the final one follows as part of the same answer
    open->State = TState::Answering;
    open->DownHead = headEnd;
    open->Entry.Status = status.Status;
    open->Entry.StatusText = status.Text;
    open->Entry.ResponseVersion = status.Version;
    open->Entry.MimeType = ContentType(head);
    open->Entry.ResponseHeadSize = static_cast<std::int64_t>(headEnd - open->DownFrom);
    if (open->First < 0 && DownWritten_ > open->DownFrom)
        open->First = Now();
    Show(*open);
}

void TConnectionTrace::AnswerEnded(std::size_t rest)
{
    for (const auto& open : Open_) {
        if (open->State != TState::Answering || open->DownToKnown)
            continue;
        open->DownTo = DownFed_ - std::min<std::uint64_t>(rest, DownFed_);
        open->DownToKnown = true;
        open->Entry.ResponseBodySize = static_cast<std::int64_t>(open->DownTo - open->DownHead);
        AnswerFrom_ = open->DownTo;
        break;
    }
    Sweep();
}

void TConnectionTrace::OwnAnswer(std::string_view answer)
{
    TOpen* open = Current();
    if (open == nullptr)
        return;
    const std::int64_t now = Now();
    if (open->SendStart < 0)
        open->SendStart = now;
    if (open->SendEnd < 0)
        open->SendEnd = now;
    open->State = TState::Answering;
    const TStatusLine status = ReadStatusLine(answer);
    open->Entry.Status = status.Status;
    open->Entry.StatusText = status.Text;
    open->Entry.ResponseVersion = status.Version;
    open->Entry.MimeType = ContentType(answer);
    const std::size_t head = answer.find("\r\n\r\n");
    open->Entry.ResponseHeadSize = static_cast<std::int64_t>(head == std::string_view::npos ? answer.size() : head + 4);
    open->Entry.ResponseBodySize = static_cast<std::int64_t>(answer.size()) - open->Entry.ResponseHeadSize;
    open->DownFrom = DownFed_;
    open->DownFromKnown = true;
    DownFed_ += answer.size();
    open->DownTo = DownFed_;
    open->DownToKnown = true;
    Show(*open);
}

void TConnectionTrace::BlackHoled()
{
    TOpen* open = Current();
    if (open == nullptr)
        return;
    // Taken at once, and nothing ever comes back: it waits until the client gives up.
    open->State = TState::Swallowed;
    open->SendStart = open->SendEnd = Now();
    Show(*open);
}

void TConnectionTrace::Tunnel(std::size_t established)
{
    TOpen* open = Current();
    if (open == nullptr)
        return;
    open->State = TState::Tunnel;
    open->Entry.Kind = TEntryKind::Tunnel;
    open->Entry.Url = open->Entry.Host + ":" + std::to_string(open->Entry.Port);
    open->Entry.Status = 200;
    open->Entry.StatusText = "Connection established";
    open->DownFrom = DownFed_;
    DownFed_ += established;
    open->DownTo = DownFed_;
    open->DownToKnown = true;
    open->UpTo = UpQueued_;
    Show(*open);
}

void TConnectionTrace::TargetClosed(bool reset)
{
    for (const auto& open : Open_) {
        if (open->State == TState::Out) {
            open->Entry.End = reset ? "rst" : "closed";
            open->Last = Now();
        } else if (open->State == TState::Answering && !open->DownToKnown) {
            // An answer that ends with the connection: whatever came is all of it.
            open->DownTo = DownFed_;
            open->DownToKnown = true;
            open->Entry.ResponseBodySize = static_cast<std::int64_t>(open->DownTo - open->DownHead);
            if (reset)
                open->Entry.End = "rst";
        }
    }
    Sweep();
}

void TConnectionTrace::Written(bool down, std::size_t bytes)
{
    if (!down) {
        UpWritten_ += bytes;
        for (const auto& open : Open_) {
            if (open->State == TState::Tunnel)
                open->Entry.BytesUp = static_cast<std::int64_t>(UpWritten_ - open->UpTo);
            else if (open->UpToKnown && open->SendEnd < 0 && UpWritten_ >= open->UpTo)
                open->SendEnd = Now();
        }
        return;
    }
    DownWritten_ += bytes;
    bool finished = false;
    for (const auto& open : Open_) {
        if (open->State == TState::Tunnel) {
            if (open->SendEnd < 0 && DownWritten_ >= open->DownTo)
                open->SendEnd = Now();
            if (DownWritten_ > open->DownTo) {
                if (open->First < 0) {
                    open->First = Now();
                    Show(*open);
                }
                open->Entry.BytesDown = static_cast<std::int64_t>(DownWritten_ - open->DownTo);
            }
            continue;
        }
        if (!open->DownFromKnown)
            continue;
        if (open->First < 0 && DownWritten_ > open->DownFrom)
            open->First = Now();
        if (open->DownToKnown && DownWritten_ >= open->DownTo && open->Last < 0) {
            open->Last = Now();
            finished = true;
        }
    }
    if (finished)
        Sweep();
}

void TConnectionTrace::Sweep()
{
    // An answer is through once its last byte reached the client (or its connection went).
    for (auto it = Open_.begin(); it != Open_.end();) {
        TOpen& open = **it;
        const bool through =
            open.State != TState::Tunnel && open.State != TState::Swallowed && open.State != TState::Held &&
            (open.Last >= 0 || (open.DownToKnown && DownWritten_ >= open.DownTo && open.DownTo > open.DownFrom));
        if (!through) {
            ++it;
            continue;
        }
        if (open.Last < 0)
            open.Last = Now();
        if (open.First < 0)
            open.First = open.Last;
        Finish(open, open.Entry.End);
        it = Open_.erase(it);
    }
}

void TConnectionTrace::Ended(TEnd how)
{
    if (Done_)
        return;
    const bool reset = how == TEnd::Reset || ResetSeen_;
    // A mapping that said nothing is one entry; an answer that ends with its connection is whole.
    if (Pending_ != nullptr)
        MappedIsHttp(false);
    if (Http_ != nullptr || HttpOff_)
        TargetClosed(reset);
    Done_ = true;
    for (const auto& open : Open_) {
        std::string end = open->Entry.End;
        if (open->State == TState::Swallowed)
            end = how == TEnd::Stopped ? "stopped" : "gave up";
        else if (how == TEnd::Stopped)
            end = "stopped";
        else if (reset)
            end = "rst";
        else if (open->State == TState::Tunnel && !open->Entry.Error.empty())
            end = open->Entry.Error.find("timed out") != std::string::npos ? "timeout" : "closed";
        else if (open->State == TState::Tunnel)
            end = "fin";
        else if (end.empty() && !(open->DownToKnown && DownWritten_ >= open->DownTo))
            end = "closed";
        if (open->State == TState::Tunnel && open->Last < 0)
            open->Last = Now();
        Finish(*open, end);
    }
    Open_.clear();
}

void TConnectionTrace::Show(TOpen& open)
{
    Time(open, -1);
    Record_.Put(open.Entry);
}

void TConnectionTrace::Finish(TOpen& open, std::string end)
{
    Time(open, Now());
    open.Entry.Open = false;
    open.Entry.End = std::move(end);
    if (open.Entry.End.empty() && open.Entry.Error.find("timed out") != std::string::npos)
        open.Entry.End = "timeout";
    Record_.Put(open.Entry);
}

void TConnectionTrace::Time(TOpen& open, std::int64_t now)
{
    // Each mark is where a phase ends; one not reached yet ends at the last
    // one while the entry is open (now < 0), and at now once it is over.
    std::int64_t at = open.Start;
    const auto mark = [&](std::int64_t value) {
        const std::int64_t from = at;
        if (value >= 0)
            at = std::max(at, value);
        else if (now >= 0)
            at = std::max(at, now);
        return at - from;
    };
    TEntryTimings& t = open.Entry.Timings;
    const bool connects = open.ConnectStart >= 0;
    t.Blocked = mark(connects ? open.ConnectStart : open.SendStart);
    if (connects) {
        if (open.DnsEnd >= 0)
            t.Dns = mark(open.DnsEnd);
        else
            t.Dns = -1;
        t.Connect = mark(open.ConnectEnd);
    } else {
        t.Dns = t.Connect = -1;
    }
    t.Send = mark(open.SendEnd);
    t.Wait = mark(open.First);
    t.Receive = mark(open.Last);
}

} // namespace engine
