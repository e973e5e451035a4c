#pragma once

// The reads of veyra-cli that take more than one exchange: the BMS information of every BMS of the
// system and a history log, collected by the session's record (core/session) while a wait runs.

#include <QList>

#include "cli/gatewaysession.h"
#include "core/history/records.h"
#include "core/status/deviceoutput.h"

namespace ConnectedCommands {

// Reads the BMS information of every BMS of the system; the readings in `readings` (when given) and in
// the session's record. Returns the exit code, its message printed. Without `failures` the first BMS
// that is not read whole ends the read; with it, that BMS's message goes there too and the others are
// read all the same (ExitCode::Device at the end). A lost connection always ends it.
int readBmsModules(GatewaySession& session, const SystemState& state,
                   QList<DeviceOutput::BmsReading>* readings, QStringList* failures = nullptr);

// What a history read gave: the rows of the whole blocks read (at most the count asked for), and how
// it ended.
struct HistoryOutcome
{
    int code = 0; // not ExitCode::Success: a wait failed, its message printed
    // The records of the whole blocks read, also when a wait failed after some of them.
    QList<HistoryRow> rows;
    int blocks = 0;
    int blocksRead = 0;
    int stoppedAt = 0; // the block that could not be read whole, 0 if none
    bool empty = false;
    bool interrupted = false;
};

// Reads `count` records of log `source`; Ctrl-C stops it after the block being read.
void readHistoryRows(GatewaySession& session, int source, int count, HistoryOutcome* result);

} // namespace ConnectedCommands
