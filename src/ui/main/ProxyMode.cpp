/*
 * Puts a proxy switch and its options into a settings menu, keeps them in a QSettings group and
 * starts a Chromium-based browser that uses the proxy. The check marks of the menu items are the
 * state itself: the getters read them, Restore sets them and Save writes them. Turning the mode on
 * or off runs the constructor's lambda, which enables or greys the two options and then emits
 * Toggled. StartBrowser goes through two replaceable hooks, one to find the browser and one to
 * start it. The texts at the end are filed under the items' object names, so both must change
 * together.
 */
#include "ui/main/ProxyMode.h"

#include "controls/TranslationTable.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

namespace ui {
namespace {

using controls::EnglishGerman;

// Keys inside SettingsGroup. Stored settings are found by these exact names, so renaming one makes
// a saved choice fall back to off.
const QString EnabledKey = QStringLiteral("Enabled");
const QString AllowRemoteKey = QStringLiteral("AllowRemote");
const QString AllowPrivateTargetsKey = QStringLiteral("AllowPrivateTargets");

// Browsers that take --proxy-server, in the order they are looked for.
const char* const ChromiumBrowsers[] = {"chromium",      "chromium-browser", "google-chrome", "google-chrome-stable",
                                        "brave-browser", "microsoft-edge",   "vivaldi",       "chrome",
                                        "msedge"};

// The first name found on the PATH wins: with both chromium and google-chrome installed, chromium
// is started. An empty string means that none of the names was found.
QString FindChromiumBrowser()
{
    for (const char* name : ChromiumBrowsers) {
        QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

} // namespace

const QString TProxyMode::SettingsGroup = QStringLiteral("ProxyMode");

TProxyMode::TProxyMode(QMenu& settingsMenu, QWidget& window) : QObject(&window)
{
    // Set here as defaults and called only from StartBrowser, so a replacement assigned after
    // construction takes full effect. startDetached lets the browser live on when this program
    // ends.
    FindBrowser = FindChromiumBrowser;
    StartProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };

    settingsMenu.addSeparator();
    Enabled_ = new QAction(QStringLiteral("HTTP &proxy mode"), &window);
    Enabled_->setObjectName(QStringLiteral("mnuProxyMode"));
    Enabled_->setCheckable(true);
    AllowRemote_ = new QAction(QStringLiteral("&Allow other machines to use the proxy"), &window);
    AllowRemote_->setObjectName(QStringLiteral("mnuProxyAllowRemote"));
    AllowRemote_->setCheckable(true);
    // A note right under the option, where the choice is made.
    RemoteNote_ = new QAction(QStringLiteral("Risky: an open proxy is found and abused within hours"), &window);
    RemoteNote_->setObjectName(QStringLiteral("mnuProxyRemoteNote"));
    // Never enabled again, so the item is a line of text in the menu that cannot be chosen;
    // SetLocked leaves it out as well.
    RemoteNote_->setEnabled(false);
    // Off by default: a browser keeps public pages from local services, and so does the proxy.
    AllowPrivate_ = new QAction(QStringLiteral("Allow public pages to reach local ser&vices"), &window);
    AllowPrivate_->setObjectName(QStringLiteral("mnuProxyAllowPrivateTargets"));
    AllowPrivate_->setCheckable(true);
    settingsMenu.addAction(Enabled_);
    settingsMenu.addAction(AllowRemote_);
    settingsMenu.addAction(RemoteNote_);
    settingsMenu.addAction(AllowPrivate_);
    // toggled comes from a click and from setChecked alike, so Restore passes through here too.
    // The isEnabled test matters when code switches the mode while SetLocked holds it: setChecked
    // works on a disabled action, and without the test the options would become usable during the
    // lock. The options are up to date before Toggled goes out.
    connect(Enabled_, &QAction::toggled, this, [this] {
        const bool usable = Enabled_->isEnabled() && Enabled_->isChecked();
        AllowRemote_->setEnabled(usable);
        AllowPrivate_->setEnabled(usable);
        Q_EMIT Toggled();
    });
    // Needed because the mode starts unchecked: toggled comes only on a change, so restoring "off"
    // would never run the lambda that greys these two.
    AllowRemote_->setEnabled(false);
    AllowPrivate_->setEnabled(false);
}

bool TProxyMode::Enabled() const
{
    return Enabled_->isChecked();
}

// The option's mark outlives the mode being switched off, so the mode has to be asked as well:
// option ticked and mode off gives false here, while Save still stores the tick.
bool TProxyMode::AllowRemote() const
{
    return Enabled_->isChecked() && AllowRemote_->isChecked();
}

bool TProxyMode::AllowPrivateTargets() const
{
    return Enabled_->isChecked() && AllowPrivate_->isChecked();
}

// Unlocking does not simply enable everything: the options come back only when the mode is
// checked, the same condition as in the toggled lambda. The check marks themselves stay untouched.
void TProxyMode::SetLocked(bool locked)
{
    Enabled_->setEnabled(!locked);
    AllowRemote_->setEnabled(!locked && Enabled_->isChecked());
    AllowPrivate_->setEnabled(!locked && Enabled_->isChecked());
}

// The mode is set last on purpose. Its setChecked may emit Toggled, and a receiver that then asks
// AllowRemote or AllowPrivateTargets must find the restored values, not the former ones. Missing
// keys count as off.
void TProxyMode::Restore(QSettings& store)
{
    store.beginGroup(SettingsGroup);
    AllowRemote_->setChecked(store.value(AllowRemoteKey, false).toBool());
    AllowPrivate_->setChecked(store.value(AllowPrivateTargetsKey, false).toBool());
    Enabled_->setChecked(store.value(EnabledKey, false).toBool());
    store.endGroup();
}

// Stores the raw check marks, not what AllowRemote and AllowPrivateTargets report; otherwise
// saving with the mode off would lose the options chosen for it.
void TProxyMode::Save(QSettings& store) const
{
    store.beginGroup(SettingsGroup);
    store.setValue(EnabledKey, Enabled_->isChecked());
    store.setValue(AllowRemoteKey, AllowRemote_->isChecked());
    // Written only once chosen, so that a store from before it stays as it was.
    if (AllowPrivate_->isChecked() || store.contains(AllowPrivateTargetsKey))
        store.setValue(AllowPrivateTargetsKey, AllowPrivate_->isChecked());
    store.endGroup();
}

QStringList TProxyMode::BrowserArguments(int port, const QString& profileDir)
{
    return {QStringLiteral("--proxy-server=http://127.0.0.1:%1").arg(port),
            QStringLiteral("--proxy-bypass-list=<-loopback>"), QStringLiteral("--user-data-dir=") + profileDir,
            QStringLiteral("--no-first-run")};
}

// The result is false when no browser is found, and otherwise whatever StartProgram reports, so a
// browser that was found but could not be started gives false too.
bool TProxyMode::StartBrowser(int port)
{
    const QString browser = FindBrowser();
    if (browser.isEmpty())
        return false;
    const QString profile =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/proxy-browser");
    // mkpath also creates missing parent directories and accepts a directory that is already
    // there, so later starts reuse the same profile.
    QDir().mkpath(profile);
    return StartProgram(browser, BrowserArguments(port, profile));
}

// Adds captions and hints under the object names set in the constructor, and the message under an
// id of its own. An & marks the shortcut letter, which may differ between the languages but should
// not clash within the menu.
void AddProxyModeTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("mnuProxyMode"), EnglishGerman("HTTP &proxy mode", "HTTP-&Proxy-Modus")},
                  {QStringLiteral("mnuProxyAllowRemote"),
                   EnglishGerman("&Allow other machines to use the proxy", "&Anderen Rechnern den Proxy erlauben")},
                  {QStringLiteral("mnuProxyRemoteNote"),
                   EnglishGerman("Risky: an open proxy is found and abused within hours",
                                 "Riskant: ein offener Proxy wird binnen Stunden gefunden und missbraucht")},
                  {QStringLiteral("mnuProxyAllowPrivateTargets"),
                   EnglishGerman("Allow public pages to reach local ser&vices",
                                 "Öffentlichen Seiten lokale Dienste erlau&ben")},
              });
    table.Add(
        TTextSection::Hints,
        {
            {QStringLiteral("mnuProxyMode"),
             EnglishGerman("Tardigo as the HTTP proxy of a browser: every site, HTTPS included, over the slow line",
                           "Tardigo als HTTP-Proxy eines Browsers: jede Seite, auch HTTPS, über die langsame Leitung")},
            {QStringLiteral("mnuProxyAllowRemote"),
             EnglishGerman("Listen on every address instead of 127.0.0.1 only",
                           "Auf allen Adressen statt nur auf 127.0.0.1 lauschen")},
            {QStringLiteral("mnuProxyAllowPrivateTargets"),
             EnglishGerman("Off: a plain http request from a public page to a loopback or private address gets 403, "
                           "as a browser refuses it without a proxy",
                           "Aus: eine einfache http-Anfrage einer öffentlichen Seite an eine Loopback- oder private "
                           "Adresse erhält 403, wie ein Browser sie ohne Proxy abweist")},
        });
    // %1 and %2 each occur twice. QString::arg replaces every occurrence of a marker, so one
    // address and one port fill both the sentence and the option.
    table.Add(
        TTextSection::Strings,
        {
            // Address and port of the proxy. The option on a line of its own,
            // so that the box's wrapping never breaks it.
            {QStringLiteral("IDS_ProxyNoBrowser"),
             EnglishGerman("No Chromium-based browser was found to start with the proxy.\n\nSet the HTTP and HTTPS "
                           "proxy of your browser to %1 port %2, or start a Chromium-based browser with:\n\n"
                           "--proxy-server=http://%1:%2",
                           "Es wurde kein Chromium-basierter Browser gefunden, der mit dem Proxy gestartet werden "
                           "kann.\n\nStellen Sie den HTTP- und HTTPS-Proxy Ihres Browsers auf %1 Port %2 ein, oder "
                           "starten Sie einen Chromium-basierten Browser mit:\n\n--proxy-server=http://%1:%2")},
        });
}

} // namespace ui
