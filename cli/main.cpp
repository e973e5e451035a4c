#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>
#include <memory>

#include "cli/run.h"

int main(int argc, char* argv[])
{
    // The service report is laid out and drawn (fonts, pictures): that needs a GUI application, on the
    // offscreen platform unless one is chosen, since nothing is shown. Every other command runs without.
    bool drawing = false;
    for (int i = 1; i < argc; ++i)
        drawing = drawing || std::strcmp(argv[i], "report") == 0;
    if (drawing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(drawing ? new QGuiApplication(argc, argv)
                                                  : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("veyra-cli"));
    return runCommandLine(*app);
}
