#include <QApplication>

#include "app/commandline.h"
#include "app/mainwindow.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    // --help and --version are answered before QApplication exists: they need no display.
    const AppCommandLine commandLine = AppCommandLine::parse(argc, argv);
    if (commandLine.action != AppCommandLine::Action::Run) {
        const bool failed = commandLine.action == AppCommandLine::Action::Fail;
        std::fputs(commandLine.text.toLocal8Bit().constData(), failed ? stderr : stdout);
        return failed ? 2 : 0;
    }

    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
