// Takes a picture of the real window for the README: connects to the gateway named in
// Data/veyra.ini (the simulator in the demo folder), presses Refresh and saves a PNG.
//
//   veyra-window-shot OUT.png [TAB [balance|monitor]]
//   veyra-window-shot --pages DIR
//
// Run from a folder whose Data/veyra.ini points at 127.0.0.1. "balance" reads the first BMS and shows
// the Diagnosis tab's Balance page; "monitor" refreshes a hundred times with the link's timers ten times
// faster (reading the BMS now and then) and shows the Monitor tab's trends. "--pages" reads the first
// BMS after the Refresh and saves every page of every tab as DIR/page-<tab>[-<page>].png: pictures of
// the whole window to compare before and after a change that should not change what the user sees.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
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
    const bool pages = QString::fromLocal8Bit(argv[1]) == QLatin1String("--pages");
    const QString mode = pages      ? QStringLiteral("pages")
                         : argc > 3 ? QString::fromLocal8Bit(argv[3])
                                    : QString();
    GatewayLink* link = window.link();
    auto readBms = [&] {
        bool finished = false;
        const auto c = QObject::connect(link, &GatewayLink::bmsReadFinished, [&] { finished = true; });
        window.findChild<QPushButton*>(QStringLiteral("Btn_BMSInfo_Read"))->click();
        for (int i = 0; i < 300 && !finished; ++i)
            waitFor(100);
        QObject::disconnect(c);
    };
    if (pages) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: veyra-window-shot --pages DIR\n");
            return 2;
        }
        readBms();
        const QDir dir(QString::fromLocal8Bit(argv[2]));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        bool saved = true;
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            waitFor(100);
            const QString name = QStringLiteral("page-%1").arg(t);
            saved = window.grab().save(dir.filePath(name + QStringLiteral(".png"))) && saved;
            // The tab widgets inside this tab: each of their pages.
            for (QTabWidget* inner : tabs->widget(t)->findChildren<QTabWidget*>()) {
                const int shown = inner->currentIndex();
                for (int p = 0; p < inner->count(); ++p) {
                    inner->setCurrentIndex(p);
                    waitFor(100);
                    saved = window.grab().save(dir.filePath(
                                QStringLiteral("%1-%2-%3.png").arg(name, inner->objectName()).arg(p))) &&
                            saved;
                }
                inner->setCurrentIndex(shown);
            }
        }
        return saved ? 0 : 1;
    }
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
