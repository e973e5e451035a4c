// Gateway link of the main window: connection, request states, reply dispatch and the two timers.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include "app/eventlines.h"
#include "app/messagebox.h"
#include "app/windowtexts.h"
#include "history/historytexts.h"
#include "link/replycheck.h"
#include "link/requests.h"
#include "status/bmsdata.h"
#include "status/bmstexts.h"
#include "status/statustexts.h"
#include "update/updatetexts.h"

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
constexpr int ChunksPerBlock = 5; // history data-window reads per block
// Automatic reconnection: the pause doubles from 1 s with each failed attempt in a row, up to 30 s;
// after three failures the link gives up. A connection that brought a reply or lasted 10 s worked.
constexpr int ReconnectFirstPauseMs = 1000;
constexpr int ReconnectLongestPauseMs = 30000;
constexpr int ReconnectFailuresToGiveUp = 3;
constexpr int ConnectionWorkedMs = 10000;
// The mode word that selects the second cell block is answered at once or not at all; writing it again
// changes nothing on the BMU, so an unanswered one is written up to three times.
constexpr int ModeWordWaitMs = 3000;
constexpr int ModeWordTries = 3;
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
        m_reconnecting = false;
        m_reconnectFailures = 0;
        if (m_reconnectTimer)
            m_reconnectTimer->stop();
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
        m_reconnecting = false;
        if (m_reconnectTimer)
            m_reconnectTimer->stop();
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
    m_linkWorked = false;
    m_connectedClock.start();
    if (m_reconnecting) {
        m_reconnecting = false;
        m_reconnectTimer->stop();
    }
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Disconnect));
    finishConnectAttempt(true);
}

void MainWindow::onDisConnect()
{
    qDebug() << "连接失败";
    socket->abort();
    m_assembler.clear();
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    // The gateway takes a single client: after the user's own Disconnect it must stay free.
    if (m_userDisconnected)
        return;
    const bool worked =
        m_linkWorked || (m_connectedClock.isValid() && m_connectedClock.elapsed() >= ConnectionWorkedMs);
    m_connectedClock.invalidate();
    if (worked)
        m_reconnectFailures = 0;
    else
        ++m_reconnectFailures;
    scheduleReconnect();
}

// A gateway that accepts and drops every connection must not be hammered: the next attempt waits
// 1, 2, 4 ... s (at most 30 s), and after three failures in a row the link gives up and says so.
void MainWindow::scheduleReconnect()
{
    if (m_reconnectFailures >= ReconnectFailuresToGiveUp) {
        m_reconnectFailures = 0;
        m_reconnecting = false;
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
        MessageBox::warning(this, tr(LinkTexts::BoxTitle), tr(LinkTexts::ConnectionLost));
        return;
    }
    if (!m_reconnectTimer) {
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setSingleShot(true);
        connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
            if (m_reconnecting) { // the attempt got no answer in time
                socket->abort();
                reconnectAttemptFailed();
                return;
            }
            m_reconnecting = true;
            m_reconnectTimer->start(LinkTexts::ConnectWaitMs);
            connectToGateway();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (m_reconnecting && socket->state() != QAbstractSocket::ConnectedState)
                reconnectAttemptFailed();
        });
    }
    m_reconnecting = false;
    m_reconnectTimer->start(qMin(ReconnectLongestPauseMs, ReconnectFirstPauseMs << m_reconnectFailures));
}

void MainWindow::reconnectAttemptFailed()
{
    m_reconnecting = false;
    m_reconnectTimer->stop();
    ++m_reconnectFailures;
    scheduleReconnect();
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
    m_requestInFlight = toFrame(requestText);
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return socket->write(m_requestInFlight) > 0;
}

// While a transfer or a download runs, nothing else may send to the device: the BMU would take the
// other request in the middle of the transfer.
bool MainWindow::linkReserved() const
{
    return transferRunning() || downloadReply;
}

void MainWindow::appendToInfoBuffer(const QByteArray& bytes)
{
    infoBuffer.open(QIODevice::WriteOnly | QIODevice::Append);
    infoBuffer.write(bytes);
    infoBuffer.close();
}

void MainWindow::on_Btn_Refresh_clicked()
{
    if (linkReserved())
        return;
    m_answered = false;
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
    if (linkReserved())
        return;
    sendRequest(ConfigRead, Request::ConfigRead);
}

// ---------------------------------------------------------------- receiving

