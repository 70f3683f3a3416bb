#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QMenu;
class QSettings;
class QSpinBox;
class QWidget;

namespace controls {
class TTranslationTable;
}

namespace ui {

// The main window's switch for the control API: its item in the Settings
// menu, its dialog and its own settings group. The server is reached only
// through the hooks, so the window neither knows nor builds it.
class TRemoteControl : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPort = 8089;

    // The item goes at the end of settingsMenu; window owns it and the
    // dialog, so that the window's texts (texts) reach them by name.
    TRemoteControl(QMenu& settingsMenu, QWidget& window, controls::TTranslationTable& texts);

    bool Enabled() const { return Enabled_; }
    int Port() const { return Port_; }
    QAction& Item() { return *Item_; }
    QDialog& Dialog() { return *Dialog_; }

    // Starts, stops or moves the server as asked. An error text naming the
    // port when it did not start; the setting is then off.
    QString Apply(bool enabled, int port);
    // Runs the dialog; its OK applies what it holds, or shows why it cannot.
    void Open();
    // Starts the server when the setting is on, once: at the window's first
    // show, when whoever serves the API has set the hooks. A failure is shown
    // and turns the setting off.
    void Launch();
    // Stops a running server and keeps the setting: the program is ending.
    void Shutdown();

    void Restore(QSettings& store);
    void Save(QSettings& store) const;

    // An error text, empty when the server runs on port.
    std::function<std::string(int port)> StartServer;
    std::function<void()> StopServer;
    // Where a failure at the first show goes (no dialog is open then).
    std::function<void(const QString& text)> ShowError;

    static const QString SettingsGroup;

private:
    void DialogAccepted();
    void ShowHelp();

    controls::TTranslationTable& Texts_;
    QAction* Item_ = nullptr;
    QDialog* Dialog_ = nullptr;
    QCheckBox* EnabledBox_ = nullptr;
    QSpinBox* PortEdit_ = nullptr;
    QLabel* HelpLabel_ = nullptr;
    QLabel* ErrorLabel_ = nullptr;
    bool Enabled_ = false;
    int Port_ = DefaultPort;
    bool Serving_ = false;
    bool Launched_ = false;
};

// The English and German texts of the item, the dialog and its messages.
void AddRemoteControlTexts(controls::TTranslationTable& table);

} // namespace ui
