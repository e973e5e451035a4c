#pragma once

#include <QComboBox>
#include <QTcpSocket>
#include <QTimer>

#include "core/session/sessionrecord.h"
#include "core/update/firmwaredownload.h"
#include "gui/mainwindow.h"
#include "gui/views/balanceview.h"
#include "gui/views/bmsview.h"
#include "gui/views/historyview.h"
#include "gui/views/monitorview.h"
#include "gui/views/systemview.h"
#include "gui/views/updateview.h"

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
    const SystemState& state() const { return w->m_record->state(); }
    GatewayLink* link() const { return w->m_link; }
    QTcpSocket* socket() const { return w->m_link->socket(); }
    // What the link awaits after a transfer; tests shorten the BMU's restart check through it.
    UpdateWatch& updateWatch() const { return w->m_link->updateWatch(); }
    // The firmware download: tests shorten its stall watchdog and look at its requests.
    FirmwareDownload& download() const { return w->m_updateView->download(); }
    int& downloadStallMs() const { return download().stallMs(); }
    QTimer* downloadTimer() const { return download().watchdog(); }
    QNetworkAccessManager* networkManager() const { return download().networkManager(); }
    QStringList missingFiles() const { return download().missingFiles(); }
    qint64 downloadBytes() const { return download().bytesReceived(); }
    // The History tab's step after the fifth data-window read: `block` decoded into the current
    // source's table (benchmarks feed it blocks made like the simulator's).
    void showHistoryBlock(const QByteArray& block)
    {
        const auto* source = w->findChild<QComboBox*>(QStringLiteral("comboBox_ReadHistoryInfo"));
        // As the link reports it: the session record decodes it and the History page shows it.
        emit w->m_link->historyBlock(block, source ? qMax(0, source->currentIndex()) : 0);
    }
    // The pages' views: tests drive a page's steps on the real form.
    SystemView* systemView() const { return w->m_systemView; }
    BmsView* bmsView() const { return w->m_bmsView; }
    HistoryView* historyView() const { return w->m_historyView; }

    // The Monitor tab: tests run auto refresh faster and compare the chart with the recording.
    AutoRefresh* autoRefresh() const { return w->m_monitorView->autoRefresh(); }
    TrendChart* trendChart() const { return w->m_monitorView->trendChart(); }
    const TrendStore& liveTrends() const { return w->m_monitorView->liveTrends(); }
    const Balance::Result& balance() const { return w->m_balanceView->result(); }

private:
    MainWindow* w;
};
