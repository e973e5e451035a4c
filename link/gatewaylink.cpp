#include "link/gatewaylink.h"

#include <QDateTime>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include "link/replycheck.h"
#include "link/requests.h"
#include "status/bmsdata.h"
#include "status/systeminfo.h"
#include "update/updatetexts.h"

using namespace Link;
using namespace Link::Timing;
using namespace Link::Limits;

namespace {
constexpr int MainInfoFirstBytes = 41;
constexpr int MainInfoSecondBytes = 40;
constexpr int MainInfoSize = MainInfoFirstBytes + MainInfoSecondBytes;
// Data bytes of the two main-information replies (0x66 and 0x19 registers).
constexpr int MainInfoFirstData = 0x66 * 2;
constexpr int MainInfoSecondData = 0x19 * 2;
// A history data-window reply: 65 registers, the first one not used; reads 1 to 4 carry 128 bytes of
// the block, read 5 the last 88.
constexpr int WindowDataBytes = 0x41 * 2;
constexpr int ChunkOffset = 5;
constexpr int ChunkBytes = 128;
constexpr int LastChunkBytes = 88;
constexpr int HistoryBlockSize = 4 * ChunkBytes + LastChunkBytes;
// Transfers: a write echo repeats the request's unit, function, register and register count.
constexpr quint8 WriteMultiple = 0x10;
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 ExceptionFlag = 0x80;
constexpr int ConfirmRegisters = 9;
constexpr int EchoHeader = 6;
constexpr int EchoSize = EchoHeader + 2;
constexpr int ExceptionSize = 5;

bool isReadReply(const QByteArray& frame, int dataBytes)
{
    return frame.size() == 3 + dataBytes + 2 && static_cast<quint8>(frame.at(1)) == ReadHolding &&
           static_cast<quint8>(frame.at(2)) == dataBytes;
}

bool statusReady(const QByteArray& frame)
{
    return frame.size() > 4 && static_cast<quint8>(frame.at(3)) == Request::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Request::ReadyLow;
}

// The answer to a status read that says the selector names nothing (no such log or module).
bool statusNothingThere(const QByteArray& request, const QByteArray& frame)
{
    return ReplyCheck::classify(request, frame) == ReplyCheck::Kind::Answer &&
           static_cast<quint8>(frame.at(3)) == Request::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Request::NothingThereLow;
}

// The third register of a confirmation read (reply bytes 7 and 8) as hex text; "0000" means the
// device holds the complete image.
QString confirmationWord(const QByteArray& reply)
{
    return QString::fromLatin1(reply.mid(7, 2).toHex().toUpper());
}

// The answer to a confirmation read: the nine registers of the start block, or the device's refusal.
// A write echo (a late acknowledgement of a packet) or a late reply to some other read is not.
bool isConfirmation(const QByteArray& reply)
{
    const bool block = isReadReply(reply, 2 * ConfirmRegisters);
    const bool refusal =
        reply.size() == ExceptionSize && static_cast<quint8>(reply.at(1)) == (ReadHolding | ExceptionFlag);
    return block || refusal;
}

QString selectorRequest(const QString& prefix, int value)
{
    return appendCrc(prefix + QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper() +
                     Request::CommandSuffix);
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

GatewayLink::GatewayLink(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<Link::Event>();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &GatewayLink::onReadyRead);
    connect(m_socket, &QTcpSocket::connected, this, &GatewayLink::onSocketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &GatewayLink::onSocketDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &GatewayLink::onSocketError);

    m_replyTimer = new QTimer(this);
    m_replyTimer->setObjectName(QStringLiteral("replyTimer"));
    m_guardTimer = new QTimer(this);
    m_guardTimer->setObjectName(QStringLiteral("guardTimer"));
    connect(m_replyTimer, &QTimer::timeout, this, &GatewayLink::onReplyTimer);
    connect(m_guardTimer, &QTimer::timeout, this, &GatewayLink::onGuardTimer);

    m_connectWait = new QTimer(this);
    m_connectWait->setSingleShot(true);
    connect(m_connectWait, &QTimer::timeout, this, [this] {
        m_socket->abort();
        finishConnectAttempt(false);
    });

    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_reconnecting) { // the attempt got no answer in time
            m_socket->abort();
            reconnectAttemptFailed();
            return;
        }
        m_reconnecting = true;
        m_reconnectTimer->start(ms(ConnectWaitMs));
        emit linkEvent(Event::Reconnect, QStringLiteral("%1:%2").arg(m_host).arg(m_port));
        m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    });

    m_updateWatchTimer = new QTimer(this);
    m_updateWatchTimer->setSingleShot(true);
    connect(m_updateWatchTimer, &QTimer::timeout, this, &GatewayLink::updateWatchTick);
}

GatewayLink::~GatewayLink()
{
    // The socket's last signals must not reach a link that is going away.
    m_socket->disconnect(this);
    m_socket->abort();
}

