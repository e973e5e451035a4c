#pragma once

#include <QComboBox>
#include <QTcpSocket>
#include <QTimer>

#include "gui/mainwindow.h"
#include "gui/views/history.h"
#include "gui/views/monitorview.h"

// Read access to the link state of a window under test.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow* window) : w(window) {}

    int requestState() const { return int(w->m_link->requestState()); }
    int readCount() const { return w->m_link->readCount(); }
    int busyMode() const { return int(w->m_link->busyMode()); }
    int cellPass() const { return w->m_link->cellPass(); }
    QByteArray infoBytes() const { return w->m_link->pendingBytes(); }
    QByteArray rxFrame() const { return w->m_link->lastReply(); }
    LinkTimer* replyTimer() const { return w->m_link->replyTimer(); }
    LinkTimer* guardTimer() const { return w->m_link->guardTimer(); }
    const SystemState& state() const { return w->m_state; }
    GatewayLink* link() const { return w->m_link; }
    QTcpSocket* socket() const { return w->m_link->socket(); }
    // What the link awaits after a transfer; tests shorten the BMU's restart check through it.
    UpdateWatch& updateWatch() const { return w->m_link->updateWatch(); }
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
        const auto* source = w->findChild<QComboBox*>(QStringLiteral("comboBox_ReadHistoryInfo"));
        w->decodeHistoryBlock(block, source ? qMax(0, source->currentIndex()) : 0);
    }

    // The Monitor tab: tests run auto refresh faster and compare the chart with the recording.
    AutoRefresh* autoRefresh() const { return w->m_monitorView->autoRefresh(); }
    TrendChart* trendChart() const { return w->m_monitorView->trendChart(); }
    const TrendStore& liveTrends() const { return w->m_monitorView->liveTrends(); }
    const Balance::Result& balance() const { return w->m_balance; }

private:
    MainWindow* w;
};