void MainWindow::onReadMsg()
{
    const QList<QByteArray> frames = m_assembler.feed(socket->readAll());
    for (const QByteArray& frame : frames) {
        m_linkWorked = true;
        if (ReplyCheck::classify(m_requestInFlight, frame) != ReplyCheck::Kind::Unrelated)
            m_answered = true;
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

// The answer to a status read that says the selector names nothing (no such log or module).
static bool statusNothingThere(const QByteArray& request, const QByteArray& frame)
{
    return ReplyCheck::classify(request, frame) == ReplyCheck::Kind::Answer &&
           static_cast<quint8>(frame.at(3)) == Request::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Request::NothingThereLow;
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
    case ConfigWrite: {
        // Only the echo of the settings written is a success; the BMU may also refuse them.
        const ReplyCheck::Kind kind = ReplyCheck::classify(m_requestInFlight, rxFrame);
        if (kind == ReplyCheck::Kind::Unrelated)
            break;
        replyTimer->stop();
        requestState = Idle;
        enableButtons();
        if (kind == ReplyCheck::Kind::Answer)
            handleConfigWriteAck();
        else
            handleConfigWriteRefusal();
        break;
    }
    case HistoryStatus:
        if (statusNothingThere(m_requestInFlight, rxFrame)) {
            stopHistoryReadEmptySource();
            break;
        }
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
        // The main information rewrote the event box: a Setup's success stays in view once more.
        if (!m_setupNote.isEmpty()) {
            ui->textEdit_BMU_Event->setTextColor(QColor(StatusTexts::NormalColor));
            ui->textEdit_BMU_Event->append(m_setupNote);
            m_setupNote.clear();
        }
    } else {
        qDebug() << "main information incomplete:" << infoBytes.size() << "bytes";
        infoBytes.resize(0);
    }
}

void MainWindow::handleHistoryData()
{
    if (!appendHistoryChunk())
        return;
    if (m_historyChunks == ChunksPerBlock) {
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
    // A mode word that was never answered may still be pending on the BMU, and the block after it is
    // the upper one: that read only uses the mode word up and is not shown; the Read starts over.
    if (m_discardNextBlock) {
        m_discardNextBlock = false;
        infoBytes.resize(0);
        qDebug() << "BMS block read to clear a pending mode word";
        replyTimer->stop();
        requestBmsInfo();
        return;
    }
    // Pages come in order, so only a block of exactly the right size holds every page in its place: a
    // lost page, or two replies taken while readCount was 4, leave it short or cut, and every field
    // after the gap would be shifted. Such a block is not shown; the page keeps what it showed.
    if (infoBytes.size() != BmsData::BlockSize) {
        qDebug() << "BMS information incomplete:" << infoBytes.size() << "bytes";
        infoBytes.resize(0);
        if (cellPass == 1)
            failCellSecondRound();
        return;
    }
    decodeBmsInfo();
    infoBytes.resize(0);
    if (ui->label_Batterytype->text() == BmsTexts::FiveModuleType &&
        ui->label_ModuleNum->text() == QLatin1String("5")) {
        ++cellPass;
        qDebug() << "KRA_CellsInfo=" << cellPass;
        if (cellPass == 1)
            requestSecondCellBlock();
        else
            cellPass = 0;
    }
}

void MainWindow::requestSecondCellBlock()
{
    // The mode word switches the BMU to the remaining cells; its echo starts the second round.
    replyTimer->stop();
    m_modeWordTries = 1;
    sendRequest(BmsModeWord, Request::BmsModeWrite);
    replyTimer->start(ModeWordWaitMs);
}

void MainWindow::handleBmsModeEcho()
{
    const ReplyCheck::Kind kind = ReplyCheck::classify(m_requestInFlight, rxFrame);
    if (kind == ReplyCheck::Kind::Exception) {
        failCellSecondRound();
        return;
    }
    if (toHexText(rxFrame).remove(QLatin1Char(' ')) == Request::BmsModeEcho) {
        qDebug() << "第二次读取BMS信息";
        replyTimer->stop();
        requestBmsInfo();
    }
}

// Every way the second round can fail ends the read here: the link goes back to idle, the next Read
// starts with the first block again, and the cells of the second block stay empty rather than show
// another read's values.
void MainWindow::failCellSecondRound()
{
    qDebug() << "second cell block of BMS" << m_cellPassModule << "not read";
    replyTimer->stop();
    requestState = Idle;
    cellPass = 0;
    infoBytes.resize(0);
    enableButtons();
    appendRedLine(ui->textEdit_BMS_Event, BmsTexts::SecondRoundFailed.arg(m_cellPassModule));
}

// ---------------------------------------------------------------- timers

void MainWindow::onTimeout()
{
    // Whatever is still half-received belongs to an exchange that is now over.
    m_assembler.clear();
    if (requestState == BmsModeWord) { // no echo of the mode word
        if (m_modeWordTries < ModeWordTries) {
            ++m_modeWordTries;
            sendRequest(BmsModeWord, Request::BmsModeWrite);
            return; // the timer keeps its interval
        }
        m_bmsModeUnsure = true; // the BMU may have taken it all the same
        failCellSecondRound();
        return;
    }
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
        requestState = Idle; // a late echo is no longer taken for a success
        enableButtons();
        appendRedLine(ui->textEdit_BMU_Event, UpdateTexts::NoResponse);
        break;
    case HistoryStatus:
        historyStatusTick();
        break;
    case HistoryData:
        ++readCount;
        qDebug() << "正在发送读取数据";
        if (readCount == 6) {
            stopHistoryRead();
        } else {
            sendRequest(HistoryData, Request::HistoryData);
            m_chunkAwaited = true;
            qDebug() << "发送的数据为：" + Request::HistoryData;
        }
        break;
    case BmsInfoStatus:
        replyTimer->stop();
        // In the second round a status that never reads ready (or is never answered) ends the read
        // instead of leaving it waiting with the first round's cells on show.
        if (cellPass == 1 && m_secondRoundPolled) {
            failCellSecondRound();
            break;
        }
        sendRequest(BmsInfoStatus, Request::BmsInfoStatus);
        if (cellPass == 1) {
            m_secondRoundPolled = true;
            replyTimer->start(BmsTexts::StatusWaitMs);
        }
        break;
    case BmsInfoData:
        if (++readCount == 5) {
            enableButtons();
            replyTimer->stop();
            if (cellPass == 1) // the last page of the second round never came
                failCellSecondRound();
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
        // Silence, or only replies to something else: one line, no box.
        if (!m_answered && busyMode == BusyRefresh)
            appendRedLine(ui->textEdit_BMU_Event, LinkTexts::NoAnswer);
        else if (!m_answered && busyMode == BusyBmsInfo)
            appendRedLine(ui->textEdit_BMS_Event, LinkTexts::NoAnswer);
    }
}
