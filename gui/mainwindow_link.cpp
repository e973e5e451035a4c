// What the main window shows of the gateway link (core/link/gatewaylink.h): the Connect button, the busy
// look of the buttons, the link's answers in the views, and the refresh and read buttons that hand
// over to it.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include "gui/support/eventlines.h"
#include "gui/support/messagebox.h"
#include "gui/support/windowtexts.h"
#include "gui/views/bms_info.h"
#include "core/status/bmstexts.h"
#include "core/status/statustexts.h"
#include "core/status/systeminfo.h"
#include "core/update/updatetexts.h"

void MainWindow::connectLinkSignals()
{
    GatewayLink* link = m_link;
    link->setReservationCheck([this] { return downloadReply != nullptr; });
    connect(link, &GatewayLink::connectAttemptFinished, this, &MainWindow::showConnectAttempt);
    connect(link, &GatewayLink::connectionChanged, this, [this](bool connected) {
        ui->Btn_ConnectTCP->setText(tr(connected ? LinkTexts::Disconnect : LinkTexts::Connect));
    });
    connect(link, &GatewayLink::connectionGaveUp, this, &MainWindow::showConnectionGaveUp);
    connect(link, &GatewayLink::busyChanged, this, &MainWindow::setBusy);
    connect(link, &GatewayLink::noAnswer, this, &MainWindow::showNoAnswer);

    connect(link, &GatewayLink::refreshStarted, ui->textEdit_BMU_Event, &QTextEdit::clear);
    connect(link, &GatewayLink::mainInformation, this, &MainWindow::showMainInformation);
    connect(link, &GatewayLink::mainInformationIncomplete, this, [this](quint8 exceptionCode) {
        appendRedLine(ui->textEdit_BMU_Event, StatusTexts::mainInfoFailure(exceptionCode));
    });
    connect(link, &GatewayLink::configurationReply, this, &MainWindow::decodeConfiguration);
    connect(link, &GatewayLink::configurationWritten, this, &MainWindow::handleConfigWriteAck);
    connect(link, &GatewayLink::configurationRefused, this, &MainWindow::handleConfigWriteRefusal);
    connect(link, &GatewayLink::configurationUnanswered, this,
            [this] { appendRedLine(ui->textEdit_BMU_Event, UpdateTexts::NoResponse); });

    connect(link, &GatewayLink::historyBlock, this, &MainWindow::decodeHistoryBlock);
    connect(link, &GatewayLink::historyProgress, this, &MainWindow::showHistoryProgress);
    connect(link, &GatewayLink::historyStopped, this, &MainWindow::showHistoryStopped);
    connect(link, &GatewayLink::historySourceEmpty, this, &MainWindow::showHistorySourceEmpty);

    connect(link, &GatewayLink::bmsBlock, this,
            [this](const QByteArray& block, int, int round) { bmsInfo->decodeBmsData(block, round); });
    connect(link, &GatewayLink::bmsBlockIncomplete, this, [this](int module, int, int pagesAnswered) {
        appendRedLine(ui->textEdit_BMS_Event, BmsTexts::BlockIncomplete.arg(module).arg(pagesAnswered));
    });
    connect(link, &GatewayLink::bmsSecondRoundFailed, this, [this](int module) {
        appendRedLine(ui->textEdit_BMS_Event, BmsTexts::SecondRoundFailed.arg(module));
    });
    connect(link, &GatewayLink::bmsNotReady, this, [this](int module, bool noSuchModule) {
        appendRedLine(ui->textEdit_BMS_Event, (noSuchModule ? BmsTexts::NoSuchBms : BmsTexts::NotReady).arg(module));
    });

    connect(link, &GatewayLink::transferProgress, this, &MainWindow::showTransferProgress);
    connect(link, &GatewayLink::transferMessage, this, &MainWindow::showTransferMessage);
    connect(link, &GatewayLink::transferFinished, this, &MainWindow::showTransferFinished);
    connect(link, &GatewayLink::restartWatchStarted, this,
            [this] { m_restartLog = ui->textEdit_FW_Update->toPlainText(); });
    connect(link, &GatewayLink::restartChecked, this, [this] {
        // The main information reloads the image and table lists into the status box; the update's
        // own lines stay in view instead.
        ui->textEdit_FW_Update->setPlainText(m_restartLog);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Blue);
    });
}

QByteArray MainWindow::lastMainInfo() const
{
    return m_link->lastMainInformation();
}

// ---------------------------------------------------------------- connection

void MainWindow::on_Btn_ConnectTCP_clicked()
{
    if (ui->Btn_ConnectTCP->text() == tr(LinkTexts::Connect)) {
        m_link->connectToGateway();
    } else {
        m_link->disconnectFromGateway();
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    }
}

