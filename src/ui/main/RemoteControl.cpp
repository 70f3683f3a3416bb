/*
 * Lets the user switch a local control server on or off and choose its port, through a menu item
 * and a dialog. Apply is the one place that starts the server, and Launch and the dialog's OK both
 * go through it. Enabled_ and Port_ are the saved setting, while Serving_ tells whether the server
 * runs now; the two differ between Restore and Launch and again after Shutdown. The expected order
 * is to set the hooks, Restore, Launch at the first show, and Shutdown at the end. The server
 * itself is known only as StartServer and StopServer.
 */
#include "ui/main/RemoteControl.h"

#include "controls/DesignFonts.h"
#include "controls/DialogKeys.h"
#include "controls/TranslationTable.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace ui {
namespace {

using controls::EnglishGerman;

// The key "Enabled" is used by the proxy mode as well; only the separate settings groups keep the
// two values apart.
const QString RemoteEnabledKey = QStringLiteral("Enabled");
const QString RemotePortKey = QStringLiteral("Port");

} // namespace

const QString TRemoteControl::SettingsGroup = QStringLiteral("RemoteControl");

TRemoteControl::TRemoteControl(QMenu& settingsMenu, QWidget& window, controls::TTranslationTable& texts)
    : QObject(&window), Texts_(texts)
{
    StartServer = [](int) { return std::string(); };
    StopServer = [] {};
    ShowError = [](const QString&) {};

    settingsMenu.addSeparator();
    Item_ = new QAction(QStringLiteral("&Remote control..."), &window);
    Item_->setObjectName(QStringLiteral("mnuRemoteControl"));
    settingsMenu.addAction(Item_);
    connect(Item_, &QAction::triggered, this, &TRemoteControl::Open);

    Dialog_ = new QDialog(&window);
    controls::TDialogKeys::Install(*Dialog_);
    Dialog_->setObjectName(QStringLiteral("frmRemoteControl"));
    Dialog_->setWindowTitle(QStringLiteral("Remote control"));
    // The main window's typeface, which a window of its own does not inherit.
    controls::UseDesignFont(*Dialog_, QStringLiteral("Arial"));
    EnabledBox_ = new QCheckBox(QStringLiteral("&Serve the control API on this computer"), Dialog_);
    EnabledBox_->setObjectName(QStringLiteral("cbRemoteControl"));
    PortEdit_ = new QSpinBox(Dialog_);
    PortEdit_->setObjectName(QStringLiteral("edtRemoteControlPort"));
    // The range has to come before the value: a QSpinBox starts with 0 to 99 and would cut 8089
    // down to 99. Restore checks stored ports against the same limits.
    PortEdit_->setRange(1, 65535);
    PortEdit_->setValue(DefaultPort);
    auto* portLabel = new QLabel(QStringLiteral("&Port:"), Dialog_);
    portLabel->setBuddy(PortEdit_);
    portLabel->setObjectName(QStringLiteral("lblRemoteControlPort"));
    HelpLabel_ = new QLabel(Dialog_);
    HelpLabel_->setObjectName(QStringLiteral("lblRemoteControlHelp"));
    HelpLabel_->setWordWrap(true);
    // Lets the user select and copy the address in the help text.
    HelpLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ErrorLabel_ = new QLabel(Dialog_);
    ErrorLabel_->setObjectName(QStringLiteral("lblRemoteControlError"));
    ErrorLabel_->setStyleSheet(QStringLiteral("color: #B00000;"));
    ErrorLabel_->setWordWrap(true);
    ErrorLabel_->hide();

    auto* buttons = new QDialogButtonBox(Dialog_);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnRemoteControlOK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnRemoteControlCancel"));
    // OK goes to DialogAccepted and not straight to QDialog::accept, so that the dialog can stay
    // open when the server does not start. Cancel closes it directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &TRemoteControl::DialogAccepted);
    connect(buttons, &QDialogButtonBox::rejected, Dialog_, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(portLabel, PortEdit_);
    auto* layout = new QVBoxLayout(Dialog_);
    layout->addWidget(EnabledBox_);
    layout->addLayout(form);
    layout->addWidget(HelpLabel_);
    layout->addWidget(ErrorLabel_);
    layout->addWidget(buttons);
    // Wide enough for the help's address on one line in either language.
    Dialog_->setMinimumWidth(420);

    // The help text contains the port and is put together at run time, so it is rebuilt when the
    // port or the language changes.
    connect(PortEdit_, &QSpinBox::valueChanged, this, &TRemoteControl::ShowHelp);
    connect(&Texts_, &controls::TTranslationTable::LanguageChanged, this, &TRemoteControl::ShowHelp);
    ShowHelp();
}

// Shows the port in the edit field, which may not be applied yet, rather than Port_.
void TRemoteControl::ShowHelp()
{
    HelpLabel_->setText(Texts_.LookupText(QStringLiteral("IDS_RemoteControlHelp")).arg(PortEdit_->value()));
}

// Compares the request with Serving_, not with Enabled_: at Launch the setting is already on while
// nothing runs yet, and the server must still be started. Serving on 8089, a request for 8089
// changes nothing, and one for 9000 stops the server and starts it anew. If that start fails, the
// old server is not brought back; the setting is then off with port 9000.
QString TRemoteControl::Apply(bool enabled, int port)
{
    // A decision made before the first show counts as the launch, so that Launch does not act a
    // second time.
    Launched_ = true;
    // Nothing to start or stop: either the server already runs on this port, or it is off and
    // stays off. In the second case a new port is still kept for later.
    if (enabled == Serving_ && (!enabled || port == Port_)) {
        Enabled_ = enabled;
        Port_ = port;
        return {};
    }
    if (Serving_) {
        StopServer();
        Serving_ = false;
    }
    // Off until the start has succeeded, so that both early returns below leave the setting off.
    Enabled_ = false;
    Port_ = port;
    if (!enabled)
        return {};
    const std::string error = StartServer(port);
    // The reason is filled in last: arg does not look again at text it has just inserted, so a
    // percent sign in the reason cannot be taken for a marker.
    if (!error.empty())
        return Texts_.LookupText(QStringLiteral("IDS_RemoteControlFailed"))
            .arg(port)
            .arg(QString::fromStdString(error));
    Serving_ = true;
    Enabled_ = true;
    return {};
}

// Refills the fields from the setting, which drops edits left from a cancelled run. ShowHelp is
// called explicitly because setValue emits nothing when the port is unchanged. exec returns once
// the dialog is closed.
void TRemoteControl::Open()
{
    EnabledBox_->setChecked(Enabled_);
    PortEdit_->setValue(Port_);
    ErrorLabel_->hide();
    ShowHelp();
    Dialog_->exec();
}

// Apply has already changed the setting when it reports an error, so a Cancel after a failed OK
// closes the dialog but does not restore the earlier state.
void TRemoteControl::DialogAccepted()
{
    const QString error = Apply(EnabledBox_->isChecked(), PortEdit_->value());
    if (error.isEmpty()) {
        ErrorLabel_->hide();
        Dialog_->accept();
        return;
    }
    // Left open, off, with the reason: another port may do.
    EnabledBox_->setChecked(false);
    ErrorLabel_->setText(error);
    ErrorLabel_->show();
    PortEdit_->setFocus();
}

// Launched_ is set even when the setting is off, so a later show of the window does not start
// anything. On failure Apply has already turned Enabled_ off, and a following Save stores it so.
void TRemoteControl::Launch()
{
    if (Launched_)
        return;
    Launched_ = true;
    if (!Enabled_)
        return;
    if (const QString error = Apply(true, Port_); !error.isEmpty())
        ShowError(error);
}

// Leaves Enabled_ alone, unlike Apply(false, port), so a Save after this still stores "on" and the
// next start serves again. A second call does nothing.
void TRemoteControl::Shutdown()
{
    if (!Serving_)
        return;
    StopServer();
    Serving_ = false;
}

// Only reads the setting; the server starts in Launch, so this must come first. A port that is no
// number or lies outside 1 to 65535, such as 0 or 70000, becomes DefaultPort.
void TRemoteControl::Restore(QSettings& store)
{
    store.beginGroup(SettingsGroup);
    Enabled_ = store.value(RemoteEnabledKey, false).toBool();
    bool ok = false;
    const int port = store.value(RemotePortKey, DefaultPort).toInt(&ok);
    Port_ = ok && port >= 1 && port <= 65535 ? port : DefaultPort;
    store.endGroup();
}

void TRemoteControl::Save(QSettings& store) const
{
    store.beginGroup(SettingsGroup);
    store.setValue(RemoteEnabledKey, Enabled_);
    store.setValue(RemotePortKey, Port_);
    store.endGroup();
}

// Captions and hints are filed under the object names set in the constructor. The help and error
// labels have no caption here because their texts are built from the strings with a port in them.
void AddRemoteControlTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("mnuRemoteControl"), EnglishGerman("&Remote control...", "&Fernsteuerung...")},
                  {QStringLiteral("frmRemoteControl"), EnglishGerman("Remote control", "Fernsteuerung")},
                  {QStringLiteral("cbRemoteControl"), EnglishGerman("&Serve the control API on this computer",
                                                                    "Die &Steuerschnittstelle auf diesem Computer "
                                                                    "anbieten")},
                  {QStringLiteral("lblRemoteControlPort"), EnglishGerman("&Port:", "&Port:")},
                  {QStringLiteral("btnRemoteControlOK"), EnglishGerman("OK", "OK")},
                  {QStringLiteral("btnRemoteControlCancel"), EnglishGerman("&Cancel", "&Abbrechen")},
              });
    table.Add(TTextSection::Hints,
              {
                  {QStringLiteral("mnuRemoteControl"),
                   EnglishGerman("Let scripts and tests on this computer change the line over HTTP",
                                 "Skripte und Tests auf diesem Computer die Leitung über HTTP ändern lassen")},
              });
    table.Add(TTextSection::Strings,
              {
                  // The port.
                  {QStringLiteral("IDS_RemoteControlHelp"),
                   EnglishGerman("The line is at http://127.0.0.1:%1/line. Only programs on this computer can "
                                 "reach it.",
                                 "Die Leitung ist unter http://127.0.0.1:%1/line erreichbar, nur für Programme auf "
                                 "diesem Computer.")},
                  // The port and the reason.
                  {QStringLiteral("IDS_RemoteControlFailed"),
                   EnglishGerman("The control API cannot be served on port %1: %2",
                                 "Die Steuerschnittstelle kann auf Port %1 nicht angeboten werden: %2")},
              });
}

} // namespace ui
