/*
 * Searches the preset table from the front for an identical caption, letter case included.
 */
#include "engine/line/SpeedPresets.h"

namespace engine {

std::optional<TSpeedPreset> FindSpeedPreset(std::string_view caption)
{
    for (const TSpeedPreset& preset : SpeedPresets) {
        if (preset.Caption == caption)
            return preset;
    }
    return std::nullopt;
}

} // namespace engine
