// Tardigo: the slow-line relay with its main window.
#include "installer/Recovery.h"
#include "platform/Processes.h"
#include "platform/TempFolder.h"
#include "platform/Version.h"
#include "ui/main/Main.h"
#include "ui/main/MainTexts.h"
#include "update/StaleJobs.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

int main(int argc, char** argv)
{
    // Answered before Qt starts, so that it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "Tardigo " << platform::ProgramVersion() << '\n';
        return 0;
    }
    // An installer that died in the middle of an update left its journal: the
    // installation is made wholly old (or wholly new) before anything runs.
    const std::filesystem::path folder = platform::ExecutableFolder();
    installer::TRecovery recovered = installer::RecoverInstallation(folder, installer::TAfterRollback::arDropJob);
    // The installer starts the program as its last step and ends right after:
    // a job it left for the next start is this start's once it has gone.
    for (int tries = 0;
         tries < 50 && recovered == installer::TRecovery::rcBusy && installer::IsInterrupted(recovered, folder);
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recovered = installer::RecoverInstallation(folder, installer::TAfterRollback::arDropJob);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tardigo"));
    QApplication::setOrganizationName(QStringLiteral("Quillora"));
    if (installer::IsInterrupted(recovered, folder)) {
        const QSettings store(QStringLiteral("Quillora"), QStringLiteral("Tardigo"));
        const bool german = store.value(QStringLiteral("Settings/btnGerman/Down")).toBool();
        const QString journal = QString::fromStdString(installer::TInstallJournal::PathIn(folder).string());
        std::cerr << "Tardigo: " << ui::InterruptedUpdateText(false, journal).toStdString() << '\n';
        QMessageBox::critical(nullptr, QStringLiteral("Tardigo"), ui::InterruptedUpdateText(german, journal));
        return 1;
    }
    try {
        update::RemoveStaleJobs(folder, platform::TempFolder());
    } catch (const std::exception&) {
        // Without a temporary folder there is nothing to remove; the wizard says why.
    }
    // Wayland matches the window to its desktop entry by this name (X11 by the
    // class, "Tardigo").
    QApplication::setDesktopFileName(QStringLiteral("example.quillora.Tardigo"));
    ui::TformMain window;
    return window.RunUntilClosed();
}
