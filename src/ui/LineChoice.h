#pragma once

#include "engine/line/LineConditions.h"
#include "engine/relay/EngineSettings.h"

#include <QString>

#include <cstdint>

class QSettings;

namespace controls {
class TTranslationTable;
}

namespace ui {

// The line conditions chosen in the window: a profile, whose download rate
// then stands in for the speed list, and the conditions beyond the speed.
struct TLineChoice {
    QString Profile; // empty: none
    engine::TLineConditions Conditions;

    bool InForce() const { return !Profile.isEmpty() || Conditions.InForce(); }
    // Puts the choice into the settings of the next activation.
    void ApplyTo(engine::TEngineSettings& settings) const;
    bool operator==(const TLineChoice&) const = default;
};

// Kept in a group of their own, apart from the window's controls.
TLineChoice LoadLineChoice(QSettings& store);
void SaveLineChoice(QSettings& store, const TLineChoice& choice);

// The longest latency or jitter the window takes, in milliseconds.
inline constexpr int MaxDelayMs = 60000;

// A rate as the window shows it ("750 kbit/s").
QString RateText(std::int32_t bytesPerSecond);

// The choice in words, for the main window's tip ("Line: ..."); empty when
// nothing beyond the speed list is in force.
QString LineChoiceText(const TLineChoice& choice, const controls::TTranslationTable& texts);
// The same at a glance, in signs that need no translation:
// "Regular 3G: ↓750 kbit/s ↑250 kbit/s RTT 100 ms ±10 ms".
QString LineChoiceGlance(const TLineChoice& choice);

} // namespace ui
