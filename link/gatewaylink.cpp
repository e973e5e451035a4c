#include "link/gatewaylink.h"

#include <QDateTime>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include "link/linkevents.h"
#include "link/linkreplies.h"
#include "link/replycheck.h"
#include "link/requests.h"
#include "status/bmsdata.h"
#include "status/systeminfo.h"
#include "update/updatetexts.h"

using namespace Link;
using namespace Link::Timing;
using namespace Link::Limits;
using namespace LinkReplies;

namespace {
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
    m_busy = busy;
    emit busyChanged(busy);
}

bool GatewayLink::isIdle() const
{
    return isConnected() && !m_busy && !reserved() && !m_historyRunning && !m_replyTimer->isActive() &&
           !m_updateWatchTimer->isActive() && m_updateWatch.kind == UpdateWatch::None;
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
                   m_userDisconnected ? ReleasedByUser : ConnectionLost);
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
    // Another exchange takes the link from a history read (its buttons are back after the selector's
    // guard): the read ends here, with the blocks read so far.
    if (m_historyRunning && state != HistoryStatus && state != HistoryData) {
        qDebug() << "history read ended by another request";
        finishHistoryRead(m_historyBlocksTotal - m_historyBlocksLeft);
    }
    m_requestState = state;
    m_requestInFlight = toFrame(requestText);
    if (!isConnected())
        return false;
    const bool written = m_socket->write(m_requestInFlight) > 0;
    // Out now, not when the event loop next gets round to it: the waits that follow (a selector's
    // 3 s before its status is read) are counted from here, and a busy window must not let two
    // requests leave together.
    if (written) {
        m_socket->flush();
        emit frameSent(m_requestInFlight, now());
    }
    return written;
}

void GatewayLink::refresh()
{
    // A history read cannot take a Refresh in the middle: its read counter and reply step are the
    // Refresh's too. (Its buttons may be back between blocks, after a cancel that takes effect at the
    // end of the block.)
    if (reserved() || m_historyRunning)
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
    m_historyRunning = false;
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
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        m_bytesSinceTick = true;
    const QList<QByteArray> frames = m_assembler.feed(bytes, &report);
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
        // The first read's reply, late on a slow link, comes before the second's: it is still the
        // first part, and the second reply completes the block.
        if (m_infoBytes.isEmpty() && isReadReply(m_rxFrame, MainInfoFirstData)) {
            m_infoBytes.append(m_rxFrame.left(MainInfoFirstBytes));
            break;
        }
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
            m_lateTicks = 0;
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
            m_pagesTaken = 0;
            m_lateTicks = 0;
            m_infoBytes.resize(0);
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
    if (m_infoBytes.size() != SystemInfo::Byte::MainInfoSize) {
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
    // A frame still coming in (bytes came since the last tick) is a reply late on a slow link, which the
    // next step may still take; one that stopped growing belongs to an exchange that is over.
    if (m_assembler.pendingSize() > 0 && !m_bytesSinceTick) {
        emit linkEvent(Event::PartialDropped, QStringLiteral("%1 bytes").arg(m_assembler.pendingSize()));
        m_assembler.clear();
    }
    m_bytesSinceTick = false;
    if (m_requestState == BmsModeWord) { // no echo of the mode word
        emit linkEvent(Event::Timeout, stateName(m_requestState));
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
        emit linkEvent(Event::Timeout, stateName(m_requestState));
        setBusy(false);
        break;
    case ConfigWrite:
        emit linkEvent(Event::Timeout, stateName(m_requestState));
        m_replyTimer->stop();
        m_requestState = Idle; // a late echo is no longer taken for a success
        setBusy(false);
        emit configurationUnanswered();
        break;
    case HistoryStatus:
        historyStatusTick();
        break;
    case HistoryData:
        if (m_readCount < HistoryChunksPerBlock) {
            ++m_readCount;
            qDebug() << "正在发送读取数据";
            sendRequest(HistoryData, Request::HistoryData);
            qDebug() << "发送的数据为：" + Request::HistoryData;
        } else if (++m_lateTicks > LatePageTicks) {
            // Every chunk was asked for and the late replies had their time.
            emit linkEvent(Event::Timeout, QStringLiteral("%1, %2 of %3 chunks answered")
                                               .arg(stateName(m_requestState))
                                               .arg(m_historyChunks)
                                               .arg(HistoryChunksPerBlock));
            stopHistoryRead();
        }
        break;
    case BmsInfoStatus:
        m_replyTimer->stop();
        // The status is read when the selector's wait is over: only a poll that is already out and
        // still not ready makes this tick a timeout.
        if (m_secondRoundPolled)
            emit linkEvent(Event::Timeout, stateName(m_requestState));
        // In the second round a status that never reads ready (or is never answered) ends the read
        // instead of leaving it waiting with the first round's cells on show.
        if (m_cellPass == 1 && m_secondRoundPolled) {
            failCellSecondRound();
            break;
        }
        sendRequest(BmsInfoStatus, Request::BmsInfoStatus);
        if (m_cellPass == 1) {
            m_secondRoundPolled = true;
            startReply(BmsStatusWaitMs);
        }
        break;
    case BmsInfoData:
        bmsPageTick();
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
