#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

struct SystemState;

// What one completed Refresh showed, as the recording keeps it and the trend chart draws it.
struct MonitorSample
{
    QDateTime time; // local time, with its offset from UTC
    QString serial;
    int socPercent = 0;
    double voltageV = 0;
    double currentA = 0; // negative: charging
    double powerW = 0;
    int temperatureMaxC = 0;
    int temperatureMinC = 0;
    bool hasExtraTemperature = false;
    int extraTemperatureC = 0;
    // Cell max/min/difference of the last BMS information read, and the module (BMS) it was read from.
    bool hasCells = false;
    int cellMaxMv = 0;
    int cellMinMv = 0;
    int cellDeltaMv = 0;
    int cellModule = 0;
    QStringList warnings;

    // All fields; times as the same instant with the same offset; the extra temperature and the cell
    // values only where the sample has them.
    bool operator==(const MonitorSample& other) const;
    bool operator!=(const MonitorSample& other) const { return !(*this == other); }
};

// The cell summary of the last BMS read that goes with each sample.
struct CellSnapshot
{
    bool valid = false;
    int maxMv = 0;
    int minMv = 0;
    int deltaMv = 0;
    int module = 0;
};

// The live values of `state` with the cell summary, taken at `time`. Voltage, current and power are
// rounded to the one decimal the recording keeps, so that the chart draws the same live as from the file.
MonitorSample sampleFromState(const SystemState& state, const QDateTime& time, const CellSnapshot& cells);
