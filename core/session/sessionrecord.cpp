// The session record: the link's reports collected into what one session read.

#include "sessionrecord.h"

#include "core/link/gatewaylink.h"
#include "core/status/batterytypes.h"
#include "core/status/systeminfo.h"

SessionRecord::SessionRecord(GatewayLink& link, QObject* parent) : QObject(parent), m_link(link)
{
    connect(&link, &GatewayLink::mainInformation, this, &SessionRecord::takeMainInformation);
    connect(&link, &GatewayLink::configurationReply, this, &SessionRecord::takeConfiguration);

    connect(&link, &GatewayLink::bmsBlock, this, [this](const QByteArray& block, int module, int round) {
        m_bmsReads.takeBlock(block, module, round);
    });
    connect(&link, &GatewayLink::bmsSecondRoundFailed, this,
            [this](int module) { m_bmsReads.takeSecondRoundFailed(module); });
    connect(&link, &GatewayLink::bmsNotReady, this,
            [this](int module, bool noSuchModule) { m_bmsReads.takeNotReady(module, noSuchModule); });
    connect(&link, &GatewayLink::bmsBlockIncomplete, this, [this](int module, int round, int pagesAnswered) {
        m_bmsReads.takeBlockIncomplete(module, round, pagesAnswered);
    });
    connect(&link, &GatewayLink::bmsReadFinished, this, &SessionRecord::finishBmsRead);

    connect(&link, &GatewayLink::historyBlock, this, [this](const QByteArray& block, int source) {
        emit historyBlockTaken(m_historyReads.takeBlock(block, source, m_state.isHighVoltage()), source);
    });
    // The link names the source of these by the read under way.
    connect(&link, &GatewayLink::historyStopped, this,
            [this](int block, int) { m_historyReads.takeStopped(m_link.historySource(), block); });
    connect(&link, &GatewayLink::historySourceEmpty, this,
            [this](int source) { m_historyReads.takeSourceEmpty(source); });
    connect(&link, &GatewayLink::historyFinished, this, [this](int, int blocksTotal) {
        emit historyReadFinished(m_historyReads.finish(m_link.historySource(), blocksTotal));
    });
}

void SessionRecord::takeMainInformation(const QByteArray& block)
{
    m_state = SystemState::fromMainInformation(block);
    emit mainInformationTaken(block);
}

void SessionRecord::takeConfiguration(const QByteArray& reply)
{
    // Until a main-information read has given the serial number, neither the family lists nor the way
    // the module count is written are known (an HV count would show as a decimal byte).
    if (m_state.serial().isEmpty())
        return;
    if (!SystemInfo::decodeConfiguration(reply, m_state.serial()).valid)
        return;
    m_state.applyConfiguration(reply);
    m_configurationRead = true;
    emit configurationTaken(reply);
}

void SessionRecord::finishBmsRead(bool complete)
{
    const BmsRead read = m_bmsReads.finish(complete);
    // A read that ended before its first block leaves the last cells as they were.
    if (!read.block.isEmpty()) {
        const int bms = qMax(1, read.module);
        m_cellReading = Balance::readingFromBlocks(read.block, read.upperBlock,
                                                   BatteryTypes::layout(m_state.batteryTypeName()),
                                                   m_state.moduleCount, bms);
        m_cellsRead = true;
        // The highest and lowest cell do not depend on the thresholds the levels are judged by.
        const Balance::StackRow stack = Balance::compute(m_cellReading, Balance::Thresholds()).stack;
        m_lastCells = CellSnapshot();
        if (stack.valid())
            m_lastCells = {true, stack.highest.value, stack.lowest.value, stack.deltaMv, bms};
    }
    emit bmsReadFinished(read);
}
