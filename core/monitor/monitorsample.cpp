#include "monitorsample.h"

#include "core/status/systemstate.h"

namespace {
// A value at the resolution the recording keeps (as the overview shows it: two decimals for the
// voltage and the power, one for the current), through the same text the recording writes, so that a
// sample read back from a recording is the very same number. No negative zero.
double rounded(double value, int places)
{
    const double r = QString::number(value, 'f', places).toDouble();
    return r == 0 ? 0.0 : r;
}
} // namespace

bool MonitorSample::operator==(const MonitorSample& other) const
{
    // Times are equal when they are the same instant written with the same offset. The extra
    // temperature and the cell values count only where the sample has them.
    return time == other.time && time.offsetFromUtc() == other.time.offsetFromUtc() &&
           serial == other.serial && socPercent == other.socPercent && voltageV == other.voltageV &&
           currentA == other.currentA && powerW == other.powerW && temperatureMaxC == other.temperatureMaxC &&
           temperatureMinC == other.temperatureMinC && hasExtraTemperature == other.hasExtraTemperature &&
           (!hasExtraTemperature || extraTemperatureC == other.extraTemperatureC) &&
           hasCells == other.hasCells &&
           (!hasCells || (cellMaxMv == other.cellMaxMv && cellMinMv == other.cellMinMv &&
                          cellDeltaMv == other.cellDeltaMv && cellModule == other.cellModule)) &&
           warnings == other.warnings;
}

MonitorSample sampleFromState(const SystemState& state, const QDateTime& time, const CellSnapshot& cells)
{
    MonitorSample sample;
    sample.time = time;
    sample.serial = state.serial();
    sample.socPercent = state.socPercent;
    sample.voltageV = rounded(state.voltageV, 2);
    sample.currentA = rounded(state.currentA, 1);
    sample.powerW = rounded(state.powerW, 2);
    sample.temperatureMaxC = state.cellTemperatureMaxC;
    sample.temperatureMinC = state.cellTemperatureMinC;
    sample.hasExtraTemperature = state.hasExtraTemperature;
    sample.extraTemperatureC = state.hasExtraTemperature ? state.extraTemperatureC : 0;
    sample.hasCells = cells.valid;
    if (cells.valid) {
        sample.cellMaxMv = cells.maxMv;
        sample.cellMinMv = cells.minMv;
        sample.cellDeltaMv = cells.deltaMv;
        sample.cellModule = cells.module;
    }
    sample.warnings = state.warnings;
    return sample;
}
