/*
 * Runs a search as a chain in which each reply supplies the address of the next request: the base
 * address yields the info address, that one the form address, the form the post address, and the
 * posted form's reply the download address and module list. Addresses taken from replies have
 * their placeholders filled in from the members first, so server address, user, product, language
 * and installed list must be set before RequestSearch. A bad reply ends the chain with an
 * exception. The HTTP client is only referenced and must outlive the object.
 */
#include "update/UpdateExchange.h"

#include "platform/Version.h"

#include <stdexcept>
#include <string_view>
#include <utility>

namespace update {
namespace {

// A text shorter than the prefix compares unequal, so short or empty replies need no length check.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Plain and TLS addresses are both accepted wherever the server hands one out.
bool IsWebAddress(const std::string& lowerCased)
{
    return StartsWith(lowerCased, "http://") || StartsWith(lowerCased, "https://");
}

// "3.12.4" gives 3 and 12, as anything after a second dot is dropped. Without a dot, minor is left
// untouched, so the caller must have initialised it. A part that is no number becomes 0.
void ReadVersion(int& major, int& minor)
{
    const std::string version = platform::ProgramVersion();
    const auto dot = version.find('.');
    major = ToIntDef(version.substr(0, dot), 0);
    if (dot == std::string::npos)
        return;
    const auto next = version.find('.', dot + 1);
    minor = ToIntDef(version.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1), 0);
}

} // namespace

TUpdateExchange::TUpdateExchange(THttpClient& http) : Http_(http)
{
    // These sets feed <modrel> and <fltype>. The full set() has to come before reset(1), or it
    // would switch element 1 on again.
    ModuleReleases_.set(2);
    FileTypes_.set();
    FileTypes_.reset(1);
    ReadVersion(VersionMajor_, VersionMinor_);
}

void TUpdateExchange::SetServerUrl(const std::string& url)
{
    const bool hasScheme = url.find("http://") != std::string::npos || StartsWith(url, "https://");
    ServerUrl_ = hasScheme ? url : "http://" + url;
}

void TUpdateExchange::ClearCookies()
{
    Http_.ClearCookies();
}

void TUpdateExchange::SetTransferRate(std::int32_t rate)
{
    TransferRate_ = rate;
    Http_.SetRateLimit(rate);
}

std::string TUpdateExchange::ReplacePlaceholders(const std::string& text) const
{
    return ReplacePlaceholders(text, [](std::string value) { return value; });
}

std::string TUpdateExchange::ReplacePlaceholdersInAddress(const std::string& text) const
{
    // Substituted values are data, never address syntax: "&", "#", "=" or "+"
    // in a value must not cut the address short or split the value.
    return ReplacePlaceholders(text, [](const std::string& value) { return EncodeQueryComponent(value); });
}

