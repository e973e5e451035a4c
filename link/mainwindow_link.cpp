// Gateway link of the main window: connection, request states, reply dispatch and the two timers.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include "app/messagebox.h"
#include "app/windowtexts.h"
#include "link/requests.h"
#include "status/bmsdata.h"

namespace {
// replyTimer intervals of the exchanges.
constexpr int PacingMs = 500;
constexpr int HistoryStepMs = 1000;
constexpr int StartFrameMs = 2000;
constexpr int ResendMs = 3000;
constexpr int NextPacketMs = 10;
// guardTimer interval after Refresh.
constexpr int RefreshGuardMs = 3000;
constexpr int MainInfoFirstBytes = 41;
constexpr int MainInfoSecondBytes = 40;
constexpr int MainInfoSize = MainInfoFirstBytes + MainInfoSecondBytes;
// Registers 0x0010..0x0012, the installation settings, inside the main information.
constexpr int MainInfoSettings = 35;
constexpr int SettingsBytes = 6;
// Data bytes of the two main-information replies (0x66 and 0x19 registers).
constexpr int MainInfoFirstData = 0x66 * 2;
constexpr int MainInfoSecondData = 0x19 * 2;
constexpr int StartFrameTries = 3;
} // namespace

// ---------------------------------------------------------------- connection

void MainWindow::connectToGateway()
{
    socket->connectToHost(m_settings.gatewayHost, m_settings.gatewayPort, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void MainWindow::on_Btn_ConnectTCP_clicked()
{
    if (ui->Btn_ConnectTCP->text() == tr(LinkTexts::Connect)) {
        m_userDisconnected = false;
        m_connectPending = true;
        socket->abort();
        m_assembler.clear();
        if (!m_connectWait) {
            m_connectWait = new QTimer(this);
            m_connectWait->setSingleShot(true);
            connect(m_connectWait, &QTimer::timeout, this, [this] {
                socket->abort();
                finishConnectAttempt(false);
            });
            connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
                if (m_connectPending && socket->state() != QAbstractSocket::ConnectedState)
                    finishConnectAttempt(false);
            });
        }
        m_connectWait->start(LinkTexts::ConnectWaitMs);
        connectToGateway();
    } else {
        m_userDisconnected = true;
        m_connectPending = false;
        socket->disconnectFromHost();
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    }
}

void MainWindow::finishConnectAttempt(bool connected)
{
    if (!m_connectPending)
        return;
    m_connectPending = false;
    m_connectWait->stop();
    MessageBox::information(this, tr(LinkTexts::BoxTitle),
                            tr(connected ? LinkTexts::Connected : LinkTexts::ConnectFailed),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (connected && socket->state() == QAbstractSocket::ConnectedState)
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Disconnect));
}

void MainWindow::onConnect()
{
    qDebug() << "连接成功";
    m_assembler.clear();
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Disconnect));
    finishConnectAttempt(true);
}

void MainWindow::onDisConnect()
{
    qDebug() << "连接失败";
    socket->abort();
    m_assembler.clear();
    // The gateway takes a single client: after the user's own Disconnect it must stay free.
    if (!m_userDisconnected)
        connectToGateway();
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
}

// ---------------------------------------------------------------- busy styling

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
    ui->Btn_PT_Update->setStyleSheet(busyButtonStyle);
    ui->Btn_clear->setStyleSheet(busyButtonStyle);
    ui->comboBox->setEnabled(false);
}

// ---------------------------------------------------------------- sending

bool MainWindow::sendRequest(int state, const QString& requestText)
{
    requestState = state;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return socket->write(toFrame(requestText)) > 0;
}

void MainWindow::appendToInfoBuffer(const QByteArray& bytes)
{
    infoBuffer.open(QIODevice::WriteOnly | QIODevice::Append);
    infoBuffer.write(bytes);
    infoBuffer.close();
}

void MainWindow::on_Btn_Refresh_clicked()
{
    ui->textEdit_BMU_Event->clear();
    disableButtons();
    readMainInfo();
    busyMode = BusyRefresh;
    guardTimer->start(RefreshGuardMs);
}

void MainWindow::readMainInfo()
{
    readCount = 1;
    if (replyTimer->isActive())
        return;
    // A sequence abandoned earlier may have left part of its payload behind.
    infoBytes.resize(0);
    if (sendRequest(MainInfoFirst, Request::MainInfoFirst))
        replyTimer->start(PacingMs);
}

