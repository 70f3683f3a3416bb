/*
 * Loads, saves and applies the chosen line conditions, and words them for display. LoadLineChoice
 * and SaveLineChoice share one settings group, and ApplyTo carries a choice into the engine's
 * settings. Display comes in two forms: full sentences from LineChoiceText, and short glances from
 * LineGlance and LineChoiceGlance, which share ConditionsGlance for the figures beyond the
 * download rate. A TLineGlance keeps state, name and figures apart, so that FitGlance can shorten
 * the figures and keep the rest.
 */
#include "ui/main/LineChoice.h"

#include "controls/TranslationTable.h"
#include "engine/line/LineLimits.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"
#include "engine/line/LineTrace.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ui {
namespace {

// A value under a renamed key is read as absent, so LoadLineChoice takes the default, and the next
// SaveLineChoice drops it with the rest of the group.
const QString Group = QStringLiteral("LineConditions");
const QString ProfileKey = QStringLiteral("Profile");
const QString LatencyKey = QStringLiteral("LatencyMs");
const QString JitterKey = QStringLiteral("JitterMs");
const QString UploadKey = QStringLiteral("UpBytesPerSecond");
const QString LimitKey = QStringLiteral("LimitBytes");
const QString TimeoutKey = QStringLiteral("ConnectTimeoutMs");
const QString LossKey = QStringLiteral("LossPercent");
const QString LossBurstKey = QStringLiteral("LossBurst");
const QString DownTraceKey = QStringLiteral("DownTrace");
const QString UpTraceKey = QStringLiteral("UpTrace");
const QString DnsKey = QStringLiteral("DnsMs");
const QString DnsTtlKey = QStringLiteral("DnsTtlS");

// The trace the store names; none when it names none, or a file that is no longer one.
std::shared_ptr<const engine::TLineTrace> StoredTrace(const QSettings& store, const QString& key)
{
    const QString path = store.value(key).toString();
    if (path.isEmpty())
        return nullptr;
    // Only the path is stored, so the file is read again at each load and the trace is what the
    // file holds now. The reason for a failure is not passed on.
    std::string error;
    return engine::TLineTrace::Load("", path.toStdString(), error);
}

// A decimal without trailing zeros: "0.5".
QString DecimalText(double value)
{
    // Six significant digits: 12.3456789 becomes 12.3457. The point is used whatever the language.
    return QLocale::c().toString(value, 'g', 6);
}

// A missing or unreadable value counts as 0, a negative one becomes 0 and one too large becomes
// MaxDelayMs, so an edited store cannot bring in a delay out of range.
int StoredDelay(const QSettings& store, const QString& key)
{
    return std::clamp(store.value(key, 0).toInt(), 0, MaxDelayMs);
}

} // namespace

// The engine writes a point; only that is exchanged, so 1.5 reads 1,5 in German. ParseRate
// reverses it.
QString RateText(std::int32_t bytesPerSecond, const QLocale& locale)
{
    return QString::fromStdString(engine::RateText(bytesPerSecond)).replace(QLatin1Char('.'), locale.decimalPoint());
}

std::optional<std::int32_t> ParseRate(const QString& text, const QLocale& locale)
{
    // The engine reads the point only, whatever the language: the command
    // line and the control API must not depend on the locale they run in.
    QString normal = text.trimmed();
    // Both separators are accepted, the display language's and the system's: with English texts on
    // a German system, 1,5Mbit still becomes 1.5Mbit.
    for (const QString& separator : {locale.decimalPoint(), QLocale::system().decimalPoint()})
        normal.replace(separator, QStringLiteral("."));
    return engine::ParseRate(normal.toStdString());
}

