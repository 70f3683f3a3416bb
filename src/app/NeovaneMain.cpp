// Neovane: installs an update that Tardigo downloaded and unpacked, then
// starts Tardigo again. Everything it needs is in "neovane.xml" beside it.
#include "controls/ProgramIcon.h"
#include "installer/InstallerFlow.h"
#include "installer/frmNeovane.h"
#include "platform/Processes.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = platform::ExecutableFolder();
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
