// The gateway link's paged reads: the history log and the BMS information.

#include "core/link/gatewaylink.h"

#include "core/platform/logging.h"

#include "core/link/linkevents.h"
#include "core/protocol/frame.h"
#include "core/protocol/linkreplies.h"
#include "core/protocol/registers.h"
#include "core/protocol/replycheck.h"
#include "core/status/bmsdata.h"

using namespace Link;
using namespace Link::Timing;
using namespace Link::Limits;
using namespace LinkReplies;

namespace {
// What a selector's Timeout names.
const QString HistorySelectorName = QStringLiteral("history selector");
const QString BmsSelectorName = QStringLiteral("BMS information selector");
} // namespace

// ---------------------------------------------------------------- history

void GatewayLink::readHistory(int source, int blocks)
{
    if (reserved())
        return;
    m_historySource = qMax(0, source);
    m_historyBlocksTotal = blocks;
    m_historyBlocksLeft = blocks;
    m_historyCancelled = false;
    m_historyRunning = true;
    setBusy(true);
    requestHistoryBlock();
}

void GatewayLink::cancelHistory()
{
    m_historyCancelled = true;
}

void GatewayLink::requestHistoryBlock()
{
    m_busyMode = BusyMode::History;
    // Each block is read afresh; bytes left by an abandoned block must not lead the next one.
    m_infoBytes.resize(0);
    m_historyPolls = 0;
    m_historyChunks = 0;
    m_lastTaken.clear();
    const QByteArray request = selectorRequest(Registers::HistorySelect, m_historySource);
    expectSelectorEcho(request);
    sendRequest(RequestState::HistoryStatus, request);
    startReply(HistoryStepMs);
    startGuard(HistoryGuardMs);
    qCDebug(lcLink) << toHexText(request) << "读取历史记录";
}

void GatewayLink::reportSelectorUnanswered(const QString& selector)
{
    if (m_selectorTaken || m_selectorEcho.isEmpty())
        return;
    m_selectorEcho.clear(); // a late echo no longer counts for the block that ended
    reportUnanswered(selector);
}

bool GatewayLink::appendHistoryChunk()
{
    // Only a data-window reply carries a chunk; anything else would shift the records. The chunks are
    // answered in order, one reply per read: a reply is taken as the next chunk awaited, and only
    // while a chunk read is still unanswered, so a reply that a slow link delivers after the next read
    // went out is still its own chunk, while a doubled reply or one after the block ended is not
    // taken. The data window moves on with every read, so a chunk cannot be asked for again: a block
    // with a chunk never answered stays short and is given up once the late replies had their time.
    // A read that was given up (its timer stopped) takes nothing more.
    if (!isReadReply(m_rxFrame, WindowDataBytes) ||
        m_historyChunks >= qMin(m_readCount, HistoryChunksPerBlock) || !m_replyTimer->isActive() ||
        repeatsLastTaken())
        return false;
    ++m_historyChunks;
    noteTaken();
    m_infoBytes.append(
        m_rxFrame.mid(ChunkOffset, m_historyChunks < HistoryChunksPerBlock ? ChunkBytes : LastChunkBytes));
    return true;
}

// The echo of a selector write: unit, function, register and count as sent, then the CRC.
void GatewayLink::expectSelectorEcho(const QByteArray& request)
{
    m_selectorEcho = Frame::withCrc(request.left(EchoHeader));
    m_selectorTaken = false;
    ++m_echoesOwed[m_selectorEcho];
}

// Every selector write of one kind is echoed with the same bytes, whatever it selects. The echoes
// come in the order of the writes, so the one in flight is taken only with the last echo owed: the late
// echo of a selector written before (a read that was pressed again or taken over) is not its echo.
// An answer to a read sent after the selectors means their echoes that did not come are lost.
void GatewayLink::noteSelectorEcho(const QByteArray& frame, bool answersInFlight)
{
    const auto owed = m_echoesOwed.find(frame);
    if (owed != m_echoesOwed.end() && owed.value() > 0) {
        if (--owed.value() == 0 && frame == m_selectorEcho) {
            m_selectorTaken = true;
            // The BMU took the selector and, with it, a mode word it may have held.
            if (m_requestState == RequestState::BmsInfoStatus)
                m_bmsModeUnsure = false;
        }
        return;
    }
    if (answersInFlight && m_requestInFlight.size() > 1 && quint8(m_requestInFlight.at(1)) == ReadHolding)
        m_echoesOwed.clear();
}

