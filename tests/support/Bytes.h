#pragma once
// Test data and a cheap way to compare it.

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// Bytes that look random and are the same for the same size and seed.
std::string RandomBytes(std::size_t size, unsigned seed = 7);

// FNV-1a over the bytes, followed by their count: enough to tell two streams
// apart in a failure message without printing megabytes. Not a safe digest.
std::string Fnv1aDigest(std::string_view data);

} // namespace testsupport
