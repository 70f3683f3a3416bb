/*
 * Makes repeatable pseudo-random test data and condenses byte strings into short text for
 * comparison.
 */
#include "support/Bytes.h"

#include <cstdint>
#include <random>

namespace testsupport {

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string Fnv1aDigest(std::string_view data)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : data) {
        // Without the cast, a negative char would be sign-extended and change the upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return std::to_string(hash) + "/" + std::to_string(data.size());
}

} // namespace testsupport
