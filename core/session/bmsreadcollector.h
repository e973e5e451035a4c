#pragma once

// The blocks of one BMS information read as the gateway link reports them (both rounds of a
// five-module system, per module), and how the read ended; with the last blocks of each BMS read so
// far. Fed by SessionRecord from the link's bms* signals; nothing here talks to the link.

#include <QByteArray>
#include <QMap>
#include <QMetaType>

#include "core/status/deviceoutput.h"

// What one BMS information read gave.
struct BmsRead
{
    int module = 0;        // the BMS read (1-based), as the link named it; 0 before it did
    QByteArray block;      // the first round's block; empty when it did not come
    QByteArray upperBlock; // the second round's (cells 129..160 of a five-module system); empty if none
    bool finished = false; // the link reported the end of the read
    bool complete = false; // every block of the read came
    bool secondRoundFailed = false;
    bool notReady = false;     // the first round's status never read ready, or the BMS is not there
    bool noSuchModule = false; // the BMU says it has no such BMS (88 02)
    int incompleteRound = -1;  // the round whose block's pages were not all answered; -1 if none
    int pagesAnswered = 0;     // of that block's 4 pages

    DeviceOutput::BmsReading reading() const { return {module, block, upperBlock}; }
};

Q_DECLARE_METATYPE(BmsRead)

class BmsReadCollector
{
public:
    // ---- what the link reports, in its order
    // `round` 0 starts the read's blocks; a second-round block counts only for the module of the first.
    void takeBlock(const QByteArray& block, int module, int round);
    void takeSecondRoundFailed(int module);
    void takeNotReady(int module, bool noSuchModule);
    void takeBlockIncomplete(int module, int round, int pagesAnswered);
    // The read ended: it becomes last(), and what the link reports next belongs to a new read.
    const BmsRead& finish(bool complete);

    // The read under way, as far as it came (empty between two reads).
    const BmsRead& current() const { return m_current; }
    // The last read that ended, complete or not.
    const BmsRead& last() const { return m_last; }
    // By BMS number, the blocks of the last read of each, also of a read that ended incomplete.
    const QMap<int, DeviceOutput::BmsReading>& readings() const { return m_readings; }

private:
    BmsRead m_current;
    BmsRead m_last;
    QMap<int, DeviceOutput::BmsReading> m_readings;
};
