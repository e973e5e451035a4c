#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <memory>

#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char* argv[])
{
    // The service report is laid out and drawn (fonts, pictures): that needs a GUI application. Only the
    // command in its place selects it (report, fleet report), never a value such as "--out report".
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool drawing = drawsPages(parseCommandLine(args));
    // Always the offscreen platform for it, whatever QT_QPA_PLATFORM names: nothing is shown, and a
    // platform that wants a display (xcb, wayland) would abort the run where there is none.
    if (drawing)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(drawing ? new QGuiApplication(argc, argv)
                                                  : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("veyra-cli"));
    return runCommandLine(*app);
}