void MainWindow::on_Btn_Read_clicked()
{
    sendRequest(ConfigRead, Request::ConfigRead);
}

// ---------------------------------------------------------------- receiving

void MainWindow::onReadMsg()
{
    const QList<QByteArray> frames = m_assembler.feed(socket->readAll());
    for (const QByteArray& frame : frames) {
        rxFrame = frame;
        dispatchReply();
    }
}

static bool isReadReply(const QByteArray& frame, int dataBytes)
{
    return frame.size() == 3 + dataBytes + 2 && static_cast<quint8>(frame.at(1)) == 0x03 &&
           static_cast<quint8>(frame.at(2)) == dataBytes;
}

static bool statusReady(const QByteArray& frame)
{
    return frame.size() > 4 && static_cast<quint8>(frame.at(3)) == Request::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Request::ReadyLow;
}

void MainWindow::dispatchReply()
{
    switch (requestState) {
    case MainInfoFirst:
        // Only the reply to this read counts, and only once: anything else would shift the fields.
        if (infoBytes.isEmpty() && isReadReply(rxFrame, MainInfoFirstData))
            appendToInfoBuffer(rxFrame.left(MainInfoFirstBytes));
        break;
    case MainInfoSecond:
        if (replyTimer->isActive()) {
            replyTimer->stop();
            enableButtons();
        }
        handleMainInfo();
        on_Btn_Read_clicked();
        break;
    case ConfigRead:
        decodeConfiguration();
        qDebug() << "Reading susseccful" << toHexText(rxFrame);
        break;
    case ConfigWrite:
        replyTimer->stop();
        enableButtons();
        handleConfigWriteAck();
        break;
    case HistoryStatus:
        if (statusReady(rxFrame)) {
            readCount = 0;
            requestState = HistoryData;
        } else {
            replyTimer->stop();
        }
        replyTimer->start(PacingMs);
        break;
    case HistoryData:
        handleHistoryData();
        break;
    case BmsInfoStatus:
        if (statusReady(rxFrame)) {
            readCount = 0;
            requestState = BmsInfoData;
            replyTimer->start(PacingMs);
        }
        break;
    case BmsInfoData:
        handleBmsInfoData();
        break;
    case FirmwareStart:
        if (!takeTransferAnswer())
            break;
        replyTimer->stop();
        requestState = FirmwarePackets;
        retryCount = 0;
        packetIndex = 0;
        replyTimer->start(NextPacketMs);
        ui->textEdit_FW_Update->append(QStringLiteral("Firmware Starts to update."));
        break;
    case FirmwarePackets:
        if (!takeTransferAnswer())
            break;
        replyTimer->stop();
        retryCount = 0;
        ++packetIndex;
        replyTimer->start(NextPacketMs);
        break;
    case FirmwareConfirm:
        handleFirmwareConfirm();
        break;
    case TableStart:
        if (!takeTransferAnswer())
            break;
        replyTimer->stop();
        requestState = TablePackets;
        retryCount = 0;
        packetIndex = 0;
        replyTimer->start(NextPacketMs);
        ui->textEdit_FW_Update->append(QStringLiteral("Parameters table Starts to update."));
        break;
    case TablePackets:
        if (!takeTransferAnswer())
            break;
        retryCount = 0;
        replyTimer->stop();
        ++packetIndex;
        replyTimer->start(NextPacketMs);
        break;
    case TableConfirm:
        handleTableConfirm();
        break;
    case BmsModeWord:
        handleBmsModeEcho();
        break;
    default: // idle, next history block and unused values ignore replies
        break;
    }
}

void MainWindow::handleMainInfo()
{
    // Both halves must have arrived; a lost first reply or a stray frame would shift every field.
    if (isReadReply(rxFrame, MainInfoSecondData))
        appendToInfoBuffer(rxFrame.mid(3, MainInfoSecondBytes));
    if (infoBytes.size() == MainInfoSize) {
        m_lastMainInfo = infoBytes;
        decodeSystemInfo();
        updateOverview();
        ui->comboBoxSetupInverter->clear();
        fillSetupLists();
        // The main information carries the settings as well: select them in the refilled lists at
        // once, so that a lost read-back cannot leave the first entries selected.
        selectConfiguration(QByteArray::fromHex("010306") + infoBytes.mid(MainInfoSettings, SettingsBytes) +
                            QByteArray(2, '\0'));
        setupBmsDetails();
        infoBytes.resize(0);
        ui->comboBox->setCurrentIndex(1);
        ui->comboBox->setCurrentIndex(0);
        checkParameterTables();
        setupCellTable();
    } else {
        qDebug() << "main information incomplete:" << infoBytes.size() << "bytes";
        infoBytes.resize(0);
    }
}