// Steps of 1024: 1536 gives "1.5 KB" and 1000 stays "1000 B".
QString SizeText(std::int64_t bytes)
{
    const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    auto amount = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition stops at TB, the last unit, so that a larger amount stays a larger
    // number of TB and the index stays inside the array.
    while (amount >= 1024 && unit + 1 < std::size(units)) {
        amount /= 1024;
        ++unit;
    }
    // Two decimals at most, as the rates.
    QString number = QString::number(std::round(amount * 100) / 100, 'f', 2);
    // The format always leaves two decimals, so the zeros end at the point at the latest:
    // "1000.00" becomes "1000." and then "1000", with its own zeros kept.
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

// The conditions are replaced as a whole. For the download, the choice's own rate outweighs the
// profile's; with neither, the rate already in settings stays.
void TLineChoice::ApplyTo(engine::TEngineSettings& settings) const
{
    settings.Conditions = Conditions;
    if (DownBytesPerSecond)
        settings.BytesPerSecond = *DownBytesPerSecond;
    else if (const auto profile = engine::FindLineProfile(Profile.toStdString()))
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
    // Only a number from 0 up is an upload rate of its own. A missing value, text and the stored
    // -1 all leave it unset, which means a shared line.
    const int upload = store.value(UploadKey).toInt(&ok);
    if (ok && upload >= 0)
        choice.Conditions.UpBytesPerSecond = upload;
    choice.Conditions.LimitBytes = std::max<qlonglong>(store.value(LimitKey, 0).toLongLong(), 0);
    // One out of range (edited by hand, or of another version) is the default.
    const qlonglong timeout = store.value(TimeoutKey).toLongLong(&ok);
    // Checked at 64 bits and narrowed afterwards, so that a huge stored number is refused instead
    // of wrapping into range. ok must be tested too, since a missing key converts to 0.
    if (ok && engine::CheckConnectTimeout({}, timeout).empty())
        choice.Conditions.ConnectTimeoutMs = static_cast<std::int32_t>(timeout);
    if (const double loss = store.value(LossKey).toDouble(&ok); ok && engine::CheckLossPercent({}, loss).empty())
        choice.Conditions.LossPercent = loss;
    if (const double burst = store.value(LossBurstKey).toDouble(&ok); ok && engine::CheckLossBurst({}, burst).empty())
        choice.Conditions.LossBurst = burst;
    choice.Conditions.DnsMs = StoredDelay(store, DnsKey);
    if (const qlonglong ttl = store.value(DnsTtlKey).toLongLong(&ok); ok && engine::CheckDnsTtl({}, ttl).empty())
        choice.Conditions.DnsTtlS = static_cast<std::int32_t>(ttl);
    choice.Conditions.DownTrace = StoredTrace(store, DownTraceKey);
    choice.Conditions.UpTrace = StoredTrace(store, UpTraceKey);
    store.endGroup();
    return choice;
}

// The choice's own download rate, Offline, the extra delays, the reset, the upload limit, the slow
// close and the stall have no key here, so LoadLineChoice leaves them at their defaults.
void SaveLineChoice(QSettings& store, const TLineChoice& choice)
{
    // Most keys below are written only when they differ from the default. Without this, a loss
    // saved earlier would come back after being set to 0.
    store.remove(Group);
    store.beginGroup(Group);
    store.setValue(ProfileKey, choice.Profile);
    store.setValue(LatencyKey, choice.Conditions.LatencyMs);
    store.setValue(JitterKey, choice.Conditions.JitterMs);
    // -1: the upload shares the download's line.
    store.setValue(UploadKey, choice.Conditions.UpBytesPerSecond.value_or(-1));
    store.setValue(LimitKey, static_cast<qlonglong>(choice.Conditions.LimitBytes));
    // Absent at the default, so that a later default reaches who never chose one.
    if (choice.Conditions.ConnectTimeoutMs != engine::DefaultConnectTimeoutMs)
        store.setValue(TimeoutKey, choice.Conditions.ConnectTimeoutMs);
    if (choice.Conditions.LossPercent > 0)
        store.setValue(LossKey, choice.Conditions.LossPercent);
    if (choice.Conditions.LossBurst != 1)
        store.setValue(LossBurstKey, choice.Conditions.LossBurst);
    if (choice.Conditions.DnsMs > 0)
        store.setValue(DnsKey, choice.Conditions.DnsMs);
    if (choice.Conditions.DnsTtlS != engine::DefaultDnsTtlS)
        store.setValue(DnsTtlKey, choice.Conditions.DnsTtlS);
    if (choice.Conditions.DownTrace)
        store.setValue(DownTraceKey, QString::fromStdString(choice.Conditions.DownTrace->Path()));
    if (choice.Conditions.UpTrace)
        store.setValue(UpTraceKey, QString::fromStdString(choice.Conditions.UpTrace->Path()));
    store.endGroup();
}

// Returns nothing when the choice is not in force, else up to two lines: offline, then the
// conditions joined by commas inside one translated sentence.
QString LineChoiceText(const TLineChoice& choice, const controls::TTranslationTable& texts, const QLocale& locale)
{
    if (!choice.InForce())
        return {};
    QStringList parts;
    // The same precedence as in ApplyTo, so the text names the rate that will be used. A profile
    // that is not found adds nothing.
    if (choice.DownBytesPerSecond)
        parts << texts.LookupText(QStringLiteral("IDS_LineDownload")).arg(RateText(*choice.DownBytesPerSecond, locale));
    else if (const auto profile = engine::FindLineProfile(choice.Profile.toStdString()))
        parts << texts.LookupText(QStringLiteral("IDS_LineProfile"))
                     .arg(choice.Profile, RateText(profile->DownBytesPerSecond, locale));
    const engine::TLineConditions& c = choice.Conditions;
    if (c.UpBytesPerSecond)
        parts << texts.LookupText(QStringLiteral("IDS_LineUpload")).arg(RateText(*c.UpBytesPerSecond, locale));
    if (c.LatencyMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineLatency")).arg(c.LatencyMs);
    if (c.JitterMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineJitter")).arg(c.JitterMs);
    // The burst is mentioned only above 1, the value that SaveLineChoice treats as the default.
    if (c.LossPercent > 0) {
        // Written as the rates beside it are.
        parts << (c.LossBurst > 1 ? texts.LookupText(QStringLiteral("IDS_LineLossBurst"))
                                        .arg(DecimalText(c.LossPercent), DecimalText(c.LossBurst))
                                  : texts.LookupText(QStringLiteral("IDS_LineLoss")).arg(DecimalText(c.LossPercent)));
    }
    if (c.DnsMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineDns")).arg(c.DnsMs);
    if (c.DownTrace)
        parts << texts.LookupText(QStringLiteral("IDS_LineDownTrace")).arg(QString::fromStdString(c.DownTrace->Path()));
    if (c.UpTrace)
        parts << texts.LookupText(QStringLiteral("IDS_LineUpTrace")).arg(QString::fromStdString(c.UpTrace->Path()));
    if (c.LimitBytes > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineLimit"))
                     .arg(locale.toString(static_cast<qlonglong>(c.LimitBytes)));
    // One text holds both directions, so it appears as soon as either is set, and the other then
    // reads 0.
    if (c.UpLatencyMs > 0 || c.DownLatencyMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineExtraDelay")).arg(c.UpLatencyMs).arg(c.DownLatencyMs);
    if (c.ResetAfterBytes > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineResetAfter")).arg(SizeText(c.ResetAfterBytes));
    if (c.UpLimitBytes > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineUpLimit")).arg(SizeText(c.UpLimitBytes));
    if (c.SlowCloseMs > 0)
        parts << texts.LookupText(QStringLiteral("IDS_LineSlowClose")).arg(c.SlowCloseMs);
    // Three cases: unset adds nothing, above 0 is a stall of that many ms, and 0 is a stall
    // without end.
    if (c.TimeoutMs)
        parts << (*c.TimeoutMs > 0 ? texts.LookupText(QStringLiteral("IDS_LineStall")).arg(*c.TimeoutMs)
                                   : texts.LookupText(QStringLiteral("IDS_LineStallForever")));
    QStringList lines;
    // Offline on a line of its own and first: it outweighs everything else.
    if (c.Offline)
        lines << texts.LookupText(c.Refusing() ? QStringLiteral("IDS_LineOfflineRefuse")
                                               : QStringLiteral("IDS_LineOffline"));
    if (!parts.isEmpty())
        lines << texts.LookupText(QStringLiteral("IDS_LineConditions")).arg(parts.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}

// The colon is added only when figures follow the name. With State "OFFLINE", Name "Regular 3G"
// and some Rest it gives "OFFLINE Regular 3G:", and without Rest "OFFLINE Regular 3G".
QString TLineGlance::Head() const
{
    QStringList head;
    if (!State.isEmpty())
        head << State;
    if (!Name.isEmpty())
        head << (Rest.isEmpty() ? Name : Name + QLatin1Char(':'));
    return head.join(QLatin1Char(' '));
}

QString TLineGlance::Whole() const
{
    const QString head = Head();
    // At least one of the two is empty here, so joining them gives the other one without a stray
    // space.
    if (head.isEmpty() || Rest.isEmpty())
        return head + Rest;
    return head + QLatin1Char(' ') + Rest;
}

// The shortest form: the state, then the name without its colon, or the figures where there is no
// name.
QString TLineGlance::Brief() const
{
    QStringList brief;
    if (!State.isEmpty())
        brief << State;
    if (!Name.isEmpty() || !Rest.isEmpty())
        brief << (Name.isEmpty() ? Rest : Name);
    return brief.join(QLatin1Char(' '));
}

namespace {

// The figures beyond the download's rate, as both glances show them.
QStringList ConditionsGlance(const engine::TLineConditions& c, const controls::TTranslationTable* texts,
                             const QLocale& locale)
{
    // texts may be null, as LineChoiceGlance passes it: the latency and the limit then take fixed
    // forms, and a limit of 1536 reads "≤ 1.5 KB" instead of the full number of bytes in the
    // locale's grouping.
    QStringList parts;
    if (c.UpBytesPerSecond)
        parts << QStringLiteral("\u2191") + RateText(*c.UpBytesPerSecond, locale);
    if (c.LatencyMs > 0)
        parts << (texts != nullptr ? texts->LookupText(QStringLiteral("IDS_GlanceLatency"))
                                   : QStringLiteral("RTT %1 ms"))
                     .arg(c.LatencyMs);
    if (c.JitterMs > 0)
        parts << QStringLiteral("\u00B1%1 ms").arg(c.JitterMs);
    if (c.LimitBytes > 0)
        parts << (texts != nullptr ? texts->LookupText(QStringLiteral("IDS_GlanceLimit"))
                                         .arg(locale.toString(static_cast<qlonglong>(c.LimitBytes)))
                                   : QStringLiteral("\u2264 ") + SizeText(c.LimitBytes));
    if (c.LossPercent > 0)
        parts << QStringLiteral("loss %1%").arg(DecimalText(c.LossPercent));
    // One word for either direction or both; the paths are left to LineChoiceText.
    if (c.DownTrace || c.UpTrace)
        parts << QStringLiteral("trace");
    if (c.DnsMs > 0)
        parts << QStringLiteral("DNS %1 ms").arg(c.DnsMs);
    if (c.UpLatencyMs > 0 || c.DownLatencyMs > 0)
        parts << QStringLiteral("+%1\u2191 +%2\u2193 ms").arg(c.UpLatencyMs).arg(c.DownLatencyMs);
    if (c.ResetAfterBytes > 0)
        parts << QStringLiteral("RST ") + SizeText(c.ResetAfterBytes);
    if (c.UpLimitBytes > 0)
        parts << QStringLiteral("\u2191\u2264 ") + SizeText(c.UpLimitBytes);
    if (c.SlowCloseMs > 0)
        parts << QStringLiteral("FIN +%1 ms").arg(c.SlowCloseMs);
    if (c.TimeoutMs)
        parts << (*c.TimeoutMs > 0 ? QStringLiteral("STALL %1 ms").arg(*c.TimeoutMs) : QStringLiteral("STALL"));
    return parts;
}

} // namespace

// Describes the line by its figures, not by what was chosen. The name is looked for in turn as a
// profile, then as the preset, and failing both the rate stands alone.
TLineGlance LineGlance(const engine::TLineFigures& line, const QString& preset,
                       const controls::TTranslationTable& texts, const QLocale& locale)
{
    const engine::TLineConditions& c = line.Conditions;
    TLineGlance glance;
    if (c.Offline)
        glance.State = texts.LookupText(c.Refusing() ? QStringLiteral("IDS_GlanceOfflineRefuse")
                                                     : QStringLiteral("IDS_GlanceOffline"));
    QStringList parts;
    // The rate, the upload and the latency decide the match, so a line set by hand to a profile's
    // three figures gets its name, and changing the latency of a chosen profile can lose it.
    // Jitter or loss do not matter here; they follow as figures.
    if (const auto profile = engine::ProfileOfLine(line.BytesPerSecond, c.UpBytesPerSecond, c.LatencyMs)) {
        glance.Name = QString::fromUtf8(profile->Name.data(), static_cast<qsizetype>(profile->Name.size()));
        parts << QStringLiteral("\u2193") + RateText(line.BytesPerSecond, locale);
    } else if (!preset.isEmpty() && line.BytesPerSecond >= 1) {
        glance.Name = preset; // its caption says its rate
    } else if (line.BytesPerSecond >= 1) {
        parts << QStringLiteral("\u2193") + RateText(line.BytesPerSecond, locale);
    }
    parts << ConditionsGlance(c, &texts, locale);
    glance.Rest = parts.join(QLatin1Char(' '));
    // Nothing throttles: say so, rather than nothing.
    if (line.BytesPerSecond < 1 && !c.InForce() && c.LimitBytes <= 0 && !c.Offline)
        glance.Name = texts.LookupText(QStringLiteral("IDS_GlanceFullSpeed"));
    return glance;
}

// The glance in fixed words, without a translation table. Offline and the profile's name come
// before the figures.
QString LineChoiceGlance(const TLineChoice& choice)
{
    if (!choice.InForce())
        return {};
    QStringList head;
    QStringList parts;
    const engine::TLineConditions& c = choice.Conditions;
    if (c.Offline)
        head << (c.Refusing() ? QStringLiteral("OFFLINE (reset)") : QStringLiteral("OFFLINE"));
    // A rate of its own hides the profile's name too, as the profile's download is then not the
    // one used.
    if (choice.DownBytesPerSecond)
        parts << QStringLiteral("\u2193") + RateText(*choice.DownBytesPerSecond);
    else if (const auto profile = engine::FindLineProfile(choice.Profile.toStdString())) {
        head << choice.Profile + QLatin1Char(':');
        parts << QStringLiteral("\u2193") + RateText(profile->DownBytesPerSecond);
    }
    parts << ConditionsGlance(c, nullptr, QLocale::c());
    head << parts;
    return head.join(QLatin1Char(' '));
}

// Shortens only the figures; state and name are never cut. The result can therefore be wider than
// width when the head alone is.
QString FitGlance(const TLineGlance& glance, const QFontMetrics& metrics, int width)
{
    QString whole = glance.Whole();
    if (metrics.horizontalAdvance(whole) <= width || glance.Rest.isEmpty())
        return whole;
    if (glance.Head().isEmpty())
        return metrics.elidedText(glance.Rest, Qt::ElideRight, width);
    const QString head = glance.Head() + QLatin1Char(' ');
    // The figures get what the head leaves: of 200 pixels with a head of 80, including its space,
    // 120 remain. The remainder can be negative when the head is too wide.
    const QString rest = metrics.elidedText(glance.Rest, Qt::ElideRight, width - metrics.horizontalAdvance(head));
    // Not even an ellipsis fits beside the state: the state alone.
    return rest.isEmpty() ? glance.Head() : head + rest;
}

} // namespace ui