// A gateway may send a reply twice, back to back. While a later read is still unanswered, the copy
// would be taken for that read's reply and shift the rest of the block. A reply equal to the one taken
// last, with no read sent since that one was taken, is that copy: it is not taken. (The answer to a
// read sent since may well be equal: a block's empty pages are.)
bool GatewayLink::repeatsLastTaken() const
{
    return m_readCount == m_readsAtLastTake && m_rxFrame == m_lastTaken;
}

void GatewayLink::noteTaken()
{
    m_lastTaken = m_rxFrame;
    m_readsAtLastTake = m_readCount;
}

void GatewayLink::handleHistoryData()
{
    if (!appendHistoryChunk())
        return;
    if (m_historyChunks == HistoryChunksPerBlock) {
        emit historyBlock(m_infoBytes.left(HistoryBlockSize), m_historySource);
        m_infoBytes.resize(0);
        m_requestState = RequestState::HistoryNextBlock;
        startReply(HistoryStepMs);
    }
}

void GatewayLink::historyStatusTick()
{
    if (!m_replyTimer->isActive())
        return;
    m_replyTimer->stop();
    // A status reply may be lost: the poll is repeated a step later. (The first tick follows the
    // selector, whose echo may still come.) A BMU that never reports the block ready ends the read
    // instead of keeping it open for good.
    if (m_historyPolls > 0 && !m_inFlightAnswered)
        reportUnanswered(stateName(RequestState::HistoryStatus));
    if (++m_historyPolls > MaxHistoryStatusPolls) {
        stopHistoryRead();
        return;
    }
    sendRequest(RequestState::HistoryStatus, Frame::read(Registers::HistoryStatus));
    qCDebug(lcLink) << "读取状态的指令：" + toHexText(m_requestInFlight);
    startReply(HistoryStepMs);
}

void GatewayLink::stopHistoryRead()
{
    reportSelectorUnanswered(HistorySelectorName);
    m_replyTimer->stop();
    // Replies still on their way must not start the polling again (state 6 takes nothing once its
    // timer has stopped).
    if (m_requestState == RequestState::HistoryStatus)
        m_requestState = RequestState::Idle;
    const int block = m_historyBlocksTotal - m_historyBlocksLeft + 1;
    qCDebug(lcLink) << "history block" << block << "of" << m_historyBlocksTotal << "not received completely";
    // The BMU moves on by itself with every block asked for, so a block cannot be asked for again:
    // the read ends here, with the blocks read so far reported.
    setBusy(false);
    emit historyStopped(block, m_historyBlocksTotal);
    finishHistoryRead(block - 1);
}

void GatewayLink::stopHistoryReadEmptySource()
{
    reportSelectorUnanswered(HistorySelectorName);
    m_replyTimer->stop();
    m_guardTimer->stop();
    m_requestState = RequestState::Idle;
    qCDebug(lcLink) << "history source" << m_historySource << "holds no records";
    setBusy(false);
    emit historySourceEmpty(m_historySource);
    finishHistoryRead(0);
}

void GatewayLink::historyProgressStep()
{
    m_replyTimer->stop();
    --m_historyBlocksLeft;
    const int done = m_historyBlocksTotal - m_historyBlocksLeft;
    // Cancel takes effect here, between two blocks.
    if (m_historyCancelled) {
        qCDebug(lcLink) << "history reading cancelled," << m_historyBlocksLeft << "blocks not read";
        finishHistoryRead(done);
        return;
    }
    // The progress may run the event loop (a modal progress dialog does): the read is still on, with
    // no reply awaited for the moment, and nothing else may start in this gap.
    emit historyProgress(done, m_historyBlocksTotal);
    if (m_historyBlocksLeft > 0 && !m_historyCancelled)
        requestHistoryBlock();
    else
        finishHistoryRead(done);
}