void MainWindow::handleHistoryData()
{
    appendHistoryChunk();
    if (readCount == 5 && infoBytes.size() > 599) {
        decodeHistoryBlock();
        infoBytes.resize(0);
        requestState = HistoryNextBlock;
        replyTimer->start(HistoryStepMs);
    }
}

void MainWindow::handleBmsInfoData()
{
    appendBmsInfoChunk();
    if (readCount != 4)
        return;
    enableButtons();
    // Pages come in order, so only a block of exactly the right size holds every page in its place: a
    // lost page, or two replies taken while readCount was 4, leave it short or cut, and every field
    // after the gap would be shifted. Such a block is not shown; the page keeps what it showed.
    if (infoBytes.size() != BmsData::BlockSize) {
        qDebug() << "BMS information incomplete:" << infoBytes.size() << "bytes";
        infoBytes.resize(0);
        return;
    }
    decodeBmsInfo();
    infoBytes.resize(0);
    if (ui->label_Batterytype->text() == QLatin1String("KRA") && ui->label_ModuleNum->text() == QLatin1String("5")) {
        ++cellPass;
        qDebug() << "KRA_CellsInfo=" << cellPass;
        if (cellPass == 1)
            on_Btn_BMSInfo_Read_clicked();
        else
            cellPass = 0;
    }
}

void MainWindow::handleBmsModeEcho()
{
    if (toHexText(rxFrame).remove(QLatin1Char(' ')) == Request::BmsModeEcho) {
        qDebug() << "第二次读取BMS信息";
        requestBmsInfo();
    }
}

// ---------------------------------------------------------------- timers

void MainWindow::onTimeout()
{
    // Whatever is still half-received belongs to an exchange that is now over.
    m_assembler.clear();
    if (requestState > TablePackets)
        return;
    switch (requestState) {
    case MainInfoFirst:
        if (--readCount <= 0)
            replyTimer->stop();
        sendRequest(MainInfoSecond, Request::MainInfoSecond);
        break;
    case MainInfoSecond:
        enableButtons();
        break;
    case ConfigWrite:
        replyTimer->stop();
        enableButtons();
        break;
    case HistoryStatus:
        historyStatusTick();
        break;
    case HistoryData:
        if (++readCount == 6)
            stopHistoryRead();
        else
            sendRequest(HistoryData, Request::HistoryData);
        break;
    case BmsInfoStatus:
        replyTimer->stop();
        sendRequest(BmsInfoStatus, Request::BmsInfoStatus);
        break;
    case BmsInfoData:
        if (++readCount == 5) {
            enableButtons();
            replyTimer->stop();
        } else {
            sendRequest(BmsInfoData, Request::BmsInfoData);
        }
        break;
    case FirmwareStart:
        tickStartFrame(firmwareStartFrame());
        break;
    case FirmwarePackets:
        firmwarePacketStep();
        break;
    case FirmwareConfirm:
        firmwareConfirmTick();
        break;
    case HistoryNextBlock:
        historyProgressStep();
        break;
    case TableStart:
        tickStartFrame(tableStartFrame());
        break;
    case TablePackets:
        tablePacketStep();
        break;
    default:
        break;
    }
}

void MainWindow::tickStartFrame(const QString& frameText)
{
    ++retryCount;
    replyTimer->stop();
    if (retryCount >= StartFrameTries) {
        ui->textEdit_FW_Update->setStyleSheet(QStringLiteral("color:red;"));
        ui->textEdit_FW_Update->append(QStringLiteral("No response, please try again."));
        enableButtons();
        return;
    }
    replyTimer->start(ResendMs);
    sendTransferFrame(requestState, frameText);
}

void MainWindow::onTime2out()
{
    if (busyMode == BusyRefresh || busyMode == BusyHistory || busyMode == BusyBmsInfo) {
        guardTimer->stop();
        enableButtons();
    }
}