// The table is built afresh on each call, so it reflects the members as they are now. Its keys
// must be lower-case, because they are compared with the lowered copy of the text.
std::string TUpdateExchange::ReplacePlaceholders(const std::string& text,
                                                 const std::function<std::string(std::string)>& encode) const
{
    const std::pair<std::string_view, std::string> values[] = {
        {"<upuser>", UpdateUser_},
        {"<clientversion>", "2"},
        {"<product>", std::to_string(ProductId_)},
        {"<prodver>", std::to_string(VersionMajor_) + "." + std::to_string(VersionMinor_)},
        {"<modrel>", std::to_string(ReleasesMask(ModuleReleases_))},
        {"<fltype>", std::to_string(FileTypesMask(FileTypes_))},
        {"<modfile>", JoinLines(InstalledList_)},
        {"<lang>", Language_},
    };
    // One pass over the template: a substituted value is data and is never
    // searched again, so placeholders inside a value (the installed list, say) stay as they are.
    const std::string lower = LowerAscii(text);
    std::string out;
    // ASCII lowering keeps the length, so one index serves both strings. With Language_ "german",
    // "x=<LANG>&y" becomes "x=german&y". An unknown tag such as "<foo>" matches no key and is
    // copied character by character.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '<') {
            for (const auto& [placeholder, value] : values) {
                if (lower.compare(at, placeholder.size(), placeholder) == 0) {
                    out += encode(value);
                    at += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

std::string TUpdateExchange::GetText(const std::string& url)
{
    std::string text = Http_.Get(url);
    CheckMaintenance(text);
    return text;
}

void TUpdateExchange::CheckMaintenance(const std::string& text)
{
    // Only the very start of the reply counts, and letter case matters.
    if (StartsWith(text, "under construction"))
        throw std::runtime_error("Maintenance work on updateserver, please try again later.");
}

std::string TUpdateExchange::GetServerUrl(int kind)
{
    // Only kinds 0 and 1 exist; anything else is a caller's mistake.
    if (kind != 0 && kind != 1)
        return {};
    const TLines answer = SplitLines(GetText(ServerUrl_));
    // Both lines are required even when only the first is wanted, so a one-line reply fails for
    // kind 0 too.
    if (answer.size() < 2)
        throw std::runtime_error("Received URL's not valid!");
    return ReplacePlaceholdersInAddress(answer[static_cast<std::size_t>(kind)]);
}

void TUpdateExchange::RequestSearch(TNeovaneView& view)
{
    view.SetTransferTracking(false);
    view.ShowSearchActivity(false);
    view.SetSearchProgress(0);
    view.SetSearchProgress(10);

    const std::string infoUrl = GetServerUrl(0);
    view.SetSearchProgress(25);

    const TLines info = SplitLines(GetText(infoUrl));
    view.SetSearchProgress(50);
    // The reply needs the text to hash in its first line and a web address in its second. Any
    // other reply is shown to the user within the error message.
    if (info.size() < 2 || !IsWebAddress(LowerAscii(info[1])))
        throw std::runtime_error(NotFoundMessage(info));

    // The digest replaces the user name in angle brackets: for user "anna", "<anna>" becomes the
    // MD5 of the first line, while "<upuser>" becomes the name itself.
    const std::string digest = Md5Hex(info[0]);
    const std::string formUrl =
        ReplacePlaceholdersInAddress(ReplaceIgnoreCase(info[1], "<" + UpdateUser_ + ">", digest));
    view.SetSearchProgress(75);

    const TLines form = SplitLines(GetText(formUrl));
    if (form.size() < 2)
        throw std::runtime_error("Received data not valid!");
    const std::string postUrl = ReplacePlaceholdersInAddress(form.front());
    // The form's last line is the transfer rate, 0 if it is no number. It is set before the post,
    // so the client already has the limit for that request.
    SetTransferRate(ToIntDef(form.back(), 0));
    view.SetSearchProgress(90);
    const TFormFields fields = ParseForm(form);
    view.SetSearchProgress(100);

    view.SetTransferTracking(true);
    view.ShowSearchActivity(true);
    const std::string answer = Http_.PostForm(postUrl, fields);
    AnswerList_ = SplitLines(answer);
    // The post does not go through GetText, so its reply needs its own maintenance check.
    // AnswerList_ is already overwritten by then and holds the raw reply if this or the address
    // check throws.
    CheckMaintenance(answer);
    view.ShowSearchActivity(false);
    if (AnswerList_.empty() || !IsWebAddress(LowerAscii(AnswerList_.front())))
        throw std::runtime_error("Received update informations not valid!");
    // The address must be read before the erase drops its line. What remains is the bare module
    // list, which the session parses and later writes out as the new installed list.
    DownloadUrl_ = ReplacePlaceholdersInAddress(AnswerList_.front());
    AnswerList_.erase(AnswerList_.begin());
}

TFormFields TUpdateExchange::ParseForm(const TLines& lines) const
{
    const auto nameOf = [](const std::string& line) {
        const auto equals = line.find('=');
        return equals == std::string::npos ? std::string() : line.substr(0, equals);
    };
    // A name's value is the one of its first line that carries "=".
    const auto valueOf = [&](const std::string& name) {
        // Starts after the post address and stops before the transfer rate. Writing i + 1 < size()
        // rather than i < size() - 1 avoids unsigned wrap-around for an empty list.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const auto equals = lines[i].find('=');
            if (equals != std::string::npos && lines[i].compare(0, equals, name) == 0 && equals == name.size())
                return lines[i].substr(equals + 1);
        }
        return std::string();
    };
    TFormFields fields;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string name = nameOf(lines[i]);
        // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c". Repeated names each
        // yield a field, all with the first one's value: "a=1", "a=2" gives "a" twice with "1".
        // Placeholders are filled in here without percent-encoding.
        fields.emplace_back(name, ReplacePlaceholders(valueOf(name)));
    }
    return fields;
}

std::string TUpdateExchange::NotFoundMessage(const TLines& answer) const
{
    std::string message = "Updateserver not found or access denied!\r\nUser:  '" + UpdateUser_ + "'; ProductID: '" +
                          std::to_string(ProductId_) + "'\r\n";
    return message + JoinLines(answer);
}

} // namespace update
