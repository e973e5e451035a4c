#include "core/link/gatewaylink.h"

#include <QTcpSocket>

#include "core/link/linkevents.h"
#include "core/link/qtlinkio.h"
#include "core/platform/logging.h"
#include "core/protocol/frame.h"
#include "core/protocol/linkreplies.h"
#include "core/protocol/registers.h"
#include "core/protocol/replycheck.h"
#include "core/status/bmsdata.h"
#include "core/status/systeminfo.h"

using namespace Link;
using namespace Link::Timing;
using namespace Link::Limits;
using namespace LinkReplies;

GatewayLink::GatewayLink(QObject* parent) : QObject(parent)
{
    auto transport = std::make_unique<QtLinkTransport>();
    m_qtSocket = transport->socket();
    m_ownTransport = std::move(transport);
    m_ownClock = std::make_unique<QtLinkClock>();
    m_transport = m_ownTransport.get();
    m_clock = m_ownClock.get();
    setUp();
}

GatewayLink::GatewayLink(LinkTransport& transport, LinkClock& clock, QObject* parent)
    : QObject(parent), m_transport(&transport), m_clock(&clock)
{
    setUp();
}

void GatewayLink::setUp()
{
    qRegisterMetaType<Link::Event>();
    qRegisterMetaType<GatewayLink::TransferResult>();
    qRegisterMetaType<Link::RequestState>();
    qRegisterMetaType<Link::BusyMode>();
    LinkTransport::Events events;
    events.connected = [this] { onSocketConnected(); };
    events.disconnected = [this] { onSocketDisconnected(); };
    events.error = [this] { onSocketError(); };
    events.received = [this](const QByteArray& bytes) { onBytesReceived(bytes); };
    m_transport->setEvents(std::move(events));

    m_replyTimer = m_clock->makeTimer([this] { onReplyTimer(); });
    m_guardTimer = m_clock->makeTimer([this] { onGuardTimer(); });
    m_readBackTimer = m_clock->makeTimer([this] {
        if (m_requestState == RequestState::ConfigRead && !m_inFlightAnswered)
            reportUnanswered(stateName(m_requestState));
    });
    m_readBackTimer->setSingleShot(true);

    m_connectWait = m_clock->makeTimer([this] {
        m_transport->abort();
        finishConnectAttempt(false);
    });
    m_connectWait->setSingleShot(true);

    m_reconnectTimer = m_clock->makeTimer([this] {
        if (m_reconnecting) { // the attempt got no answer in time
            m_transport->abort();
            reconnectAttemptFailed();
            return;
        }
        m_reconnecting = true;
        m_reconnectTimer->start(ms(ConnectWaitMs));
        emit linkEvent(Event::Reconnect, QStringLiteral("%1:%2").arg(m_host).arg(m_port));
        m_transport->connectTo(m_host, m_port);
    });
    m_reconnectTimer->setSingleShot(true);

    m_updateWatchTimer = m_clock->makeTimer([this] { updateWatchTick(); });
    m_updateWatchTimer->setSingleShot(true);
}

GatewayLink::~GatewayLink()
{
    // The connection's last events must not reach a link that is going away.
    m_transport->setEvents({});
    m_transport->abort();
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
    // A transfer keeps the buttons until its outcome, also when a read of its own ends in between.
    m_busy = busy || m_transferHolding;
    emit busyChanged(m_busy);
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
    m_transport->abort();
    m_assembler.clear();
    m_connectWait->start(ms(ConnectWaitMs));
    m_transport->connectTo(m_host, m_port);
}

void GatewayLink::disconnectFromGateway()
{
    m_userDisconnected = true;
    m_connectPending = false;
    m_reconnecting = false;
    m_reconnectTimer->stop();
    m_connectWait->stop();
    m_transport->disconnectFromHost();
    emit connectionChanged(false);
}

bool GatewayLink::isConnected() const
{
    return m_transport->isConnected();
}

