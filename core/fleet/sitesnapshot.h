#pragma once

// What one site's poller read last: the system state of the last whole Refresh, the BMS information
// of the last read of each BMS, and whether and when the battery answered. A plain value: the daemon's
// topics, the metrics and the fleet commands are made from it (core/fleet/sitedocuments.h).

#include <QMap>
#include <QString>

#include "core/status/deviceoutput.h"
#include "core/status/systemstate.h"

struct SiteSnapshot
{
    SystemState state;              // valid once a Refresh brought the whole main information
    bool configurationRead = false; // its settings come from the configuration read-back
    // By BMS number (1-based), the blocks of the last complete read of each; cells as
    // DeviceOutput::cellVoltages lays them out with `shape`.
    QMap<int, DeviceOutput::BmsReading> bms;
    DeviceOutput::BmsShape shape;
    qint64 statusAtMs = -1; // wall time of the Refresh in `state`; -1: none yet
    qint64 bmsAtMs = -1;    // wall time of the last complete BMS read
    qint64 lastAnswerMs = -1; // wall time the battery last answered anything
    bool linkUp = false;      // the battery answers (the `link` topic)
    QString lastError;        // the last failure in words ("cannot connect to ...: ..."); empty: none

    bool hasStatus() const { return state.valid; }
};
