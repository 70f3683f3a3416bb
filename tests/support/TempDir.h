/*
 * Draws random names until create_directory reports a folder it made itself, so an existing one is
 * never taken over, and deletes the tree in the destructor.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with all its
// content when the test ends.
class TTempDir {
public:
    TTempDir()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do {
            FPath_ = base / ("tardigo-test-" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(FPath_));
    }
    ~TTempDir()
    {
        std::error_code ignored;
        // The owner's rights come back first, as remove_all could not empty a folder a test had
        // locked; errors are swallowed so the destructor does not throw.
        std::filesystem::permissions(FPath_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(FPath_, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath_; }
    std::filesystem::path operator/(std::string_view name) const { return FPath_ / name; }

private:
    std::filesystem::path FPath_;
};

} // namespace testsupport
