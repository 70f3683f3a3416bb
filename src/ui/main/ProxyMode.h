#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QSettings;
class QWidget;

namespace controls {
class TTranslationTable;
}

namespace ui {

// The main window's proxy mode: its items in the Settings menu, its own
// settings group (the window's own group stays as it is) and the browser
// it starts configured for the proxy.
class TProxyMode : public QObject {
    Q_OBJECT
public:
    // The items go at the end of settingsMenu; window owns them, so that the
    // window's texts reach them by name.
    TProxyMode(QMenu& settingsMenu, QWidget& window);

    bool Enabled() const;
    bool AllowRemote() const;
    // Public pages may reach loopback and private addresses through the proxy.
    bool AllowPrivateTargets() const;
    QAction& EnabledItem() { return *Enabled_; }
    QAction& AllowRemoteItem() { return *AllowRemote_; }
    QAction& AllowPrivateTargetsItem() { return *AllowPrivate_; }
    // While the relay runs its mode cannot change.
    void SetLocked(bool locked);

    void Restore(QSettings& store);
    void Save(QSettings& store) const;

    // Starts a Chromium-based browser that uses the proxy on the local port,
    // with a profile of its own (a browser already running with the user's
    // profile would ignore the proxy setting); false when none was found.
    bool StartBrowser(int port);
    // The arguments that make a Chromium-based browser use the proxy,
    // local addresses included (Chromium leaves those out by default).
    static QStringList BrowserArguments(int port, const QString& profileDir);

    // Replaceable, so that tests neither search nor start a real browser.
    std::function<QString()> FindBrowser;
    std::function<bool(const QString& program, const QStringList& arguments)> StartProgram;

    static const QString SettingsGroup;

Q_SIGNALS:
    // The proxy mode was switched on or off.
    void Toggled();

private:
    QAction* Enabled_ = nullptr;
    QAction* AllowRemote_ = nullptr;
    QAction* RemoteNote_ = nullptr;
    QAction* AllowPrivate_ = nullptr;
};

// The English and German texts of the proxy mode's items and messages.
void AddProxyModeTexts(controls::TTranslationTable& table);

} // namespace ui
