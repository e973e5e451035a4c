#pragma once

// The records of one history read as the gateway link reports them, decoded block by block, and how
// the read ended; with the records of the last read of each log (source 0 the BMU, n module n). Fed by
// SessionRecord from the link's history* signals; nothing here talks to the link.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>

#include "core/history/records.h"

// What one history read gave.
struct HistoryRead
{
    int source = 0;         // 0 the BMU's log, n module n's
    QList<HistoryRow> rows; // the records of the whole blocks read, in the order read
    int blocksRead = 0;     // whole blocks
    int blocksTotal = 0;    // blocks asked for (known once the read ended)
    int stoppedAt = 0;      // the block that could not be read whole (1-based); 0 if none
    bool empty = false;     // the log holds no records
    bool finished = false;  // the link reported the end of the read
};

Q_DECLARE_METATYPE(HistoryRead)

class HistoryReadCollector
{
public:
    // ---- what the link reports, in its order; the first report of a read starts it (and forgets
    // the last read of its source).
    // Decodes the block's records (a BMU record's fields depend on `highVoltage`, the family of the
    // system read) and returns them with the event rows of a BMS log's records.
    BlockRecords takeBlock(const QByteArray& block, int source, bool highVoltage);
    void takeStopped(int source, int block);
    void takeSourceEmpty(int source);
    // The read ended: it becomes last(), and what the link reports next belongs to a new read.
    const HistoryRead& finish(int source, int blocksTotal);

    // The read under way, as far as it came (empty between two reads).
    const HistoryRead& current() const { return m_current; }
    // The last read that ended, whatever its end.
    const HistoryRead& last() const { return m_last; }
    // By source, the records of the last read of each (of the one under way as far as it came).
    const QMap<int, QList<HistoryRow>>& rowsBySource() const { return m_rows; }

private:
    void startIfIdle(int source);

    bool m_underWay = false;
    HistoryRead m_current;
    HistoryRead m_last;
    QMap<int, QList<HistoryRow>> m_rows;
};
