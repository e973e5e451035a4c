#include <QApplication>

#include "core/platform/commandline.h"
#include "core/platform/datafolder.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"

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
    // The data folder of the whole run, before anything reads settings. One that cannot be created
    // is named in a box and the window still opens: the gateway can be read without it, and whatever
    // would be written there fails with its own error instead of landing somewhere else.
    const DataFolder::Choice dataFolder =
        DataFolder::resolve(DataFolder::fromArguments(QApplication::arguments().mid(1)));
    DataFolder::setCurrent(dataFolder);
    MainWindow window;
    window.show();
    if (!dataFolder.ok())
        MessageBox::warning(&window, QStringLiteral("Veyra"), dataFolder.error);
    return app.exec();
}
