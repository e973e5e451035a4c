// app/main.cpp as it is, plus one line on standard output at the first pass of the event loop after
// show(): "shown <peak RSS in KiB>". bench_window startup times it from exec and quits it there.

#include <QApplication>
#include <QTimer>

#include "bench/startupreport.h"
#include "gui/mainwindow.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    QTimer::singleShot(0, &app, [] { reportShown(); });
    return app.exec();
}
