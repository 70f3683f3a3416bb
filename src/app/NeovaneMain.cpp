// Neovane: installs an update that Tardigo downloaded and unpacked, then
// starts Tardigo again. Everything it needs is in "neovane.xml" beside it.
#include "controls/ProgramIcon.h"
#include "installer/InstallLock.h"
#include "installer/InstallerFlow.h"
#include "installer/Recovery.h"
#include "installer/frmNeovane.h"
#include "platform/Processes.h"
#include "platform/Version.h"

#include <QApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // Answered before anything else, so that a new installer can show that it
    // starts before it takes the place of the old one.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "Neovane " << platform::ProgramVersion() << '\n';
        return 0;
    }
    const std::filesystem::path folder = platform::ExecutableFolder();
    // Held for the whole run: a second installer started on the same job
    // finds it taken and leaves without a word, since the first one does it.
    const installer::TInstallLock lock(folder);
    if (lock.State() == installer::TInstallLock::TState::lsBusy)
        return 0;
    // A job cut short by a crash is undone first; its hand-off file stays, so
    // the job then runs again from the start. One that cannot be undone is
    // reported by the job itself.
    if (lock.Held())
        installer::RecoverHeld(folder, installer::TAfterRollback::arKeepJob);
    // Started by hand, or after the job is done: nothing to do, nothing shown.
    if (!installer::HasHandOffFile(folder))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Neovane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Online Update"));
    QApplication::setWindowIcon(controls::ProgramIcon());
    installer::TfrmNeovane window(folder);
    window.show();
    return QApplication::exec();
}
