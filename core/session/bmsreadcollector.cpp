// The blocks of a BMS information read, collected from the link's reports.

#include "bmsreadcollector.h"

void BmsReadCollector::takeBlock(const QByteArray& block, int module, int round)
{
    DeviceOutput::BmsReading& kept = m_readings[module];
    kept.index = module;
    if (round == 0) {
        m_current.module = module;
        m_current.block = block;
        m_current.upperBlock.clear();
        kept.block = block;
        kept.upperBlock.clear();
        return;
    }
    kept.upperBlock = block;
    if (module == m_current.module)
        m_current.upperBlock = block;
}

void BmsReadCollector::takeSecondRoundFailed(int module)
{
    m_current.module = module;
    m_current.secondRoundFailed = true;
}

void BmsReadCollector::takeNotReady(int module, bool noSuchModule)
{
    m_current.module = module;
    m_current.notReady = true;
    m_current.noSuchModule = noSuchModule;
}

void BmsReadCollector::takeBlockIncomplete(int module, int round, int pagesAnswered)
{
    m_current.module = module;
    m_current.incompleteRound = round;
    m_current.pagesAnswered = pagesAnswered;
}

const BmsRead& BmsReadCollector::finish(bool complete)
{
    m_last = m_current;
    m_last.finished = true;
    m_last.complete = complete;
    m_current = BmsRead();
    return m_last;
}
