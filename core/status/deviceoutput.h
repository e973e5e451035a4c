#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include "core/status/batterytypes.h"
#include "core/status/systemstate.h"

// What the command-line client and the service report make of the device's answers: pure functions of the
// decoded values, texts for people and JSON for programs.
namespace DeviceOutput {

// Caption and value pairs; a value that continues the one before has an empty caption.
using Items = QList<QPair<QString, QString>>;

// The system information, settings and live values of a refresh, as status shows them.
Items statusItems(const SystemState& state, bool configurationRead);
// status: one "caption  value" line per field, the captions padded to one width.
QString statusText(const SystemState& state, bool configurationRead);
// status --json: SystemState::toJson() and whether the settings come from the configuration read-back
// ("configuration_read": false when only the main information's copy of them was read).
QJsonObject statusDocument(const SystemState& state, bool configurationRead);

// The blocks of one BMS: the first block and, for a system read in two passes, the second (cells
// 129..160 in its first 32 places).
struct BmsReading
{
    int index = 0; // 1-based, as the BMU numbers them
    QByteArray block;
    QByteArray upperBlock; // empty when the system is read in one pass
};

// How many cells and temperature sensors one BMS has: the cells table layout of the battery type
// (BatteryTypes::layout), for a high-voltage system only as many modules as the BMU reports.
struct BmsShape
{
    int cells = 0;
    int sensors = 0;
};
BmsShape bmsShape(const SystemState& state);

// The cell voltages (mV) and temperatures (°C) of one BMS: the cells of the first block in order, then
// those of the second block (its first places are cells 129, 130 ...), as the window's cells table
// fills them.
QVector<int> cellVoltages(const BmsReading& reading, const BmsShape& shape);
QVector<int> cellTemperatures(const BmsReading& reading, const BmsShape& shape);

// bms --json: {"bms": [{"index", "serial", "soc_percent", "voltage_v", "current_a", "cells_mv",
// "temperatures_c", "cell_max_mv", "cell_min_mv", "delta_mv", "warnings"}, ...]}.
QJsonObject bmsDocument(const QList<BmsReading>& readings, const BmsShape& shape);
// One BMS's information items as the window's table names them, and its events.
Items bmsItems(const BmsReading& reading);
// bms: per BMS its information items as the window's table names them, then cells and temperatures.
QString bmsText(const QList<BmsReading>& readings, const BmsShape& shape);

// watch: the columns after the time, and the values of one refresh in their order.
QStringList watchHeaders();
QStringList watchRow(const SystemState& state);

// Warning texts of one refresh as one cell: "Cell Over Voltage; Cells ImBalance".
QString joinedWarnings(const QStringList& warnings);

} // namespace DeviceOutput
