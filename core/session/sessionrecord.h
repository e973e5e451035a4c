#pragma once

// Everything read from the battery in one session, collected from the gateway link's signals: the
// system state (main information and configuration read-back), the BMS information reads and the
// history reads. The window's views and veyra-cli read what they show and write from here instead of
// collecting the link's blocks themselves.

#include <QObject>

#include "core/monitor/monitorsample.h"
#include "core/session/bmsreadcollector.h"
#include "core/session/historyreadcollector.h"
#include "core/status/balance.h"
#include "core/status/systemstate.h"

class GatewayLink;

class SessionRecord : public QObject
{
    Q_OBJECT

public:
    // Listens to the link from now on; the link must outlive the record.
    explicit SessionRecord(GatewayLink& link, QObject* parent = nullptr);

    // What the last main information and configuration read-back said.
    const SystemState& state() const { return m_state; }
    // A configuration read-back was decoded and applied since the session began.
    bool configurationRead() const { return m_configurationRead; }

    // The BMS information reads: the one under way, the last one, the last blocks of each BMS.
    const BmsReadCollector& bmsReads() const { return m_bmsReads; }
    // The cells of the last BMS read that brought its first block, laid out by module as state() said
    // when that read ended; cellsRead() is false until one did.
    bool cellsRead() const { return m_cellsRead; }
    const Balance::Reading& cellReading() const { return m_cellReading; }
    // The highest and lowest cell of that read and their difference (mV): what goes with every
    // monitor sample. Not valid when that read held no plausible cell.
    const CellSnapshot& lastCells() const { return m_lastCells; }

    // The history reads: the one under way, the last one, the last read of each log.
    const HistoryReadCollector& historyReads() const { return m_historyReads; }

signals:
    // A complete main-information block was decoded into state() (the block itself goes with it).
    void mainInformationTaken(const QByteArray& block);
    // A configuration read-back was applied to state() (it needs the serial number of a main
    // information read first: before that it is ignored).
    void configurationTaken(const QByteArray& reply);
    // A BMS information read ended, complete or not; cellReading() and lastCells() already hold it
    // when it brought its first block.
    void bmsReadFinished(const BmsRead& read);
    // A history block was decoded: its records in the order read (and a BMS log's event rows).
    void historyBlockTaken(const BlockRecords& block, int source);
    // A history read ended, for whatever reason (stopped, empty, cancelled or all blocks read).
    void historyReadFinished(const HistoryRead& read);

private:
    void takeMainInformation(const QByteArray& block);
    void takeConfiguration(const QByteArray& reply);
    void finishBmsRead(bool complete);

    GatewayLink& m_link;
    SystemState m_state;
    bool m_configurationRead = false;
    BmsReadCollector m_bmsReads;
    bool m_cellsRead = false;
    Balance::Reading m_cellReading;
    CellSnapshot m_lastCells;
    HistoryReadCollector m_historyReads;
};