void MainWindow::showConnectAttempt(bool connected)
{
    MessageBox::information(this, tr(LinkTexts::BoxTitle),
                            tr(connected ? LinkTexts::Connected : LinkTexts::ConnectFailed),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (connected && m_link->isConnected())
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Disconnect));
}

void MainWindow::showConnectionGaveUp()
{
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    MessageBox::warning(this, tr(LinkTexts::BoxTitle), tr(LinkTexts::ConnectionLost));
}

// ---------------------------------------------------------------- busy styling

void MainWindow::setBusy(bool busy)
{
    if (busy)
        disableButtons();
    else
        enableButtons();
}

void MainWindow::enableButtons()
{
    ui->Btn_ConnectTCP->setStyleSheet(activeButtonStyle);
    for (QPushButton* button :
         {ui->Btn_Refresh, ui->Btn_BMSInfo_Read, ui->BtnSetup, ui->Btn_Read, ui->BtnSendFW, ui->BtnDownloadFWfile,
          ui->Btn_HistoryInfo, ui->Btn_HistoryInfo_Clear, ui->Btn_TransFromFile, ui->Btn_CellInfo_Export,
          ui->pushButton_2, ui->pushBtn_Trans_to_Excel}) {
        button->setStyleSheet(activeButtonStyle);
        button->setEnabled(true);
    }
    ui->Btn_PT_Update->setStyleSheet(activeButtonStyle);
    ui->Btn_PT_Update->setEnabled(true);
    ui->Btn_clear->setStyleSheet(activeButtonStyle);
    ui->comboBox->setEnabled(true);
}

void MainWindow::disableButtons()
{
    ui->Btn_ConnectTCP->setStyleSheet(busyButtonStyle);
    for (QPushButton* button :
         {ui->Btn_Refresh, ui->Btn_BMSInfo_Read, ui->BtnSetup, ui->Btn_Read, ui->BtnSendFW, ui->BtnDownloadFWfile,
          ui->Btn_HistoryInfo, ui->Btn_HistoryInfo_Clear, ui->Btn_TransFromFile, ui->Btn_CellInfo_Export,
          ui->pushButton_2, ui->pushBtn_Trans_to_Excel}) {
        button->setStyleSheet(busyButtonStyle);
        button->setEnabled(false);
    }
    // P/T Update sends too: while the link is taken it cannot start a table transfer in the middle.
    ui->Btn_PT_Update->setStyleSheet(busyButtonStyle);
    ui->Btn_PT_Update->setEnabled(false);
    ui->Btn_clear->setStyleSheet(busyButtonStyle);
    ui->comboBox->setEnabled(false);
}

void MainWindow::showNoAnswer(Link::BusyMode busyMode)
{
    // Silence, or only replies to something else: one line, no box.
    if (busyMode == Link::BusyMode::Refresh)
        appendRedLine(ui->textEdit_BMU_Event, LinkTexts::NoAnswer);
    else if (busyMode == Link::BusyMode::BmsInfo)
        appendRedLine(ui->textEdit_BMS_Event, LinkTexts::NoAnswer);
}

// ---------------------------------------------------------------- requests

// While a transfer or a download runs, nothing else may send to the device: the BMU would take the
// other request in the middle of the transfer.
bool MainWindow::linkReserved() const
{
    return m_link->reserved();
}

void MainWindow::on_Btn_Refresh_clicked()
{
    m_link->refresh();
}

void MainWindow::on_Btn_Read_clicked()
{
    m_link->readConfiguration();
}

void MainWindow::showMainInformation(const QByteArray& block)
{
    m_state = SystemState::fromMainInformation(block);
    bmsInfo->setBatteryType(m_state.batteryTypeName());
    decodeSystemInfo();
    updateOverview();
    ui->comboBoxSetupInverter->clear();
    fillSetupLists();
    // The main information carries the settings as well: select them in the refilled lists at once,
    // so that a lost read-back cannot leave the first entries selected.
    selectConfiguration(SystemInfo::settingsReply(block));
    setupBmsDetails();
    ui->comboBox->setCurrentIndex(1);
    ui->comboBox->setCurrentIndex(0);
    checkParameterTables();
    setupCellTable();
    // The main information rewrote the event box: a Setup's success stays in view once more.
    if (!m_setupNote.isEmpty()) {
        ui->textEdit_BMU_Event->setTextColor(QColor(StatusTexts::NormalColor));
        ui->textEdit_BMU_Event->append(m_setupNote);
        m_setupNote.clear();
    }
}
