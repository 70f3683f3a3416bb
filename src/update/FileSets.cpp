/*
 * Turns release and file type sets into integer masks, and file type masks back into sets.
 */
#include "update/FileSets.h"

namespace update {

int ReleasesMask(const TModuleReleases& releases)
{
    int mask = 0;
    // Members 0 and 2 give 4 | 1 = 5.
    for (std::size_t i = 0; i < releases.size(); ++i)
        if (releases.test(i))
            mask |= 4 >> i;
    return mask;
}

int FileTypesMask(const TFileTypes& types)
{
    return static_cast<int>(types.to_ulong());
}

TFileTypes FileTypesFromMask(int mask)
{
    TFileTypes types;
    for (std::size_t i = 0; i < types.size(); ++i)
        types.set(i, (mask & (1 << i)) != 0);
    return types;
}

} // namespace update
