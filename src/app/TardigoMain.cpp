// Tardigo: the slow-line relay with its main window.
#include "ui/Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tardigo"));
    QApplication::setOrganizationName(QStringLiteral("Quillora"));
    ui::TformMain window;
    return window.RunUntilClosed();
}