void GatewayLink::finishHistoryRead(int blocksRead)
{
    m_historyRunning = false;
    emit historyFinished(blocksRead, m_historyBlocksTotal);
}

// ---------------------------------------------------------------- BMS information

void GatewayLink::readBmsInformation(int module, bool twoBlocks)
{
    if (reserved())
        return;
    // A Read pressed again while the one before still steps (its buttons back): that one ends here.
    if (m_bmsReadRunning)
        finishBmsRead(false);
    // A Read always starts with the first block; a five-module system's second round (cells 129 to
    // 160) follows by itself.
    m_cellPass = 0;
    m_twoBlocks = twoBlocks;
    m_cellPassModule = module;
    m_discardNextBlock = m_bmsModeUnsure;
    m_bmsReadRunning = true;
    requestBmsInfo();
}

void GatewayLink::requestBmsInfo()
{
    m_infoBytes.resize(0);
    setBusy(true);
    m_requestState = RequestState::BmsInfoStatus;
    m_busyMode = BusyMode::BmsInfo;
    m_answered = false;
    m_secondRoundPolled = false;
    m_bmsStatusPolls = 0;
    startGuard(BmsSelectorGuardMs);
    // The second round reads the module of the first.
    const QByteArray request = selectorRequest(Registers::BmsInfoSelect, m_cellPassModule);
    expectSelectorEcho(request);
    sendRequest(RequestState::BmsInfoStatus, request);
    startReply(BmsStatusWaitMs);
    startGuard(BmsButtonsGuardMs);
    qCDebug(lcLink) << toHexText(request) << "读取BMS调试信息";
}

void GatewayLink::handleBmsInfoData()
{
    // The pages are answered in order, one reply per page read. A reply is taken as the next page
    // awaited, and only while a page read is still unanswered: a reply that a slow link delivers after
    // the next read went out is still its own page, and a stray frame cannot fill a page nobody asked
    // for. An exception or a reply of the wrong size answers its page without data, which leaves the
    // block short.
    // A block that was given up (its timer stopped) takes nothing more.
    if (m_pagesTaken >= qMin(m_readCount, BmsData::Pages) || !m_replyTimer->isActive() ||
        ReplyCheck::classify(m_requestInFlight, m_rxFrame) == ReplyCheck::Kind::Unrelated ||
        repeatsLastTaken())
        return;
    ++m_pagesTaken;
    noteTaken();
    m_infoBytes.append(BmsData::pagePayload(m_rxFrame, m_pagesTaken));
    if (m_pagesTaken != BmsData::Pages)
        return;
    qCDebug(lcLink) << "Case 4" << toHexText(m_infoBytes) << m_infoBytes.size();
    m_replyTimer->stop();
    setBusy(false);
    // A mode word that was never answered may still be pending on the BMU, and the block after it is
    // the upper one: that read only uses the mode word up and is not shown; the Read starts over.
    if (m_discardNextBlock) {
        m_discardNextBlock = false;
        m_infoBytes.resize(0);
        qCDebug(lcLink) << "BMS block read to clear a pending mode word";
        requestBmsInfo();
        return;
    }
    // Only a block of exactly the right size holds every page in its place: a page answered without
    // data would shift every field after it. Such a block is not reported.
    if (m_infoBytes.size() != BmsData::BlockSize) {
        endIncompleteBmsBlock();
        return;
    }
    const QByteArray block = m_infoBytes;
    m_infoBytes.resize(0);
    emit bmsBlock(block, m_cellPassModule, m_cellPass);
    if (!m_twoBlocks) {
        finishBmsRead(true);
        return;
    }
    ++m_cellPass;
    qCDebug(lcLink) << "KRA_CellsInfo=" << m_cellPass;
    if (m_cellPass == 1) {
        requestSecondCellBlock();
    } else {
        m_cellPass = 0;
        finishBmsRead(true);
    }
}

