#pragma once

#include <bitset>

namespace update {

// Member i of a set is bit i of the bitset; the masks sent to the server use
// their own bit per member, so the mapping lives here and nowhere else.
using TModuleReleases = std::bitset<3>;
using TFileTypes = std::bitset<8>;

// Members in order carry the mask bits 4, 2 and 1.
int ReleasesMask(const TModuleReleases& releases);

// Members in order carry the mask bits 1, 2, 4 ... 128.
int FileTypesMask(const TFileTypes& types);

// A member is in the set when all of its bits are in the mask.
TFileTypes FileTypesFromMask(int mask);

} // namespace update
