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

BlockRecords HistoryReadCollector::takeBlock(const QByteArray& block, int source, bool highVoltage)
{
    startIfIdle(source);
    const BlockRecords decoded = decodeHistoryBlock(block, source, highVoltage);
    m_current.rows += decoded.rows;
    ++m_current.blocksRead;
    m_rows[source] += decoded.rows;
    return decoded;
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
