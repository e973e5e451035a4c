// The records of a history read, decoded from the link's blocks.

#include "historyreadcollector.h"

void HistoryReadCollector::startIfIdle(int source)
{
    if (m_underWay)
        return;
    m_underWay = true;
    m_current = HistoryRead();
    m_current.source = source;
    m_rows[source].clear(); // each log keeps its last read only
}

QList<HistoryRow> HistoryReadCollector::takeBlock(const QByteArray& block, int source, bool highVoltage)
{
    startIfIdle(source);
    // The block's tail past its records is not a record.
    const QByteArray records = block.left(HistoryRecord::BlockSize);
    const QList<HistoryRow> rows =
        source == 0 ? decodeBmuBlock(records, highVoltage) : decodeBmsBlock(records);
    m_current.rows += rows;
    ++m_current.blocksRead;
    m_rows[source] += rows;
    return rows;
}

void HistoryReadCollector::takeStopped(int source, int block)
{
    startIfIdle(source);
    m_current.stoppedAt = block;
}

void HistoryReadCollector::takeSourceEmpty(int source)
{
    startIfIdle(source);
    m_current.empty = true;
}

const HistoryRead& HistoryReadCollector::finish(int source, int blocksTotal)
{
    startIfIdle(source);
    m_last = m_current;
    m_last.finished = true;
    m_last.blocksTotal = blocksTotal;
    m_underWay = false;
    m_current = HistoryRead();
    return m_last;
}
