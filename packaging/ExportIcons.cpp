// Writes Tardigo's drawn icon as the PNG files of the desktop's icon theme:
// ExportIcons FOLDER NAME SIZE... gives FOLDER/SIZExSIZE/apps/NAME.png.
#include "controls/ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: ExportIcons FOLDER NAME SIZE...\n", stderr);
        return 2;
    }
    // The build has no display; drawing needs none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (size < 1 || !QDir().mkpath(dir) || !controls::ProgramIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "ExportIcons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
