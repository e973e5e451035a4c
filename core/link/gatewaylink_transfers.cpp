// The gateway link's firmware and parameter-table transfers, and what it awaits after their last packet.

#include "core/link/gatewaylink.h"

#include "core/platform/logging.h"

#include "core/link/linkevents.h"
#include "core/protocol/frame.h"
#include "core/protocol/linkreplies.h"
#include "core/protocol/registers.h"
#include "core/protocol/replycheck.h"
#include "core/status/systeminfo.h"
#include "core/update/parametertable.h"

using namespace Link;
using namespace Link::Timing;
using namespace Link::Limits;
using namespace LinkReplies;

// ---------------------------------------------------------------- transfers

// A transfer holds the link from its start frame until its outcome is reported: through the packets,
// the confirmation read and the BMU's restart check. Nothing else is sent meanwhile, and the buttons
// stay taken.
bool GatewayLink::transferRunning() const
{
    return m_transferHolding;
}

void GatewayLink::finishTransfer(TransferOutcome outcome)
{
    TransferResult result;
    result.transfer = m_transfer;
    result.target = m_firmware.target;
    result.outcome = outcome;
    if (outcome == TransferOutcome::OldVersionRunning) {
        result.runningVersion = m_updateWatch.seenVersion;
        result.expectedVersion = m_updateWatch.expectedVersion;
    }
    m_transferHolding = false;
    m_transferAwaited.clear();
    setBusy(false);
    emit transferFinished(result);
}

void GatewayLink::transferFirmware(const FirmwareJob& job)
{
    if (reserved())
        return;
    stopWatching();
    m_transfer = Transfer::Firmware;
    m_firmware = job;
    m_transferHolding = true;
    setBusy(true);
    m_retryCount = 0;
    sendTransferFrame(RequestState::FirmwareStart, m_firmware.startFrame);
    startReply(StartFrameMs);
}

void GatewayLink::transferTable(const QByteArray& startFrame, const QByteArrayList& packets)
{
    if (reserved())
        return;
    stopWatching();
    m_transfer = Transfer::Table;
    m_tableStartFrame = startFrame;
    m_tablePackets = packets;
    // Nothing else may send to the device until the table is through, as for a firmware transfer.
    m_transferHolding = true;
    setBusy(true);
    m_retryCount = 0;
    sendTransferFrame(RequestState::TableStart, m_tableStartFrame);
    startReply(StartFrameMs);
}

void GatewayLink::sendTransferFrame(RequestState state, const QByteArray& frame)
{
    m_transferAwaited = frame.left(EchoHeader);
    sendRequest(state, frame);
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
    reportUnanswered(stateName(m_requestState));
    if (m_retryCount >= StartFrameTries) {
        finishTransfer(TransferOutcome::NoResponse);
        return;
    }
    startReply(ResendMs);
    emit linkEvent(Event::Retry, QStringLiteral("start frame, try %1").arg(m_retryCount + 1));
    sendTransferFrame(m_requestState,
                      m_transfer == Transfer::Firmware ? m_firmware.startFrame : m_tableStartFrame);
}

QString GatewayLink::packetName() const
{
    return QStringLiteral("%1 %2").arg(stateName(m_requestState)).arg(m_packetIndex + 1);
}

void GatewayLink::sendPacket()
{
    const bool firmware = m_transfer == Transfer::Firmware;
    const QByteArrayList& packets = firmware ? m_firmware.packets : m_tablePackets;
    const bool last = m_packetIndex == packets.size() - 1;
    const quint16 start = firmware ? Firmware::startRegister(m_firmware.target) : Registers::TableStart;
    const QByteArray frame = Firmware::packetFrame(start + Registers::PacketOffset, m_packetIndex,
                                                   packets.at(m_packetIndex), last);
    emit transferProgress(m_transfer, m_packetIndex + 1, packets.size());
    sendTransferFrame(firmware ? RequestState::FirmwarePackets : RequestState::TablePackets, frame);
}