void GatewayLink::setGateway(const QString& host, quint16 port)
{
    m_host = host;
    m_port = port;
}

void GatewayLink::setTimeDivisor(int divisor)
{
    m_timeDivisor = qMax(1, divisor);
}

int GatewayLink::ms(int interval) const
{
    return m_timeDivisor == 1 ? interval : qMax(1, interval / m_timeDivisor);
}

void GatewayLink::startReply(int interval)
{
    m_replyTimer->start(ms(interval));
}

void GatewayLink::startGuard(int interval)
{
    m_guardTimer->start(ms(interval));
}

void GatewayLink::setBusy(bool busy)
{
    emit busyChanged(busy);
}

bool GatewayLink::reserved() const
{
    return transferRunning() || (m_reservationCheck && m_reservationCheck());
}

// ---------------------------------------------------------------- connection

void GatewayLink::connectToGateway()
{
    m_userDisconnected = false;
    m_connectPending = true;
    m_reconnecting = false;
    m_reconnectFailures = 0;
    m_reconnectTimer->stop();
    m_socket->abort();
    m_assembler.clear();
    m_connectWait->start(ms(ConnectWaitMs));
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void GatewayLink::disconnectFromGateway()
{
    m_userDisconnected = true;
    m_connectPending = false;
    m_reconnecting = false;
    m_reconnectTimer->stop();
    m_connectWait->stop();
    m_socket->disconnectFromHost();
    emit connectionChanged(false);
}

bool GatewayLink::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void GatewayLink::onSocketError()
{
    if (m_connectPending && !isConnected()) {
        emit linkEvent(Event::ConnectFailed, m_socket->errorString());
        finishConnectAttempt(false);
    } else if (m_reconnecting && !isConnected()) {
        emit linkEvent(Event::ConnectFailed, m_socket->errorString());
        reconnectAttemptFailed();
    }
}

void GatewayLink::finishConnectAttempt(bool connected)
{
    if (!m_connectPending)
        return;
    m_connectPending = false;
    m_connectWait->stop();
    emit connectAttemptFinished(connected);
}

void GatewayLink::onSocketConnected()
{
    qDebug() << "连接成功";
    m_assembler.clear();
    m_linkWorked = false;
    m_connectedClock.start();
    if (m_reconnecting) {
        m_reconnecting = false;
        m_reconnectTimer->stop();
    }
    emit linkEvent(Event::Connected, QStringLiteral("%1:%2").arg(m_host).arg(m_port));
    emit connectionChanged(true);
    finishConnectAttempt(true);
}

void GatewayLink::onSocketDisconnected()
{
    qDebug() << "连接失败";
    m_socket->abort();
    if (m_assembler.pendingSize() > 0)
        emit linkEvent(Event::PartialDropped, QStringLiteral("%1 bytes").arg(m_assembler.pendingSize()));
    m_assembler.clear();
    emit linkEvent(Event::Disconnected,
                   m_userDisconnected ? QStringLiteral("released by the user") : QStringLiteral("lost"));
    emit connectionChanged(false);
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
void GatewayLink::scheduleReconnect()
{
    if (m_reconnectFailures >= ReconnectFailuresToGiveUp) {
        m_reconnectFailures = 0;
        m_reconnecting = false;
        emit linkEvent(Event::GaveUp, QString());
        emit connectionGaveUp();
        return;
    }
    m_reconnecting = false;
    m_reconnectTimer->start(ms(qMin(ReconnectLongestPauseMs, ReconnectFirstPauseMs << m_reconnectFailures)));
}

void GatewayLink::reconnectAttemptFailed()
{
    m_reconnecting = false;
    m_reconnectTimer->stop();
    ++m_reconnectFailures;
    scheduleReconnect();
}

// ---------------------------------------------------------------- sending

bool GatewayLink::sendRequest(int state, const QString& requestText)
{
    m_requestState = state;
    m_requestInFlight = toFrame(requestText);
    if (!isConnected())
        return false;
    const bool written = m_socket->write(m_requestInFlight) > 0;
    if (written)
        emit frameSent(m_requestInFlight, now());
    return written;
}

void GatewayLink::refresh()
{
    if (reserved())
        return;
    m_answered = false;
    emit refreshStarted();
    setBusy(true);
    readMainInfo();
    m_busyMode = BusyRefresh;
    startGuard(RefreshGuardMs);
}

void GatewayLink::readMainInfo()
{
    m_readCount = 1;
    if (m_replyTimer->isActive())
        return;
    // A sequence abandoned earlier may have left part of its payload behind.
    m_infoBytes.resize(0);
    if (sendRequest(MainInfoFirst, Request::MainInfoFirst))
        startReply(PacingMs);
}

void GatewayLink::readConfiguration()
{
    if (reserved())
        return;
    sendRequest(ConfigRead, Request::ConfigRead);
}

void GatewayLink::writeConfiguration(const QString& requestText)
{
    if (reserved())
        return;
    setBusy(true);
    m_requestState = ConfigWrite;
    startReply(ConfigWriteWaitMs);
    sendRequest(ConfigWrite, requestText);
    qDebug() << "写入的信息:" << requestText;
}

void GatewayLink::cancel()
{
    const bool wasBusy = m_replyTimer->isActive() || m_requestState != Idle;
    m_replyTimer->stop();
    m_guardTimer->stop();
    stopWatching();
    m_requestState = Idle;
    m_chunkAwaited = false;
    m_cellPass = 0;
    m_infoBytes.resize(0);
    m_transferAwaited.clear();
    if (wasBusy)
        setBusy(false);
}

// ---------------------------------------------------------------- receiving

void GatewayLink::onReadyRead()
{
    ReplyAssembler::Report report;
    const QList<QByteArray> frames = m_assembler.feed(m_socket->readAll(), &report);
    for (const QByteArray& bad : qAsConst(report.badCrc))
        emit linkEvent(Event::BadCrc, toHexText(bad));
    if (report.skipped > 0)
        emit linkEvent(Event::BytesSkipped, QStringLiteral("%1 bytes").arg(report.skipped));
    for (const QByteArray& frame : frames) {
        emit frameReceived(frame, now());
        m_linkWorked = true;
        if (ReplyCheck::classify(m_requestInFlight, frame) != ReplyCheck::Kind::Unrelated)
            m_answered = true;
        else
            emit linkEvent(Event::Unexpected, toHexText(frame));
        m_rxFrame = frame;
        dispatchReply();
    }
}

void GatewayLink::dispatchReply()
{
    switch (m_requestState) {
    case MainInfoFirst:
        // Only the reply to this read counts, and only once: anything else would shift the fields.
        if (m_infoBytes.isEmpty() && isReadReply(m_rxFrame, MainInfoFirstData))
            m_infoBytes.append(m_rxFrame.left(MainInfoFirstBytes));
        break;
    case MainInfoSecond:
        if (m_replyTimer->isActive()) {
            m_replyTimer->stop();
            setBusy(false);
        }
        handleMainInfo();
        readConfiguration();
        break;
    case ConfigRead:
        emit configurationReply(m_rxFrame);
        qDebug() << "Reading susseccful" << toHexText(m_rxFrame);
        break;
    case ConfigWrite:
        handleConfigWrite();
        break;
    case HistoryStatus:
        if (statusNothingThere(m_requestInFlight, m_rxFrame)) {
            stopHistoryReadEmptySource();
            break;
        }
        if (statusReady(m_rxFrame)) {
            m_readCount = 0;
            m_requestState = HistoryData;
        } else {
            m_replyTimer->stop();
        }
        startReply(PacingMs);
        break;
    case HistoryData:
        handleHistoryData();
        break;
    case BmsInfoStatus:
        if (statusReady(m_rxFrame)) {
            m_readCount = 0;
            m_requestState = BmsInfoData;
            startReply(PacingMs);
        }
        break;
    case BmsInfoData:
        handleBmsInfoData();
        break;
    case FirmwareStart:
    case TableStart:
        if (!takeTransferAnswer())
            break;
        m_replyTimer->stop();
        m_requestState = m_requestState == FirmwareStart ? FirmwarePackets : TablePackets;
        m_retryCount = 0;
        m_packetIndex = 0;
        startReply(NextPacketMs);
        emit transferMessage(m_transfer == Transfer::Firmware ? UpdateTexts::FirmwareStarts
                                                              : UpdateTexts::TableStarts,
                             QString());
        break;
    case FirmwarePackets:
    case TablePackets:
        if (!takeTransferAnswer())
            break;
        m_replyTimer->stop();
        m_retryCount = 0;
        ++m_packetIndex;
        startReply(NextPacketMs);
        break;
    case FirmwareConfirm:
        handleFirmwareConfirm();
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

void GatewayLink::handleMainInfo()
{
    // Both halves must have arrived; a lost first reply or a stray frame would shift every field.
    if (isReadReply(m_rxFrame, MainInfoSecondData))
        m_infoBytes.append(m_rxFrame.mid(3, MainInfoSecondBytes));
    if (m_infoBytes.size() != MainInfoSize) {
        qDebug() << "main information incomplete:" << m_infoBytes.size() << "bytes";
        m_infoBytes.resize(0);
        return;
    }
    m_lastMainInfo = m_infoBytes;
    emit mainInformation(m_lastMainInfo);
    m_infoBytes.resize(0);
    checkRestartedVersion(m_lastMainInfo);
}

void GatewayLink::handleConfigWrite()
{
    // Only the echo of the settings written is a success; the BMU may also refuse them.
    const ReplyCheck::Kind kind = ReplyCheck::classify(m_requestInFlight, m_rxFrame);
    if (kind == ReplyCheck::Kind::Unrelated)
        return;
    m_replyTimer->stop();
    m_requestState = Idle;
    setBusy(false);
    const QByteArray frame = m_rxFrame;
    if (kind == ReplyCheck::Kind::Answer)
        emit configurationWritten(frame);
    else
        emit configurationRefused(ReplyCheck::exceptionCode(frame), frame);
}

// ---------------------------------------------------------------- timers

void GatewayLink::onReplyTimer()
{
    // Whatever is still half-received belongs to an exchange that is now over.
    if (m_assembler.pendingSize() > 0)
        emit linkEvent(Event::PartialDropped, QStringLiteral("%1 bytes").arg(m_assembler.pendingSize()));
    m_assembler.clear();
    if (m_requestState == BmsModeWord) { // no echo of the mode word
        emit linkEvent(Event::Timeout, QStringLiteral("state %1").arg(m_requestState));
        if (m_modeWordTries < ModeWordTries) {
            ++m_modeWordTries;
            emit linkEvent(Event::Retry, QStringLiteral("mode word, try %1").arg(m_modeWordTries));
            sendRequest(BmsModeWord, Request::BmsModeWrite);
            return; // the timer keeps its interval
        }
        m_bmsModeUnsure = true; // the BMU may have taken it all the same
        failCellSecondRound();
        return;
    }
    if (m_requestState > TablePackets)
        return;
    switch (m_requestState) {
    case MainInfoFirst:
        if (--m_readCount <= 0)
            m_replyTimer->stop();
        sendRequest(MainInfoSecond, Request::MainInfoSecond);
        break;
    case MainInfoSecond:
        emit linkEvent(Event::Timeout, QStringLiteral("state %1").arg(m_requestState));
        setBusy(false);
        break;
    case ConfigWrite:
        emit linkEvent(Event::Timeout, QStringLiteral("state %1").arg(m_requestState));
        m_replyTimer->stop();
        m_requestState = Idle; // a late echo is no longer taken for a success
        setBusy(false);
        emit configurationUnanswered();
        break;
    case HistoryStatus:
        historyStatusTick();
        break;
    case HistoryData:
        ++m_readCount;
        qDebug() << "正在发送读取数据";
        if (m_readCount == HistoryChunksPerBlock + 1) {
            stopHistoryRead();
        } else {
            sendRequest(HistoryData, Request::HistoryData);
            m_chunkAwaited = true;
            qDebug() << "发送的数据为：" + Request::HistoryData;
        }
        break;
    case BmsInfoStatus:
        m_replyTimer->stop();
        emit linkEvent(Event::Timeout, QStringLiteral("state %1").arg(m_requestState));
        // In the second round a status that never reads ready (or is never answered) ends the read
        // instead of leaving it waiting with the first round's cells on show.
        if (m_cellPass == 1 && m_secondRoundPolled) {
            failCellSecondRound();
            break;
        }
        emit linkEvent(Event::Retry, QStringLiteral("BMS information status"));
        sendRequest(BmsInfoStatus, Request::BmsInfoStatus);
        if (m_cellPass == 1) {
            m_secondRoundPolled = true;
            startReply(BmsStatusWaitMs);
        }
        break;
    case BmsInfoData:
        if (++m_readCount == BmsData::Pages + 1) {
            setBusy(false);
            m_replyTimer->stop();
            if (m_cellPass == 1) // the last page of the second round never came
                failCellSecondRound();
            else
                emit bmsReadFinished(false);
        } else {
            sendRequest(BmsInfoData, Request::BmsInfoData);
        }
        break;
    case FirmwareStart:
    case TableStart:
        tickStartFrame();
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
    case TablePackets:
        tablePacketStep();
        break;
    default:
        break;
    }
}

void GatewayLink::onGuardTimer()
{
    if (m_busyMode == BusyRefresh || m_busyMode == BusyHistory || m_busyMode == BusyBmsInfo) {
        m_guardTimer->stop();
        setBusy(false);
        // Silence, or only replies to something else: the front end says so.
        if (!m_answered && (m_busyMode == BusyRefresh || m_busyMode == BusyBmsInfo))
            emit noAnswer(m_busyMode);
    }
}

void GatewayLink::markDownloadBusy()
{
    m_busyMode = BusyDownload;
    startGuard(DownloadGuardMs);
}

// ---------------------------------------------------------------- history

void GatewayLink::readHistory(int source, int blocks)
{
    if (reserved())
        return;
    m_historySource = qMax(0, source);
    m_historyBlocksTotal = blocks;
    m_historyBlocksLeft = blocks;
    m_historyCancelled = false;
    setBusy(true);
    requestHistoryBlock();
}

void GatewayLink::cancelHistory()
{
    m_historyCancelled = true;
}

void GatewayLink::requestHistoryBlock()
{
    m_busyMode = BusyHistory;
    // Each block is read afresh; bytes left by an abandoned block must not lead the next one.
    m_infoBytes.resize(0);
    m_historyPolls = 0;
    m_historyChunks = 0;
    m_chunkAwaited = false;
    const QString request = selectorRequest(Request::HistorySelectPrefix, m_historySource);
    sendRequest(HistoryStatus, request);
    startReply(HistoryStepMs);
    startGuard(HistoryGuardMs);
    qDebug() << request << "读取历史记录";
}

bool GatewayLink::appendHistoryChunk()
{
    // Only a data-window reply carries a chunk; anything else would shift the records. Each chunk
    // request is answered once: a second answer to it (a doubled reply) or one after the block ended
    // is not taken.
    if (!isReadReply(m_rxFrame, WindowDataBytes) || !m_chunkAwaited)
        return false;
    m_chunkAwaited = false;
    // The data window moves on with every read, so a chunk cannot be asked for again: once one is
    // missing, the block cannot be whole and the read ends as it does for a chunk never answered.
    if (m_historyChunks != m_readCount - 1 || m_readCount > HistoryChunksPerBlock) {
        stopHistoryRead();
        return false;
    }
    ++m_historyChunks;
    m_infoBytes.append(
        m_rxFrame.mid(ChunkOffset, m_readCount < HistoryChunksPerBlock ? ChunkBytes : LastChunkBytes));
    return true;
}

void GatewayLink::handleHistoryData()
{
    if (!appendHistoryChunk())
        return;
    if (m_historyChunks == HistoryChunksPerBlock) {
        emit historyBlock(m_infoBytes.left(HistoryBlockSize), m_historySource);
        m_infoBytes.resize(0);
        m_requestState = HistoryNextBlock;
        startReply(HistoryStepMs);
    }
}

void GatewayLink::historyStatusTick()
{
    if (!m_replyTimer->isActive())
        return;
    m_replyTimer->stop();
    // A status reply may be lost: the poll is repeated a step later. A BMU that never reports the
    // block ready ends the read instead of keeping it open for good.
    if (++m_historyPolls > MaxHistoryStatusPolls) {
        stopHistoryRead();
        return;
    }
    sendRequest(HistoryStatus, Request::HistoryStatus);
    qDebug() << "读取状态的指令：" + Request::HistoryStatus;
    startReply(HistoryStepMs);
}

void GatewayLink::stopHistoryRead()
{
    m_replyTimer->stop();
    m_chunkAwaited = false;
    // Replies still on their way must not start the polling again (state 6 takes nothing after the
    // sixth read anyway).
    if (m_requestState == HistoryStatus)
        m_requestState = Idle;
    const int block = m_historyBlocksTotal - m_historyBlocksLeft + 1;
    qDebug() << "history block" << block << "of" << m_historyBlocksTotal << "not received completely";
    // The BMU moves on by itself with every block asked for, so a block cannot be asked for again:
    // the read ends here, with the blocks read so far reported.
    setBusy(false);
    emit historyStopped(block, m_historyBlocksTotal);
    emit historyFinished(block - 1, m_historyBlocksTotal);
}

void GatewayLink::stopHistoryReadEmptySource()
{
    m_replyTimer->stop();
    m_guardTimer->stop();
    m_requestState = Idle;
    qDebug() << "history source" << m_historySource << "holds no records";
    setBusy(false);
    emit historySourceEmpty(m_historySource);
    emit historyFinished(0, m_historyBlocksTotal);
}

void GatewayLink::historyProgressStep()
{
    m_replyTimer->stop();
    --m_historyBlocksLeft;
    const int done = m_historyBlocksTotal - m_historyBlocksLeft;
    // Cancel takes effect here, between two blocks.
    if (m_historyCancelled) {
        qDebug() << "history reading cancelled," << m_historyBlocksLeft << "blocks not read";
        emit historyFinished(done, m_historyBlocksTotal);
        return;
    }
    emit historyProgress(done, m_historyBlocksTotal);
    if (m_historyBlocksLeft > 0 && !m_historyCancelled)
        requestHistoryBlock();
    else
        emit historyFinished(done, m_historyBlocksTotal);
}

// ---------------------------------------------------------------- BMS information

void GatewayLink::readBmsInformation(int module, bool twoBlocks)
{
    if (reserved())
        return;
    // A Read always starts with the first block; a five-module system's second round (cells 129 to
    // 160) follows by itself.
    m_cellPass = 0;
    m_twoBlocks = twoBlocks;
    m_cellPassModule = module;
    m_discardNextBlock = m_bmsModeUnsure;
    m_bmsModeUnsure = false;
    requestBmsInfo();
}

void GatewayLink::requestBmsInfo()
{
    m_infoBytes.resize(0);
    setBusy(true);
    m_requestState = BmsInfoStatus;
    m_busyMode = BusyBmsInfo;
    m_answered = false;
    m_secondRoundPolled = false;
    startGuard(BmsSelectorGuardMs);
    // The second round reads the module of the first.
    const QString request = selectorRequest(Request::BmsInfoSelectPrefix, m_cellPassModule);
    sendRequest(BmsInfoStatus, request);
    startReply(BmsStatusWaitMs);
    startGuard(BmsButtonsGuardMs);
    qDebug() << request << "读取BMS调试信息";
}

void GatewayLink::handleBmsInfoData()
{
    const QByteArray page = BmsData::pagePayload(m_rxFrame, m_readCount);
    if (!page.isEmpty()) {
        m_infoBytes.append(page);
        if (m_readCount == BmsData::Pages)
            qDebug() << "Case 4" << toHexText(m_infoBytes) << m_infoBytes.size();
    }
    if (m_readCount != BmsData::Pages)
        return;
    setBusy(false);
    // A mode word that was never answered may still be pending on the BMU, and the block after it is
    // the upper one: that read only uses the mode word up and is not shown; the Read starts over.
    if (m_discardNextBlock) {
        m_discardNextBlock = false;
        m_infoBytes.resize(0);
        qDebug() << "BMS block read to clear a pending mode word";
        m_replyTimer->stop();
        requestBmsInfo();
        return;
    }
    // Pages come in order, so only a block of exactly the right size holds every page in its place: a
    // lost page, or two replies taken while the fourth was awaited, leave it short or cut, and every
    // field after the gap would be shifted. Such a block is not reported.
    if (m_infoBytes.size() != BmsData::BlockSize) {
        qDebug() << "BMS information incomplete:" << m_infoBytes.size() << "bytes";
        m_infoBytes.resize(0);
        if (m_cellPass == 1)
            failCellSecondRound();
        else
            emit bmsReadFinished(false);
        return;
    }
    const QByteArray block = m_infoBytes;
    m_infoBytes.resize(0);
    emit bmsBlock(block, m_cellPassModule, m_cellPass);
    if (!m_twoBlocks) {
        emit bmsReadFinished(true);
        return;
    }
    ++m_cellPass;
    qDebug() << "KRA_CellsInfo=" << m_cellPass;
    if (m_cellPass == 1) {
        requestSecondCellBlock();
    } else {
        m_cellPass = 0;
        emit bmsReadFinished(true);
    }
}

void GatewayLink::requestSecondCellBlock()
{
    // The mode word switches the BMU to the remaining cells; its echo starts the second round.
    m_replyTimer->stop();
    m_modeWordTries = 1;
    sendRequest(BmsModeWord, Request::BmsModeWrite);
    startReply(ModeWordWaitMs);
}

void GatewayLink::handleBmsModeEcho()
{
    const ReplyCheck::Kind kind = ReplyCheck::classify(m_requestInFlight, m_rxFrame);
    if (kind == ReplyCheck::Kind::Exception) {
        failCellSecondRound();
        return;
    }
    if (toHexText(m_rxFrame).remove(QLatin1Char(' ')) == Request::BmsModeEcho) {
        qDebug() << "第二次读取BMS信息";
        m_replyTimer->stop();
        requestBmsInfo();
    }
}

// Every way the second round can fail ends the read here: the link goes back to idle, the next Read
// starts with the first block again.
void GatewayLink::failCellSecondRound()
{
    qDebug() << "second cell block of BMS" << m_cellPassModule << "not read";
    m_replyTimer->stop();
    m_requestState = Idle;
    m_cellPass = 0;
    m_infoBytes.resize(0);
    setBusy(false);
    emit bmsSecondRoundFailed(m_cellPassModule);
    emit bmsReadFinished(false);
}

// ---------------------------------------------------------------- transfers

bool GatewayLink::transferRunning() const
{
    const bool transferState = m_requestState == FirmwareStart || m_requestState == FirmwarePackets ||
                               m_requestState == FirmwareConfirm || m_requestState == TableStart ||
                               m_requestState == TablePackets;
    return transferState && m_replyTimer->isActive();
}

void GatewayLink::transferFirmware(const FirmwareJob& job)
{
    if (reserved())
        return;
    stopWatching();
    m_transfer = Transfer::Firmware;
    m_firmware = job;
    setBusy(true);
    m_retryCount = 0;
    sendTransferFrame(FirmwareStart, appendCrc(m_firmware.startFrame));
    startReply(StartFrameMs);
}

void GatewayLink::transferTable(const QString& startFrame, const QStringList& packets)
{
    if (reserved())
        return;
    stopWatching();
    m_transfer = Transfer::Table;
    m_tableStartFrame = startFrame;
    m_tablePackets = packets;
    // Nothing else may send to the device until the table is through, as for a firmware transfer.
    setBusy(true);
    m_retryCount = 0;
    sendTransferFrame(TableStart, appendCrc(m_tableStartFrame));
    startReply(StartFrameMs);
}

void GatewayLink::sendTransferFrame(int state, const QString& frameText)
{
    m_transferAwaited = toFrame(frameText).left(EchoHeader);
    sendRequest(state, frameText);
}

// Whether the reply answers the start frame or packet in flight: its write echo, or the device's
// refusal (which the confirmation read then reports). A frame is answered once. Every packet goes to
// the same register, so an echo cannot tell a packet from the one before; but a second answer to one
// send, or the late echo of a resent start frame, would otherwise advance past a packet never sent.
bool GatewayLink::takeTransferAnswer()
{
    if (m_transferAwaited.isEmpty())
        return false;
    const bool echo = m_rxFrame.size() == EchoSize && m_rxFrame.startsWith(m_transferAwaited);
    const bool refusal = m_rxFrame.size() == ExceptionSize &&
                         static_cast<quint8>(m_rxFrame.at(1)) == (WriteMultiple | ExceptionFlag);
    if (!echo && !refusal)
        return false;
    m_transferAwaited.clear();
    return true;
}

void GatewayLink::tickStartFrame()
{
    ++m_retryCount;
    m_replyTimer->stop();
    emit linkEvent(Event::Timeout, QStringLiteral("state %1").arg(m_requestState));
    if (m_retryCount >= StartFrameTries) {
        setBusy(false);
        emit transferFinished(false, UpdateTexts::NoResponse);
        return;
    }
    startReply(ResendMs);
    emit linkEvent(Event::Retry, QStringLiteral("start frame, try %1").arg(m_retryCount + 1));
    sendTransferFrame(m_requestState, appendCrc(m_transfer == Transfer::Firmware ? m_firmware.startFrame
                                                                                 : m_tableStartFrame));
}

void GatewayLink::sendPacket()
{
    const bool firmware = m_transfer == Transfer::Firmware;
    const QStringList& packets = firmware ? m_firmware.packets : m_tablePackets;
    const bool last = m_packetIndex == packets.size() - 1;
    const QString prefix = firmware ? Firmware::packetPrefix(m_firmware.target) : Request::TablePacketPrefix;
    const QString frame = appendCrc(Firmware::packetFrame(prefix, m_packetIndex, packets.at(m_packetIndex), last));
    emit transferProgress(m_transfer, m_packetIndex + 1, packets.size());
    sendTransferFrame(firmware ? FirmwarePackets : TablePackets, frame);
}

void GatewayLink::firmwarePacketStep()
{
    ++m_retryCount;
    m_replyTimer->stop();
    if (m_retryCount >= FirmwarePacketTicks) {
        setBusy(false);
        emit transferFinished(false, UpdateTexts::TransferError);
        return;
    }
    if (m_retryCount > 1)
        emit linkEvent(Event::Retry, QStringLiteral("packet %1").arg(m_packetIndex + 1));
    if (m_packetIndex == 0)
        emit transferMessage(UpdateTexts::Updating, UpdateTexts::Blue);
    if (m_packetIndex < m_firmware.packets.size()) {
        startReply(ResendMs);
        sendPacket();
        return;
    }
    // Every packet is acknowledged: ask whether the device holds the complete image.
    setBusy(false);
    m_retryCount = 0;
    sendRequest(FirmwareConfirm, Firmware::confirmRequest(m_firmware.target));
    startReply(ConfirmWaitMs);
}

void GatewayLink::handleFirmwareConfirm()
{
    // Only the answer to a confirmation read still awaited counts.
    if (!m_replyTimer->isActive() || !isConfirmation(m_rxFrame))
        return;
    m_replyTimer->stop();
    const bool complete = confirmationWord(m_rxFrame) == QLatin1String("0000");
    m_rxFrame.clear();
    if (!complete) {
        emit transferFinished(false, UpdateTexts::UpdateFailure);
        return;
    }
    if (m_firmware.target == Firmware::Target::Bmu)
        emit transferFinished(true, UpdateTexts::UpdateSuccessful);
    else
        emit transferFinished(true, QStringList{UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered,
                                                UpdateTexts::BmsTakesLong}
                                        .join(QLatin1Char('\n')));
}

void GatewayLink::firmwareConfirmTick()
{
    m_replyTimer->stop();
    // A BMU that has the whole image restarts into it and may never answer: whether the update took
    // shows in the version it runs afterwards, not in the silence.
    if (m_firmware.target == Firmware::Target::Bmu) {
        startUpdateWatch(UpdateWatch::BmuRestart);
        return;
    }
    if (++m_retryCount >= ConfirmReads) {
        emit transferFinished(false, UpdateTexts::NoResponse);
        return;
    }
    emit linkEvent(Event::Retry, QStringLiteral("confirmation read"));
    sendRequest(FirmwareConfirm, Firmware::confirmRequest(m_firmware.target));
    startReply(ResendMs);
}

void GatewayLink::tablePacketStep()
{
    ++m_retryCount;
    m_replyTimer->stop();
    if (m_retryCount >= TablePacketTicks) {
        setBusy(false);
        emit transferFinished(false, UpdateTexts::UpdatingFailure);
        return;
    }
    if (m_retryCount > 1)
        emit linkEvent(Event::Retry, QStringLiteral("packet %1").arg(m_packetIndex + 1));
    if (m_packetIndex == 0)
        emit transferMessage(UpdateTexts::Updating, QString());
    if (m_packetIndex < m_tablePackets.size()) {
        startReply(ResendMs);
        sendPacket();
        return;
    }
    setBusy(false);
    sendRequest(TableConfirm, Request::TableConfirm);
    // The reply timer has no step in this state; an unanswered read is repeated by the watch.
    startUpdateWatch(UpdateWatch::TableConfirm);
}

void GatewayLink::handleTableConfirm()
{
    if (m_updateWatch.kind != UpdateWatch::TableConfirm || !isConfirmation(m_rxFrame))
        return;
    stopWatching();
    if (confirmationWord(m_rxFrame) == QLatin1String("0000"))
        emit transferFinished(true, UpdateTexts::TableTransferred + QLatin1Char('\n') + UpdateTexts::TableWait);
    else
        emit transferFinished(false, UpdateTexts::UpdatingFailure);
}

// ---------------------------------------------------------------- after the last packet

void GatewayLink::startUpdateWatch(UpdateWatch::Kind kind)
{
    m_updateWatch.kind = kind;
    if (kind == UpdateWatch::BmuRestart) {
        emit transferMessage(UpdateTexts::WaitingForRestart, UpdateTexts::Blue);
        m_updateWatch.left = m_updateWatch.restartChecks;
        m_updateWatch.expectedVersion = m_firmware.version;
        m_updateWatch.seenVersion.clear();
        emit restartWatchStarted();
        m_updateWatchTimer->start(ms(m_updateWatch.intervalMs));
    } else {
        m_updateWatch.left = ConfirmReads - 1; // the first read is already out
        m_updateWatchTimer->start(ms(ConfirmWaitMs));
    }
}

void GatewayLink::stopWatching()
{
    m_updateWatch.kind = UpdateWatch::None;
    m_updateWatchTimer->stop();
}

void GatewayLink::updateWatchTick()
{
    switch (m_updateWatch.kind) {
    case UpdateWatch::BmuRestart:
        if (m_updateWatch.left <= 0) {
            finishRestartCheck(false);
            return;
        }
        --m_updateWatch.left;
        // The main information shows the running version (see checkRestartedVersion); a read still in
        // progress from the user's own Refresh serves as well.
        if (!m_replyTimer->isActive())
            refresh();
        m_updateWatchTimer->start(ms(m_updateWatch.intervalMs));
        break;
    case UpdateWatch::TableConfirm:
        // Another exchange took the link over; its replies are not the confirmation.
        if (m_requestState != TableConfirm) {
            stopWatching();
            emit transferFinished(false, QString());
            return;
        }
        if (m_updateWatch.left <= 0) {
            stopWatching();
            emit transferFinished(false, UpdateTexts::NoResponse);
            return;
        }
        --m_updateWatch.left;
        emit linkEvent(Event::Retry, QStringLiteral("table confirmation read"));
        sendRequest(TableConfirm, Request::TableConfirm);
        m_updateWatchTimer->start(ms(ResendMs));
        break;
    case UpdateWatch::None:
        break;
    }
}

void GatewayLink::checkRestartedVersion(const QByteArray& mainInfo)
{
    if (m_updateWatch.kind != UpdateWatch::BmuRestart)
        return;
    m_updateWatch.seenVersion = SystemInfo::decode(mainInfo).bmuVersion;
    emit restartChecked(m_updateWatch.seenVersion);
    if (Firmware::sameVersionText(m_updateWatch.seenVersion, m_updateWatch.expectedVersion))
        finishRestartCheck(true);
}

void GatewayLink::finishRestartCheck(bool updated)
{
    stopWatching();
    if (updated) {
        emit transferFinished(true, UpdateTexts::UpdateSuccessful);
        return;
    }
    if (m_updateWatch.seenVersion.isEmpty())
        emit transferFinished(false, UpdateTexts::NoResponse);
    else
        emit transferFinished(false, UpdateTexts::RestartedWithOldVersion.arg(m_updateWatch.seenVersion,
                                                                             m_updateWatch.expectedVersion) +
                                         QLatin1Char('\n') + UpdateTexts::UpdateFailure);
}