void GatewayLink::onSocketError()
{
    if (m_connectPending && !isConnected()) {
        emit linkEvent(Event::ConnectFailed, m_transport->errorString());
        finishConnectAttempt(false);
    } else if (m_reconnecting && !isConnected()) {
        emit linkEvent(Event::ConnectFailed, m_transport->errorString());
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
    qCDebug(lcLink) << "连接成功";
    m_assembler.clear();
    m_linkWorked = false;
    m_staleWriteAnswerUntil = -1; // what the old connection still owed never comes
    m_echoesOwed.clear();
    m_connectedAt = m_clock->monotonicMs();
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
    qCDebug(lcLink) << "连接失败";
    m_transport->abort();
    if (m_assembler.pendingSize() > 0)
        emit linkEvent(Event::PartialDropped, QStringLiteral("%1 bytes").arg(m_assembler.pendingSize()));
    m_assembler.clear();
    emit linkEvent(Event::Disconnected, m_userDisconnected ? ReleasedByUser : ConnectionLost);
    emit connectionChanged(false);
    // The gateway takes a single client: after the user's own Disconnect it must stay free.
    if (m_userDisconnected)
        return;
    const bool worked =
        m_linkWorked || (m_connectedAt >= 0 && m_clock->monotonicMs() - m_connectedAt >= ConnectionWorkedMs);
    m_connectedAt = -1;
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

bool GatewayLink::sendRequest(RequestState state, const QByteArray& frame)
{
    // Another exchange takes the link from a history read (its buttons are back after the selector's
    // guard): the read ends here, with the blocks read so far.
    if (m_historyRunning && state != RequestState::HistoryStatus && state != RequestState::HistoryData) {
        qCDebug(lcLink) << "history read ended by another request";
        finishHistoryRead(m_historyBlocksTotal - m_historyBlocksLeft);
    }
    // The same for a BMS read and a Refresh whose buttons came back with their guard time: each ends
    // with its outcome, and the one that took the link over goes on.
    const bool bmsState = state == RequestState::BmsInfoStatus || state == RequestState::BmsInfoData ||
                          state == RequestState::BmsModeWord;
    if (m_bmsReadRunning && !bmsState) {
        qCDebug(lcLink) << "BMS read ended by another request";
        m_bmsReadRunning = false;
        m_cellPass = 0;
        m_infoBytes.resize(0);
        emit bmsReadFinished(false);
    }
    if (m_writeRunning && state != RequestState::ConfigWrite) {
        qCDebug(lcLink) << "settings write ended by another request";
        m_writeRunning = false;
        m_replyTimer->stop();
        emit configurationUnanswered();
    }
    if (m_refreshRunning && state != RequestState::MainInfoFirst && state != RequestState::MainInfoSecond) {
        qCDebug(lcLink) << "Refresh ended by another request";
        m_refreshRunning = false;
        m_infoBytes.resize(0);
        emit mainInformationIncomplete(m_mainInfoRefusal);
    }
    m_requestState = state;
    m_requestInFlight = frame;
    m_inFlightAnswered = false;
    // The read-back's wait ends with the next request: an answer after it is no longer the read-back's.
    m_readBackTimer->stop();
    if (!isConnected())
        return false;
    // Out now, not when the event loop next gets round to it: the waits that follow (a selector's
    // 3 s before its status is read) are counted from here, and a busy window must not let two
    // requests leave together.
    const bool written = m_transport->write(m_requestInFlight);
    if (written)
        emit frameSent(m_requestInFlight, m_clock->wallMs());
    if (written && state == RequestState::ConfigRead)
        m_readBackTimer->start(ms(ReadBackWaitMs));
    return written;
}

void GatewayLink::refresh()
{
    // A history read cannot take a Refresh in the middle: its read counter and reply step are the
    // Refresh's too. (Its buttons may be back between blocks, after a cancel that takes effect at the
    // end of the block.)
    // Nor while a settings write waits for its answer: the write holds the buttons until then.
    if ((reserved() && !m_watchRefresh) || m_historyRunning || m_writeRunning)
        return;
    // A BMS read still stepping (its buttons back after the guard time) gives way: its step stops here
    // and the Refresh's first read ends it.
    if (m_bmsReadRunning)
        m_replyTimer->stop();
    m_answered = false;
    m_mainInfoRefusal = 0;
    m_refreshRunning = true;
    emit refreshStarted();
    setBusy(true);
    readMainInfo();
    m_busyMode = BusyMode::Refresh;
    startGuard(RefreshGuardMs);
}

void GatewayLink::readMainInfo()
{
    m_readCount = 1;
    if (m_replyTimer->isActive())
        return;
    m_firstReadAnswered = false;
    // A sequence abandoned earlier may have left part of its payload behind.
    m_infoBytes.resize(0);
    if (sendRequest(RequestState::MainInfoFirst, Frame::read(Registers::MainInfoFirst)))
        startReply(PacingMs);
}

void GatewayLink::readConfiguration()
{
    if (reserved())
        return;
    sendRequest(RequestState::ConfigRead, Frame::read(Registers::Settings));
}

void GatewayLink::writeConfiguration(const QByteArray& settings)
{
    if (reserved())
        return;
    setBusy(true);
    // The write holds the buttons until its answer or its wait ends; the guard time of a Refresh
    // before must not give them back in between.
    m_guardTimer->stop();
    m_busyMode = BusyMode::Idle;
    startReply(ConfigWriteWaitMs);
    sendRequest(RequestState::ConfigWrite, Frame::writeMultiple(Registers::Settings.address, settings));
    m_writeRunning = true;
    qCDebug(lcLink) << "写入的信息:" << toHexText(m_requestInFlight);
}

void GatewayLink::cancel()
{
    const bool wasBusy = m_replyTimer->isActive() || m_requestState != RequestState::Idle;
    m_refreshRunning = false;
    m_bmsReadRunning = false;
    m_writeRunning = false;
    m_transferHolding = false;
    m_replyTimer->stop();
    m_guardTimer->stop();
    stopWatching();
    m_requestState = RequestState::Idle;
    m_historyRunning = false;
    m_cellPass = 0;
    m_infoBytes.resize(0);
    m_transferAwaited.clear();
    if (wasBusy)
        setBusy(false);
}

// ---------------------------------------------------------------- receiving

void GatewayLink::onBytesReceived(const QByteArray& bytes)
{
    ReplyAssembler::Report report;
    if (!bytes.isEmpty())
        m_bytesSinceTick = true;
    const QList<QByteArray> frames = m_assembler.feed(bytes, &report);
    for (const QByteArray& bad : qAsConst(report.badCrc))
        emit linkEvent(Event::BadCrc, toHexText(bad));
    if (report.skipped > 0)
        emit linkEvent(Event::BytesSkipped, QStringLiteral("%1 bytes").arg(report.skipped));
    QByteArray previous;
    for (const QByteArray& frame : frames) {
        emit frameReceived(frame, m_clock->wallMs());
        m_linkWorked = true;
        const bool related = ReplyCheck::classify(m_requestInFlight, frame) != ReplyCheck::Kind::Unrelated;
        if (related) {
            m_answered = true;
            m_inFlightAnswered = true;
        } else
            emit linkEvent(Event::Unexpected, toHexText(frame));
        // Replies come in the order of the requests: once a later request is answered, the late answer
        // of an unanswered settings write can no longer come.
        if (related && m_requestState != RequestState::ConfigWrite)
            m_staleWriteAnswerUntil = -1;
        // The same echo twice in one arrival is one echo sent twice, not the echoes of two selectors.
        if (frame != previous)
            noteSelectorEcho(frame, related);
        previous = frame;
        m_rxFrame = frame;
        dispatchReply();
    }
}

void GatewayLink::dispatchReply()
{
    switch (m_requestState) {
    case RequestState::MainInfoFirst:
        if (m_inFlightAnswered)
            m_firstReadAnswered = true;
        // Only the reply to this read counts, and only once: anything else would shift the fields.
        if (m_infoBytes.isEmpty() && isReadReply(m_rxFrame, MainInfoFirstData))
            m_infoBytes.append(m_rxFrame.left(MainInfoFirstBytes));
        else if (ReplyCheck::classify(m_requestInFlight, m_rxFrame) == ReplyCheck::Kind::Exception)
            m_mainInfoRefusal = ReplyCheck::exceptionCode(m_rxFrame);
        break;
    case RequestState::MainInfoSecond:
        // The first read's reply, late on a slow link, comes before the second's: it is still the
        // first part, and the second reply completes the block.
        if (m_infoBytes.isEmpty() && isReadReply(m_rxFrame, MainInfoFirstData)) {
            m_infoBytes.append(m_rxFrame.left(MainInfoFirstBytes));
            m_firstReadAnswered = true;
            break;
        }
        if (m_replyTimer->isActive()) {
            m_replyTimer->stop();
            setBusy(false);
        }
        handleMainInfo();
        // The read-back belongs to the Refresh, the restart check's own included.
        sendRequest(RequestState::ConfigRead, Frame::read(Registers::Settings));
        break;
    case RequestState::ConfigRead:
        m_readBackTimer->stop();
        emit configurationReply(m_rxFrame);
        qCDebug(lcLink) << "Reading susseccful" << toHexText(m_rxFrame);
        break;
    case RequestState::ConfigWrite:
        handleConfigWrite();
        break;
    case RequestState::HistoryStatus: {
        // Only the answer to the status read in flight: a late one to a read of the exchange before
        // says nothing of this block.
        const bool ready = statusReady(m_rxFrame) &&
                           ReplyCheck::classify(m_requestInFlight, m_rxFrame) == ReplyCheck::Kind::Answer;
        if (statusNothingThere(m_requestInFlight, m_rxFrame)) {
            stopHistoryReadEmptySource();
            break;
        }
        // A status read says ready for the block the BMU gathered last: without the selector's echo,
        // that may be the block before, so nothing of it can be handed up as this one.
        if (ready && !m_selectorTaken) {
            qCDebug(lcLink) << "history selector not seen taken";
            stopHistoryRead();
            break;
        }
        if (ready) {
            m_readCount = 0;
            m_lateTicks = 0;
            m_requestState = RequestState::HistoryData;
        } else {
            m_replyTimer->stop();
        }
        startReply(PacingMs);
        break;
    }
    case RequestState::HistoryData:
        handleHistoryData();
        break;
    case RequestState::BmsInfoStatus: {
        const bool ready = statusReady(m_rxFrame) &&
                           ReplyCheck::classify(m_requestInFlight, m_rxFrame) == ReplyCheck::Kind::Answer;
        if (m_cellPass == 0 && statusNothingThere(m_requestInFlight, m_rxFrame)) {
            endBmsReadNotReady(true);
            break;
        }
        // Ready, but perhaps for the module read before: without the selector's echo the block that
        // follows cannot be told from that one.
        if (ready && !m_selectorTaken) {
            qCDebug(lcLink) << "BMS selector not seen taken";
            m_replyTimer->stop();
            m_requestState = RequestState::Idle;
            setBusy(false);
            m_pagesTaken = 0;
            endIncompleteBmsBlock();
            break;
        }
        if (ready) {
            m_readCount = 0;
            m_pagesTaken = 0;
            m_lastTaken.clear();
            m_lateTicks = 0;
            m_infoBytes.resize(0);
            m_requestState = RequestState::BmsInfoData;
            startReply(PacingMs);
        }
        break;
    }
    case RequestState::BmsInfoData:
        handleBmsInfoData();
        break;
    case RequestState::FirmwareStart:
    case RequestState::TableStart:
        if (!takeTransferAnswer())
            break;
        m_replyTimer->stop();
        m_requestState = m_requestState == RequestState::FirmwareStart ? RequestState::FirmwarePackets
                                                                       : RequestState::TablePackets;
        m_retryCount = 0;
        m_packetIndex = 0;
        startReply(NextPacketMs);
        emit transferStage(m_transfer, TransferStage::Started);
        break;
    case RequestState::FirmwarePackets:
    case RequestState::TablePackets:
        if (!takeTransferAnswer())
            break;
        m_replyTimer->stop();
        m_retryCount = 0;
        ++m_packetIndex;
        startReply(NextPacketMs);
        break;
    case RequestState::FirmwareConfirm:
        handleFirmwareConfirm();
        break;
    case RequestState::TableConfirm:
        handleTableConfirm();
        break;
    case RequestState::BmsModeWord:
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
    else if (ReplyCheck::classify(m_requestInFlight, m_rxFrame) == ReplyCheck::Kind::Exception)
        m_mainInfoRefusal = ReplyCheck::exceptionCode(m_rxFrame);
    m_refreshRunning = false;
    if (!m_firstReadAnswered)
        reportUnanswered(stateName(RequestState::MainInfoFirst));
    if (m_infoBytes.size() != SystemInfo::Byte::MainInfoSize) {
        qCDebug(lcLink) << "main information incomplete:" << m_infoBytes.size() << "bytes";
        m_infoBytes.resize(0);
        emit mainInformationIncomplete(m_mainInfoRefusal);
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
    // The late answer of the write before, which went unanswered: it comes before this write's own.
    if (m_clock->monotonicMs() < m_staleWriteAnswerUntil) {
        m_staleWriteAnswerUntil = -1;
        emit linkEvent(Event::Unexpected,
                       QStringLiteral("late answer of an earlier settings write: ") + toHexText(m_rxFrame));
        return;
    }
    m_replyTimer->stop();
    m_writeRunning = false;
    m_requestState = RequestState::Idle;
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
    const bool replyComingIn = m_assembler.pendingSize() > 0 && m_bytesSinceTick;
    if (m_assembler.pendingSize() > 0 && !m_bytesSinceTick) {
        emit linkEvent(Event::PartialDropped, QStringLiteral("%1 bytes").arg(m_assembler.pendingSize()));
        m_assembler.clear();
    }
    m_bytesSinceTick = false;
    if (m_requestState == RequestState::BmsModeWord) { // no echo of the mode word
        reportUnanswered(stateName(m_requestState));
        if (m_modeWordTries < ModeWordTries) {
            ++m_modeWordTries;
            emit linkEvent(Event::Retry, QStringLiteral("mode word, try %1").arg(m_modeWordTries));
            sendRequest(RequestState::BmsModeWord, modeWordRequest());
            return; // the timer keeps its interval
        }
        m_bmsModeUnsure = true; // the BMU may have taken it all the same
        failCellSecondRound();
        return;
    }
    switch (m_requestState) {
    case RequestState::MainInfoFirst:
        if (--m_readCount <= 0)
            m_replyTimer->stop();
        sendRequest(RequestState::MainInfoSecond, Frame::read(Registers::MainInfoSecond));
        break;
    case RequestState::MainInfoSecond:
        // Past the guard time, still waiting for a reply that trickles in: it is given up once no byte
        // came for a whole step.
        if (!replyComingIn)
            giveUpRefresh();
        break;
    case RequestState::ConfigWrite:
        reportUnanswered(stateName(m_requestState));
        m_replyTimer->stop();
        m_writeRunning = false;
        m_requestState = RequestState::Idle; // a late echo is no longer taken for a success
        // ... nor for the next write's: the echo carries no values, so one that comes late would
        // answer a write that never reached the BMU.
        m_staleWriteAnswerUntil = m_clock->monotonicMs() + ms(StaleWriteAnswerMs);
        setBusy(false);
        emit configurationUnanswered();
        break;
    case RequestState::HistoryStatus:
        historyStatusTick();
        break;
    case RequestState::HistoryData:
        if (m_readCount < HistoryChunksPerBlock) {
            ++m_readCount;
            qCDebug(lcLink) << "正在发送读取数据";
            sendRequest(RequestState::HistoryData, Frame::read(Registers::HistoryData));
            qCDebug(lcLink) << "发送的数据为：" + toHexText(m_requestInFlight);
        } else if (++m_lateTicks > LatePageTicks) {
            // Every chunk was asked for and the late replies had their time: each chunk not answered
            // is one request unanswered.
            const QString what = QStringLiteral("%1, %2 of %3 chunks answered")
                                     .arg(stateName(m_requestState))
                                     .arg(m_historyChunks)
                                     .arg(HistoryChunksPerBlock);
            for (int chunk = m_historyChunks; chunk < HistoryChunksPerBlock; ++chunk)
                reportUnanswered(what);
            stopHistoryRead();
        }
        break;
    case RequestState::BmsInfoStatus:
        m_replyTimer->stop();
        // The status is read when the selector's wait is over: only a poll that is already out and
        // still unanswered makes this tick a timeout (one answered "not ready" is an answer; the
        // selector's echo may still come, and counts when its block ends without it).
        if ((m_secondRoundPolled || m_bmsStatusPolls > 0) && !m_inFlightAnswered)
            reportUnanswered(stateName(m_requestState));
        // In the second round a status that never reads ready (or is never answered) ends the read
        // instead of leaving it waiting with the first round's cells on show.
        if (m_cellPass == 1 && m_secondRoundPolled) {
            failCellSecondRound();
            break;
        }
        // In the first round the status is read again at the same interval, a few times, before the
        // module is reported as not ready: the read ends either way.
        if (m_cellPass == 0 && m_bmsStatusPolls >= BmsStatusPolls) {
            endBmsReadNotReady(false);
            break;
        }
        sendRequest(RequestState::BmsInfoStatus, Frame::read(Registers::BmsInfoStatus));
        if (m_cellPass == 1)
            m_secondRoundPolled = true;
        else
            ++m_bmsStatusPolls;
        startReply(BmsStatusWaitMs);
        break;
    case RequestState::BmsInfoData:
        bmsPageTick();
        break;
    case RequestState::FirmwareStart:
    case RequestState::TableStart:
        tickStartFrame();
        break;
    case RequestState::FirmwarePackets:
        firmwarePacketStep();
        break;
    case RequestState::FirmwareConfirm:
        firmwareConfirmTick();
        break;
    case RequestState::HistoryNextBlock:
        historyProgressStep();
        break;
    case RequestState::TablePackets:
        tablePacketStep();
        break;
    default: // idle, the settings read-back, and the table confirmation (the update watch reads it again)
        break;
    }
}

void GatewayLink::onGuardTimer()
{
    if (m_busyMode == BusyMode::Refresh || m_busyMode == BusyMode::History ||
        m_busyMode == BusyMode::BmsInfo) {
        m_guardTimer->stop();
        setBusy(false);
        if (m_busyMode == BusyMode::Refresh && (m_requestState == RequestState::MainInfoFirst ||
                                                m_requestState == RequestState::MainInfoSecond)) {
            // A reply still coming in over a slow link may yet complete the block: the Refresh waits
            // for it a step at a time (the buttons are back meanwhile).
            if (m_assembler.pendingSize() > 0) {
                m_requestState = RequestState::MainInfoSecond;
                m_bytesSinceTick = true;
                startReply(PacingMs);
                return;
            }
            giveUpRefresh();
            return;
        }
        // Silence, or only replies to something else: the front end says so.
        if (!m_answered && m_busyMode == BusyMode::BmsInfo)
            emit noAnswer(m_busyMode);
    }
}

void GatewayLink::reportUnanswered(const QString& what)
{
    emit linkEvent(Event::Timeout, what);
}

// The guard time of a Refresh ended before its second reply: the Refresh ends here, with silence
// (nothing answered it) or an incomplete block as its outcome. A reply that comes later is not taken.
void GatewayLink::giveUpRefresh()
{
    if (m_requestState == RequestState::MainInfoSecond && !m_firstReadAnswered)
        reportUnanswered(stateName(RequestState::MainInfoFirst));
    reportUnanswered(stateName(m_requestState));
    m_replyTimer->stop();
    m_requestState = RequestState::Idle;
    m_refreshRunning = false;
    m_infoBytes.resize(0);
    if (!m_answered)
        emit noAnswer(BusyMode::Refresh);
    else
        emit mainInformationIncomplete(m_mainInfoRefusal);
}

void GatewayLink::markDownloadBusy()
{
    m_busyMode = BusyMode::Download;
    startGuard(DownloadGuardMs);
}
