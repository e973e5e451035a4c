#include <QApplication>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "platform/datafolder.h"

int main(int argc, char* argv[])
{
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
