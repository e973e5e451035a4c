// Takes a picture of the real window for the README: connects to the gateway named in
// Data/veyra.ini (the simulator in the demo folder), presses Refresh and saves a PNG.
//
//   veyra-window-shot OUT.png [TAB [balance|monitor]]
//
// Run from a folder whose Data/veyra.ini points at 127.0.0.1. "balance" reads the first BMS and shows
// the Diagnosis tab's Balance page; "monitor" refreshes a hundred times with the link's timers ten times
// faster (reading the BMS now and then) and shows the Monitor tab's trends.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"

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
    const QString mode = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    GatewayLink* link = window.link();
    auto readBms = [&] {
        bool finished = false;
        const auto c = QObject::connect(link, &GatewayLink::bmsReadFinished, [&] { finished = true; });
        window.findChild<QPushButton*>(QStringLiteral("Btn_BMSInfo_Read"))->click();
        for (int i = 0; i < 300 && !finished; ++i)
            waitFor(100);
        QObject::disconnect(c);
    };
    if (mode == QLatin1String("balance")) {
        readBms();
        window.findChild<QTabWidget*>(QStringLiteral("tabWidget_2"))->setCurrentIndex(3);
    } else if (mode == QLatin1String("monitor")) {
        link->setTimeDivisor(10);
        for (int n = 0; n < 100; ++n) {
            if (n % 40 == 0)
                readBms();
            bool done = false;
            const auto c = QObject::connect(link, &GatewayLink::mainInformation, [&] { done = true; });
            for (int i = 0; i < 100 && !link->isIdle(); ++i)
                waitFor(20);
            link->refresh();
            for (int i = 0; i < 200 && !done; ++i)
                waitFor(20);
            QObject::disconnect(c);
            waitFor(300);
        }
    }
    if (argc > 2)
        window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(QString(argv[2]).toInt());
    waitFor(300);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
