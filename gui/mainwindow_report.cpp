// The service report of the main window: what was read since the program started, written into one PDF.

#include "gui/mainwindow.h"

#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QStandardPaths>

#include "gui/support/messagebox.h"
#include "core/history/tablecolumns.h"
#include "core/linklog/linklog.h"
#include "gui/views/monitorview.h"
#include "gui/views/monitortexts.h"
#include "gui/support/desktop.h"
#include "gui/support/filedialog.h"
#include "core/status/statustexts.h"

// Gathers the report's data as it arrives: the two lambdas keep a copy of what the link delivers,
// and saveServiceReport() later writes from these copies without asking the device again.
// setupMonitorTab() calls this once the monitor view, which owns the button, exists.
void MainWindow::setupServiceReport(QPushButton* saveButton)
{
    connect(saveButton, &QPushButton::clicked, this, &MainWindow::saveServiceReport);
    // Every BMS read whole goes into the report, the last read of each.
    connect(m_link, &GatewayLink::bmsBlock, this, [this](const QByteArray& block, int module, int round) {
        DeviceOutput::BmsReading& reading = m_bmsReadings[module];
        reading.index = module;
        if (round == 0) {
            reading.block = block;
            // A new first round drops the second round of the previous read, so a reading never
            // pairs halves of two reads; if the second round then fails, upperBlock stays empty.
            reading.upperBlock.clear();
        } else {
            reading.upperBlock = block;
        }
    });
    connect(m_link, &GatewayLink::historyBlock, this, [this](const QByteArray& block, int source) {
        const QByteArray records = block.left(HistoryRecord::BlockSize);
        // One read brings several blocks, so rows are appended; on_Btn_HistoryInfo_clicked()
        // empties the source's list before each read. Source 0 is the BMU, whose decoding depends
        // on the voltage family known when the block arrives.
        m_eventsRead[source] +=
            source == 0 ? decodeBmuBlock(records, m_state.isHighVoltage()) : decodeBmsBlock(records);
    });
}

ServiceReport::Input MainWindow::serviceReportInput() const
{
    ServiceReport::Input input;
    input.created = QDateTime::currentDateTime();
    input.version = ServiceReport::programVersion();
    // Without a connection the gateway stays unset, while readings taken earlier still go into the
    // report.
    if (m_link->isConnected())
        input.gateway = QStringLiteral("%1:%2").arg(m_settings.gatewayHost).arg(m_settings.gatewayPort);
    input.stateRead = m_state.valid;
    input.state = m_state;
    input.configurationRead = m_configurationRead;
    input.thresholds = {m_settings.balanceNoticeMv, m_settings.balanceWarningMv};
    for (const DeviceOutput::BmsReading& reading : m_bmsReadings)
        input.modules << reading;
    for (auto it = m_eventsRead.cbegin(); it != m_eventsRead.cend(); ++it) {
        // Starting a history read creates the source's entry before any block arrives, so a read
        // that brought nothing leaves an empty list here.
        if (it.value().isEmpty())
            continue;
        ServiceReport::EventSource source{it.key() == 0 ? StatusTexts::HistorySourceBmu
                                                        : StatusTexts::BmsEntry.arg(it.key()),
                                          TableColumns::History,
                                          {}};
        for (const HistoryRow& row : it.value())
            source.rows << row.fields();
        input.events << source;
    }
    input.counters = m_monitorView->linkLog().counters();
    input.linkEntries = m_monitorView->linkLog().last(ServiceReport::LinkEntries);
    return input;
}

void MainWindow::saveServiceReport()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString proposed = QDir(desktop).filePath(
        ServiceReport::defaultFileName(m_state.serial(), QDateTime::currentDateTime()));
    const QString path =
        FileDialog::getSaveFileName(this, MonitorTexts::ReportCaption, proposed, MonitorTexts::PdfFilter);
    if (path.isEmpty())
        return;
    QString error;
    // The input is gathered only now, after the file dialog has closed, so it reflects the state
    // at saving rather than at the click.
    if (!ServiceReport::writePdf(serviceReportInput(), path, &error)) {
        MessageBox::warning(this, MonitorTexts::ReportCaption, MonitorTexts::ReportFailed.arg(error));
        return;
    }
    Desktop::openFile(path);
}
