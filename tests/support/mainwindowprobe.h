#pragma once

#include <QBuffer>
#include <QTcpSocket>
#include <QTimer>

#include "app/mainwindow.h"
#include "history/history.h"

// Read access to the link state of a window under test.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow* window) : w(window) {}

    int requestState() const { return w->requestState; }
    int readCount() const { return w->readCount; }
    int busyMode() const { return w->busyMode; }
    int cellPass() const { return w->cellPass; }
    QByteArray infoBytes() const { return w->infoBytes; }
    QByteArray rxFrame() const { return w->rxFrame; }
    QTimer* replyTimer() const { return w->replyTimer; }
    QTimer* guardTimer() const { return w->guardTimer; }
    QTcpSocket* socket() const { return w->socket; }
    // What the window awaits after a transfer; tests shorten the BMU's restart check through it.
    UpdateWatch& updateWatch() const { return w->updateWatch; }
    // The firmware download: tests shorten its stall watchdog and look at its requests.
    int& downloadStallMs() const { return w->downloadStallMs; }
    QTimer* downloadTimer() const { return w->downloadTimer; }
    QNetworkAccessManager* networkManager() const { return w->networkManager; }
    QStringList missingFiles() const { return w->missingFiles; }
    qint64 downloadBytes() const { return w->bytesReceived; }
    // The History tab's step after the fifth data-window read: `block` decoded into the current
    // source's table (benchmarks feed it blocks made like the simulator's).
    void showHistoryBlock(const QByteArray& block)
    {
        w->history->clearDecodedRows(); // as each data-window read does
        w->infoBytes = block;
        w->decodeHistoryBlock();
    }

private:
    MainWindow* w;
};
