// Arbitrary bytes as the update server's four answers (separated by NUL
// bytes), read by a real session through a stand-in transport: the search
// must end in one of its defined states without crashing, and the module list
// it keeps must read back as the next session's installed list, whose text
// then travels in addresses only as encoded query data.

#include "update/UpdateSession.h"
#include "update/UpdateTestSupport.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Prints the broken rule and aborts, so the fuzzer keeps the input. An exception would not do:
// Check also runs inside Transfer, where code above it may catch what is thrown and turn it into
// an ordinary failed search.
void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_update_answers: %s\n", what);
        std::abort();
    }
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return update::LowerAscii(text.substr(0, prefix.size())) == prefix;
}

// Asks libcurl's own URL parser, because a home-made look at the text could see another scheme
// than the transfer would use. An empty result means that libcurl cannot read the address.
std::string SchemeAsTheLibraryReadsIt(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* scheme = nullptr;
    // Without CURLU_NON_SUPPORT_SCHEME an address with an unknown scheme would fail to parse and
    // come back empty, which Transfer lets pass. With the flag the scheme is returned and the
    // check there catches it.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
        return {};
    // The string belongs to the caller and has to be released with curl_free; the return value is
    // built before that happens.
    const std::unique_ptr<char, decltype(&curl_free)> owned(scheme, &curl_free);
    return update::LowerAscii(owned.get());
}

// Answers the session's requests in order from the fuzzer's bytes.
class TScriptedClient : public update::THttpClient {
public:
    // The answers are views into the fuzzer's buffer, so the client must not outlive the run that
    // made it.
    explicit TScriptedClient(std::vector<std::string_view> answers) : Answers(std::move(answers)) {}

protected:
    // Hands out the answers by order of request, whatever the address or the form fields. The
    // scheme is checked first, so that a request beyond the last answer is still examined.
    void Transfer(const std::string& url, const update::TFormFields*, const TSink& sink) override
    {
        // Whatever the answers say, nothing but a web address is ever requested.
        const std::string scheme = SchemeAsTheLibraryReadsIt(update::EncodeUrl(url));
        Check(scheme.empty() || scheme == "http" || scheme == "https",
              "a request left with a scheme other than http or https");
        // Running out of answers plays the part of a failed transfer, so short inputs exercise the
        // session's error path.
        if (Next >= Answers.size())
            throw std::runtime_error("no more answers");
        // Next moves on before the sink runs, so an answer whose sink throws is not handed out
        // again.
        const std::string_view answer = Answers[Next++];
        sink(answer.data(), answer.size());
    }

private:
    std::vector<std::string_view> Answers;
    std::size_t Next = 0;
};

// The application folder of every run; removed when the process ends.
class TScratchFolder {
public:
    // The process id keeps fuzzers running side by side out of each other's folder.
    TScratchFolder() : FPath(fs::temp_directory_path() / ("tardigo-fuzz-answers-" + std::to_string(getpid())))
    {
        fs::create_directories(FPath);
    }
    ~TScratchFolder()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// The folder is made on the first call and shared by the later runs of the process, so a file
// written by one input is still there for the next.
const fs::path& AppFolder()
{
    static const TScratchFolder folder;
    return folder.Path();
}

// Gives one to four views. An empty input gives one empty answer, "a\0b" gives "a" and "b", and
// "a\0" gives "a" and an empty one. What follows a fourth NUL is ignored.
std::vector<std::string_view> SplitAnswers(std::string_view bytes)
{
    std::vector<std::string_view> answers;
    for (std::size_t start = 0; answers.size() < 4;) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        answers.push_back(bytes.substr(start, end - start));
        if (end == bytes.size())
            break;
        // The start may now equal the size, when the input ends in a NUL; substr allows that and
        // yields the empty last answer.
        start = end + 1;
    }
    return answers;
}

// Accepts unreserved characters and %XX with upper-case digits, so a raw "&", "#", space or
// lower-case escape fails. An empty text passes.
bool IsEncodedQueryData(std::string_view text)
{
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            continue;
        // Both digits must lie inside the text: for "%4" the index 0 + 2 reaches the size 2 and
        // the text is refused, for "%41" it stays below 3.
        if (c != '%' || i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// The kept module list becomes the next session's installed list, and the
// same list, offered again, is read against it.
void CheckInstalledList(const update::TLines& answerList, bool readBefore)
{
    const fs::path& app = AppFolder();
    // The list goes to disk under the name PrepareInstalledList reads, so the text makes the full
    // trip through the file. The empty path element in the next call gives the folder its trailing
    // slash.
    updatetest::WriteFile(app / "neovane.dou", update::JoinLines(answerList));
    update::TModuleList next;
    next.PrepareInstalledList((app / "").string());
    update::THttpClient http;
    update::TUpdateExchange exchange(http);
    // The space, "&" and "#" would each break a query if they were put into an address as they
    // are.
    exchange.SetLanguage("R&D #1");
    exchange.SetInstalledList(next.InstalledList());
    const std::string sent = update::JoinLines(next.InstalledList());
    // The same placeholder has two forms: unchanged in a form value, percent-encoded in an
    // address.
    Check(exchange.ReplacePlaceholders("<modfile>") == sent, "a form value is not the installed list as it is");
    Check(IsEncodedQueryData(exchange.ReplacePlaceholdersInAddress("<modfile><lang>")),
          "a value put into an address is not encoded");

    updatetest::TRecordingView view;
    try {
        next.ParseAnswer(answerList, view);
    } catch (const std::exception&) {
        // After a failed search the list may be the very thing that could not be read, so a second
        // failure is allowed then. Otherwise the same text has to parse again.
        Check(!readBefore, "a module list that was read once cannot be read again");
    }
    // Also holds when ParseAnswer stopped halfway: a record without its row, or a row without its
    // record, would put the two out of step.
    Check(view.Rows.size() == next.Modules().size(), "module rows and records differ");
}

} // namespace

// Runs one complete search per input. The session gets its user, product, address, folder and view
// before SearchUpdates, and the state the view ends in decides which promises are checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    update::TUpdateSession session(std::make_unique<TScriptedClient>(SplitAnswers(bytes)));
    session.Exchange().SetUpdateUser("NV_tardigo");
    session.Exchange().SetProductId(30);
    session.Exchange().SetServerUrl("http://updates.invalid/list");
    session.SetApplicationDir(AppFolder().string());
    updatetest::TRecordingView view;
    session.AttachView(view);
    session.SearchUpdates();

    switch (view.State) {
    case update::TFinishState::fsError:
        Check(!view.ErrorText.empty(), "an error without a message");
        break;
    case update::TFinishState::fsNoUpdates:
        Check(!session.ModuleList().UpdatesFound(), "no updates, yet updates found");
        break;
    // This is the state of a search that did find updates, so a usable download address must have
    // come with them.
    case update::TFinishState::fsNone:
        Check(session.ModuleList().UpdatesFound(), "a search that found nothing did not say so");
        Check(StartsWithIgnoreCase(session.Exchange().DownloadUrl(), "http://") ||
                  StartsWithIgnoreCase(session.Exchange().DownloadUrl(), "https://"),
              "a download address that is no web address");
        break;
    default:
        Check(false, "the search ended in a state of another step");
    }
    Check(view.Rows.size() == session.ModuleList().Modules().size(), "module rows and records differ");
    // The list is checked after an error too, with readBefore false; an empty list has nothing to
    // read back.
    if (!session.Exchange().AnswerList().empty())
        CheckInstalledList(session.Exchange().AnswerList(), view.State != update::TFinishState::fsError);
    return 0;
}
