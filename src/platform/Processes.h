#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using TProcessId = std::int64_t;

struct TProcessEntry {
    std::string ExecutablePath;
    TProcessId Id = 0;
};

// Every running process whose executable path the system tells us, with its
// full path; processes that hide it (or have ended meanwhile) are left out.
std::vector<TProcessEntry> RunningProcesses();

// The full executable path of one process; empty when it has ended or hides it.
std::string ExecutablePathOf(TProcessId id);

// Asks the process to end, waits up to the time-out for it and then ends it
// by force. Returns whether it ended; a process that is already gone counts
// as ended.
bool EndProcess(TProcessId id, std::chrono::milliseconds timeout);

// Starts a program that outlives the caller and is not its child, with the
// parameter text split into words as a shell would split them but never
// handed to a shell, in the caller's working folder. Returns whether the
// program could be started.
bool StartDetached(const std::filesystem::path& program, std::string_view parameters);

// Runs a program with the arguments (no shell) and returns what it wrote to
// its output when it ended with exit code 0 within the time; nothing when it
// could not start, failed, or was ended for taking too long.
std::optional<std::string> RunForAnswer(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout);

// Words of a parameter text: blanks separate words, single quotes keep text
// as it is, double quotes keep blanks and honour backslash escapes, and a
// backslash outside quotes takes the next character literally.
std::vector<std::string> SplitParameters(std::string_view text);

// The folder holding the running program's executable.
std::filesystem::path ExecutableFolder();

} // namespace platform
