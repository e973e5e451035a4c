// The yardstick of bench_startup_veyra: an empty QMainWindow, built and linked the same way and
// reporting the same line at the same moment.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "bench/startupreport.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    QTimer::singleShot(0, &app, [] { reportShown(); });
    return app.exec();
}
