#include <QCoreApplication>

#include "cli/run.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veyra-cli"));
    return runCommandLine(app);
}
