/*
 * Looks up entries of the fixed profile table in both directions, by name or by exact figures,
 * each time with a linear scan that returns a copy.
 */
#include "engine/line/LineProfiles.h"

#include <algorithm>
#include <cctype>

namespace engine {

std::optional<TLineProfile> FindLineProfile(std::string_view name)
{
    const auto same = [name](const TLineProfile& profile) {
        // Both ends are given, so differing lengths never match: "DSL" does not find "DSL2".
        return std::equal(name.begin(), name.end(), profile.Name.begin(), profile.Name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    const auto found = std::find_if(LineProfiles.begin(), LineProfiles.end(), same);
    if (found == LineProfiles.end())
        return std::nullopt;
    return *found;
}

std::optional<TLineProfile> ProfileOfLine(std::int32_t downBytesPerSecond, std::optional<std::int32_t> upBytesPerSecond,
                                          std::int32_t latencyMs)
{
    for (const TLineProfile& p : LineProfiles) {
        // Without an upload rate nothing matches, since each profile has one.
        if (p.DownBytesPerSecond == downBytesPerSecond && upBytesPerSecond && p.UpBytesPerSecond == *upBytesPerSecond &&
            p.LatencyMs == latencyMs)
            return p;
    }
    return std::nullopt;
}

} // namespace engine
