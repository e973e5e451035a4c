// The Monitor tab of the main window: its view, and what the window gives it (each completed Refresh,
// when the link is free for an automatic one, the serial for a recording's name).

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDateTime>

#include "gui/views/monitortexts.h"
#include "gui/views/monitorview.h"

void MainWindow::setupMonitorTab()
{
    m_monitorView = new MonitorView(m_link);
    m_monitorView->setIdleCheck([this] { return idleForAutoRefresh(); });
    m_monitorView->setSerialSource([this] { return m_state.serial(); });
    // After the designed pages, so that their indices keep their meaning.
    ui->tabWidget->addTab(m_monitorView, MonitorTexts::TabCaption);
    setupServiceReport(m_monitorView->reportButton());
    connect(m_link, &GatewayLink::mainInformation, this, &MainWindow::takeRefreshSample);
}

bool MainWindow::idleForAutoRefresh() const
{
    // A download holds the link's reservation: isIdle() says no while it runs.
    return m_link->isIdle() && ui->Btn_Refresh->isEnabled();
}

void MainWindow::takeRefreshSample()
{
    if (!m_state.valid)
        return;
    QDateTime now = QDateTime::currentDateTime();
    now = now.toOffsetFromUtc(now.offsetFromUtc());
    m_monitorView->addSample(sampleFromState(m_state, now, m_lastCells));
}
