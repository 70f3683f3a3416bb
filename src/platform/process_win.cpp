/*
 * Lists, queries, ends and starts processes through the Win32 API. Paths arrive from the system as
 * wide text and leave through ToAnsi in the ANSI code page; parameter text takes the opposite way
 * through FromAnsi. THandle closes process and snapshot handles on every return path. EndProcess
 * first asks by way of the process's windows and terminates it only when the wait does not see it
 * end.
 */
#include "platform/Processes.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <windows.h>

namespace platform {
namespace {

class THandle {
public:
    explicit THandle(HANDLE handle) : FHandle(handle) {}
    ~THandle()
    {
        if (Valid())
            ::CloseHandle(FHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    // Both values have to be checked: OpenProcess reports failure with null,
    // CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.
    bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return FHandle; }

private:
    HANDLE FHandle;
};

std::string ToAnsi(const wchar_t* text)
{
    // With -1 as length the size includes the terminating zero: "abc" gives 4, and the string is
    // made 3 long. A size of 1 is an empty text and 0 a failure; both yield an empty string.
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring FromAnsi(std::string_view text)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text is settled
    // beforehand. The explicit length is needed because a string_view need not end in a zero, and
    // the size then counts none.
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string FullImagePath(DWORD id, const wchar_t* exeName)
{
    const THandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (process.Valid()) {
        wchar_t path[MAX_PATH * 4];
        DWORD size = static_cast<DWORD>(std::size(path));
        if (::QueryFullProcessImageNameW(process.Get(), 0, path, &size))
            return ToAnsi(path);
    }
    // Without access to the process, the bare file name from the snapshot stands in for the path.
    return ToAnsi(exeName);
}

BOOL CALLBACK PostCloseToWindow(HWND window, LPARAM id)
{
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(id))
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    // TRUE keeps the enumeration going, as one process may own several top-level windows.
    return TRUE;
}

} // namespace

std::vector<TProcessEntry> RunningProcesses()
{
    std::vector<TProcessEntry> processes;
    const THandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid())
        return processes;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry))
        processes.push_back(TProcessEntry{FullImagePath(entry.th32ProcessID, entry.szExeFile), entry.th32ProcessID});
    return processes;
}

std::string ExecutablePathOf(TProcessId id)
{
    const THandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
    DWORD code = 0;
    // A process object outlives its process while someone holds a handle to it, so opening it does
    // not prove that it still runs; the exit code has to be STILL_ACTIVE too.
    if (!process.Valid() || !::GetExitCodeProcess(process.Get(), &code) || code != STILL_ACTIVE)
        return {};
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    return ::QueryFullProcessImageNameW(process.Get(), 0, path, &size) ? ToAnsi(path) : std::string();
}

bool EndProcess(TProcessId id, std::chrono::milliseconds timeout)
{
    // These are just the rights that the wait and the forced end need.
    const THandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
    if (!process.Valid())
        return false;
    ::EnumWindows(PostCloseToWindow, static_cast<LPARAM>(id));
    if (::WaitForSingleObject(process.Get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0)
        return true;
    return ::TerminateProcess(process.Get(), 0) != 0;
}

bool StartDetached(const std::filesystem::path& program, std::string_view parameters)
{
    const std::wstring params = FromAnsi(parameters);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", program.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed up as a handle: values above 32 mean success, the
    // others are error codes.
    return result > 32;
}

std::filesystem::path ExecutableFolder()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

} // namespace platform
