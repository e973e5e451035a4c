// Takes a picture of the real window for the README: connects to the gateway named in
// Data/veyra.ini (the simulator in the demo folder), presses Refresh and saves a PNG.
//
//   veyra-window-shot OUT.png [TAB]      run from a folder whose Data/veyra.ini points at 127.0.0.1

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

#include "app/mainwindow.h"
#include "app/messagebox.h"

namespace {
void waitFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: veyra-window-shot OUT.png [TAB]\n");
        return 2;
    }
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    MainWindow window;
    window.show();
    waitFor(300);

    auto* connectButton = window.findChild<QPushButton*>(QStringLiteral("Btn_ConnectTCP"));
    connectButton->click();
    for (int i = 0; i < 60 && connectButton->text() != QLatin1String("Disconnect"); ++i)
        waitFor(100);
    if (connectButton->text() == QLatin1String("Disconnect")) {
        window.findChild<QPushButton*>(QStringLiteral("Btn_Refresh"))->click();
        waitFor(3500);
    } else {
        std::fprintf(stderr, "not connected; taking the picture anyway\n");
    }
    if (argc > 2)
        window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(QString(argv[2]).toInt());
    waitFor(300);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