void GatewayLink::bmsPageTick()
{
    if (m_readCount < BmsData::Pages) {
        ++m_readCount;
        sendRequest(RequestState::BmsInfoData, Frame::read(Registers::BmsInfoData));
        return;
    }
    // Every page was asked for: late replies still count for a while, then the block is given up,
    // each page not answered one request unanswered.
    if (++m_lateTicks <= LatePageTicks)
        return;
    const QString what = QStringLiteral("%1, %2 of %3 pages answered")
                             .arg(stateName(m_requestState))
                             .arg(m_pagesTaken)
                             .arg(BmsData::Pages);
    for (int page = m_pagesTaken; page < BmsData::Pages; ++page)
        reportUnanswered(what);
    m_replyTimer->stop();
    setBusy(false);
    endIncompleteBmsBlock();
}

// The block being collected cannot be reported: the read ends (after the first round) or the second
// round fails, and the user is told either way.
void GatewayLink::endIncompleteBmsBlock()
{
    reportSelectorUnanswered(BmsSelectorName);
    qCDebug(lcLink) << "BMS information incomplete:" << m_infoBytes.size() << "bytes," << m_pagesTaken
                    << "pages";
    m_infoBytes.resize(0);
    if (m_cellPass == 1) {
        failCellSecondRound();
        return;
    }
    emit bmsBlockIncomplete(m_cellPassModule, m_cellPass, m_pagesTaken);
    finishBmsRead(false);
}

void GatewayLink::requestSecondCellBlock()
{
    // The mode word switches the BMU to the remaining cells; its echo starts the second round.
    m_replyTimer->stop();
    m_modeWordTries = 1;
    // From here until a BMS selector is seen taken, the BMU may hold the word: the block it hands out
    // next may be the upper one, whatever the next Read asks for.
    m_bmsModeUnsure = true;
    sendRequest(RequestState::BmsModeWord, modeWordRequest());
    startReply(ModeWordWaitMs);
}

void GatewayLink::handleBmsModeEcho()
{
    const ReplyCheck::Kind kind = ReplyCheck::classify(m_requestInFlight, m_rxFrame);
    if (kind == ReplyCheck::Kind::Exception) {
        failCellSecondRound();
        return;
    }
    if (m_rxFrame == Frame::writeEcho(Registers::BmsMode)) {
        qCDebug(lcLink) << "第二次读取BMS信息";
        m_replyTimer->stop();
        requestBmsInfo();
    }
}

// Every way the second round can fail ends the read here: the link goes back to idle, the next Read
// starts with the first block again.
void GatewayLink::failCellSecondRound()
{
    reportSelectorUnanswered(BmsSelectorName);
    qCDebug(lcLink) << "second cell block of BMS" << m_cellPassModule << "not read";
    m_replyTimer->stop();
    m_requestState = RequestState::Idle;
    m_cellPass = 0;
    m_infoBytes.resize(0);
    setBusy(false);
    emit bmsSecondRoundFailed(m_cellPassModule);
    finishBmsRead(false);
}

// The first round's status never read ready, or the BMU has no such module: the read ends, and says why.
void GatewayLink::endBmsReadNotReady(bool noSuchModule)
{
    reportSelectorUnanswered(BmsSelectorName);
    qCDebug(lcLink) << "BMS" << m_cellPassModule << (noSuchModule ? "does not exist" : "never read ready");
    m_replyTimer->stop();
    m_guardTimer->stop();
    m_requestState = RequestState::Idle;
    m_cellPass = 0;
    m_infoBytes.resize(0);
    setBusy(false);
    emit bmsNotReady(m_cellPassModule, noSuchModule);
    finishBmsRead(false);
}

void GatewayLink::finishBmsRead(bool complete)
{
    m_bmsReadRunning = false;
    emit bmsReadFinished(complete);
}
