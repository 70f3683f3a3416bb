#pragma once

#include "engine/line/LineConditions.h"
#include "engine/line/LineLimits.h"
#include "engine/line/LiveLine.h"
#include "engine/relay/EngineSettings.h"

#include <QFontMetrics>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

class QSettings;

namespace controls {
class TTranslationTable;
}

namespace ui {

// The line conditions chosen in the window: a profile, whose download rate
// then stands in for the speed list, and the conditions beyond the speed.
// Offline is the window's toggle and lasts until the program ends.
struct TLineChoice {
    QString Profile; // empty: none
    engine::TLineConditions Conditions;
    // A download rate in force in place of the speed list's or the profile's,
    // as set from outside the window while the relay runs; never stored.
    std::optional<std::int32_t> DownBytesPerSecond;

    bool InForce() const
    {
        const engine::TLineConditions& c = Conditions;
        return !Profile.isEmpty() || DownBytesPerSecond || c.InForce() || c.Offline || c.LimitBytes > 0 ||
               c.ResetAfterBytes > 0 || c.UpLimitBytes > 0 || c.SlowCloseMs > 0 || c.TimeoutMs.has_value();
    }
    // Puts the choice into the settings of the next activation.
    void ApplyTo(engine::TEngineSettings& settings) const;
    bool operator==(const TLineChoice&) const = default;
};

// Kept in a group of their own, apart from the window's controls.
TLineChoice LoadLineChoice(QSettings& store);
void SaveLineChoice(QSettings& store, const TLineChoice& choice);

// The longest latency or jitter the window takes, in milliseconds.
inline constexpr int MaxDelayMs = engine::MaxDelayMs; // the command line's and the control API's too

// A rate as the window shows it ("750 kbit/s"), with locale's decimal separator ("1,5 Mbit/s").
QString RateText(std::int32_t bytesPerSecond, const QLocale& locale = QLocale::c());
// A rate as people write it ("1.5Mbit", "64KB"): besides the point, the
// decimal separator of locale or of the system stands for it; empty when the
// text is no rate.
std::optional<std::int32_t> ParseRate(const QString& text, const QLocale& locale);
// An amount of bytes as the window shows it ("1.5 MB", counting 1024 as the rates do).
QString SizeText(std::int64_t bytes);

// The choice in words, for the main window's tip ("Line: ..."); empty when
// nothing beyond the speed list is in force.
QString LineChoiceText(const TLineChoice& choice, const controls::TTranslationTable& texts,
                       const QLocale& locale = QLocale::c());
// The line in force at a glance: its state ("OFFLINE"), its name (the
// profile whose figures it has, the speed list's preset, or "Full speed" when
// nothing throttles) and its figures ("↓750 kbit/s ↑250 kbit/s RTT 100 ms ±10 ms").
struct TLineGlance {
    QString State;
    QString Name;
    QString Rest;
    // What must always be read whole: "OFFLINE Regular 3G:".
    QString Head() const;
    QString Whole() const;
    // The state and the name, or the figures where the line has no name.
    QString Brief() const;
};
// preset: the speed list's caption, where the line's download rate is its.
TLineGlance LineGlance(const engine::TLineFigures& line, const QString& preset,
                       const controls::TTranslationTable& texts, const QLocale& locale);
// A choice's figures in English, as a mark of the graph shows them.
QString LineChoiceGlance(const TLineChoice& choice);
// The glance in at most width pixels: the head whole, the figures cut short
// with an ellipsis where they do not fit.
QString FitGlance(const TLineGlance& glance, const QFontMetrics& metrics, int width);

} // namespace ui