void GatewayLink::firmwarePacketStep()
{
    ++m_retryCount;
    m_replyTimer->stop();
    // From the second tick of a packet on, the packet sent at the tick before went unanswered.
    if (m_retryCount > 1)
        reportUnanswered(packetName());
    if (m_retryCount >= FirmwarePacketTicks) {
        finishTransfer(TransferOutcome::PacketsUnanswered);
        return;
    }
    if (m_retryCount > 1)
        emit linkEvent(Event::Retry, QStringLiteral("packet %1").arg(m_packetIndex + 1));
    if (m_packetIndex == 0)
        emit transferStage(m_transfer, TransferStage::Sending);
    if (m_packetIndex < m_firmware.packets.size()) {
        startReply(ResendMs);
        sendPacket();
        return;
    }
    // Every packet is acknowledged: ask whether the device holds the complete image.
    m_retryCount = 0;
    sendRequest(RequestState::FirmwareConfirm, Firmware::confirmRequest(m_firmware.target));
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
    finishTransfer(complete ? TransferOutcome::Confirmed : TransferOutcome::Refused);
}

void GatewayLink::firmwareConfirmTick()
{
    m_replyTimer->stop();
    reportUnanswered(stateName(m_requestState));
    // A BMU that has the whole image restarts into it and may never answer: whether the update took
    // shows in the version it runs afterwards, not in the silence.
    if (m_firmware.target == Firmware::Target::Bmu) {
        startUpdateWatch(UpdateWatch::BmuRestart);
        return;
    }
    if (++m_retryCount >= ConfirmReads) {
        finishTransfer(TransferOutcome::NoResponse);
        return;
    }
    emit linkEvent(Event::Retry, QStringLiteral("confirmation read"));
    sendRequest(RequestState::FirmwareConfirm, Firmware::confirmRequest(m_firmware.target));
    startReply(ResendMs);
}

void GatewayLink::tablePacketStep()
{
    ++m_retryCount;
    m_replyTimer->stop();
    // From the second tick of a packet on, the packet sent at the tick before went unanswered.
    if (m_retryCount > 1)
        reportUnanswered(packetName());
    if (m_retryCount >= TablePacketTicks) {
        finishTransfer(TransferOutcome::PacketsUnanswered);
        return;
    }
    if (m_retryCount > 1)
        emit linkEvent(Event::Retry, QStringLiteral("packet %1").arg(m_packetIndex + 1));
    if (m_packetIndex == 0)
        emit transferStage(m_transfer, TransferStage::Sending);
    if (m_packetIndex < m_tablePackets.size()) {
        startReply(ResendMs);
        sendPacket();
        return;
    }
    sendRequest(RequestState::TableConfirm, ParameterTable::confirmRequest());
    // The reply timer has no step in this state; an unanswered read is repeated by the watch.
    startUpdateWatch(UpdateWatch::TableConfirm);
}

void GatewayLink::handleTableConfirm()
{
    if (m_updateWatch.kind != UpdateWatch::TableConfirm || !isConfirmation(m_rxFrame))
        return;
    stopWatching();
    finishTransfer(confirmationWord(m_rxFrame) == QLatin1String("0000") ? TransferOutcome::Confirmed
                                                                        : TransferOutcome::Refused);
}

// ---------------------------------------------------------------- after the last packet

void GatewayLink::startUpdateWatch(UpdateWatch::Kind kind)
{
    m_updateWatch.kind = kind;
    if (kind == UpdateWatch::BmuRestart) {
        emit transferStage(m_transfer, TransferStage::AwaitingRestart);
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
        if (!m_replyTimer->isActive()) {
            m_watchRefresh = true;
            refresh();
            m_watchRefresh = false;
        }
        m_updateWatchTimer->start(ms(m_updateWatch.intervalMs));
        break;
    case UpdateWatch::TableConfirm:
        reportUnanswered(stateName(RequestState::TableConfirm));
        if (m_updateWatch.left <= 0) {
            stopWatching();
            finishTransfer(TransferOutcome::NoResponse);
            return;
        }
        --m_updateWatch.left;
        emit linkEvent(Event::Retry, QStringLiteral("table confirmation read"));
        sendRequest(RequestState::TableConfirm, ParameterTable::confirmRequest());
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
    if (updated)
        finishTransfer(TransferOutcome::Confirmed);
    else if (m_updateWatch.seenVersion.isEmpty())
        finishTransfer(TransferOutcome::NoResponse);
    else
        finishTransfer(TransferOutcome::OldVersionRunning);
}
