/*
 * Carries the chosen line conditions between the settings store, the engine's settings and the
 * texts of the window. Loading checks what it reads, so a bad entry yields a default or a limit.
 * Profiles are kept by name and looked up in the engine on each use, and both texts are empty when
 * nothing is in force.
 */
#include "ui/LineChoice.h"

#include "controls/TranslationTable.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"

#include <QSettings>

#include <algorithm>

namespace ui {
namespace {

const QString Group = QStringLiteral("LineConditions");
const QString ProfileKey = QStringLiteral("Profile");
const QString LatencyKey = QStringLiteral("LatencyMs");
const QString JitterKey = QStringLiteral("JitterMs");
const QString UploadKey = QStringLiteral("UpBytesPerSecond");

// A missing or unreadable number becomes 0, and others are forced into the range: -5 gives 0 and
// 75000 gives 60000.
int StoredDelay(const QSettings& store, const QString& key)
{
    return std::clamp(store.value(key, 0).toInt(), 0, MaxDelayMs);
}

} // namespace

QString RateText(std::int32_t bytesPerSecond)
{
    return QString::fromStdString(engine::RateText(bytesPerSecond));
}

void TLineChoice::ApplyTo(engine::TEngineSettings& settings) const
{
    settings.Conditions = Conditions;
    // Without a known profile the download rate already in the settings is left alone.
    if (const auto profile = engine::FindLineProfile(Profile.toStdString()))
        settings.BytesPerSecond = profile->DownBytesPerSecond;
}

TLineChoice LoadLineChoice(QSettings& store)
{
    TLineChoice choice;
    store.beginGroup(Group);
    // A profile this version does not know is no profile.
    if (const auto profile = engine::FindLineProfile(store.value(ProfileKey).toString().toStdString()))
        choice.Profile = QString::fromUtf8(profile->Name.data(), static_cast<qsizetype>(profile->Name.size()));
    choice.Conditions.LatencyMs = StoredDelay(store, LatencyKey);
    choice.Conditions.JitterMs = StoredDelay(store, JitterKey);
    bool ok = false;
    const int upload = store.value(UploadKey).toInt(&ok);
    // A negative number, such as the -1 that SaveLineChoice writes, leaves the rate unset; 0 is
    // kept as a rate.
    if (ok && upload >= 0)
        choice.Conditions.UpBytesPerSecond = upload;
    store.endGroup();
    return choice;
}

void SaveLineChoice(QSettings& store, const TLineChoice& choice)
{
    // Removed before the group is entered, since keys are relative to the current group: inside
    // it, this would aim at LineConditions/LineConditions.
    store.remove(Group);
    store.beginGroup(Group);
    store.setValue(ProfileKey, choice.Profile);
    store.setValue(LatencyKey, choice.Conditions.LatencyMs);
    store.setValue(JitterKey, choice.Conditions.JitterMs);
    // -1: the upload shares the download's line.
    store.setValue(UploadKey, choice.Conditions.UpBytesPerSecond.value_or(-1));
    store.endGroup();
}

QString LineChoiceText(const TLineChoice& choice, const controls::TTranslationTable& texts)
{
    if (!choice.InForce())
        return {};
    QStringList parts;
    // Both values go into one arg call, so a percent sign in the profile name is not taken for a
    // place marker.
    if (const auto profile = engine::FindLineProfile(choice.Profile.toStdString()))
        parts << texts.LookupText(QStringLiteral("IDS_LineProfile"))
                     .arg(choice.Profile, RateText(profile->DownBytesPerSecond));
    const engine::TLineConditions& c = choice.Conditions;
    // Tested for presence, not size: an upload rate of 0 is shown, whereas delays of 0 are left
    // out.
    if (c.UpBytesPerSecond)
        parts << texts.LookupText(QStringLiteral("IDS_LineUpload")).arg(RateText(*c.UpBytesPerSecond));
    if (c.LatencyMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineLatency")).arg(c.LatencyMs);
    if (c.JitterMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineJitter")).arg(c.JitterMs);
    return texts.LookupText(QStringLiteral("IDS_LineConditions")).arg(parts.join(QStringLiteral(", ")));
}

// Follows the same order and conditions as LineChoiceText, so a part added there belongs here too.
QString LineChoiceGlance(const TLineChoice& choice)
{
    if (!choice.InForce())
        return {};
    QStringList parts;
    if (const auto profile = engine::FindLineProfile(choice.Profile.toStdString()))
        parts << choice.Profile + QStringLiteral(": \u2193") + RateText(profile->DownBytesPerSecond);
    const engine::TLineConditions& c = choice.Conditions;
    if (c.UpBytesPerSecond)
        parts << QStringLiteral("\u2191") + RateText(*c.UpBytesPerSecond);
    if (c.LatencyMs > 0)
        parts << QStringLiteral("RTT %1 ms").arg(c.LatencyMs);
    if (c.JitterMs > 0)
        parts << QStringLiteral("\u00B1%1 ms").arg(c.JitterMs);
    return parts.join(QLatin1Char(' '));
}

} // namespace ui
