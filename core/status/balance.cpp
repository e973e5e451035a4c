#include "balance.h"

#include <QtGlobal>

#include "core/status/balancetexts.h"
#include "core/status/bmsdata.h"

namespace Balance {

namespace {

// True when `block` holds every byte of the field at `offset`; a short block leaves the rest unread.
bool holds(const QByteArray& block, int offset, int size)
{
    return offset + size <= block.size();
}

// Cell `index` (0-based) of a block, Missing when the block does not hold it or the value is not
// plausible.
int cellOf(const QByteArray& block, const BmsData::Values& values, int index)
{
    if (index < 0 || index >= values.cellVoltages.size() ||
        !holds(block, BmsData::Offset::CellVoltages + 2 * index, 2))
        return Missing;
    const int mv = values.cellVoltages.at(index);
    return plausibleCell(mv) ? mv : Missing;
}

// Sensors are one byte each.
int temperatureOf(const QByteArray& block, const BmsData::Values& values, int index)
{
    if (index < 0 || index >= values.cellTemperatures.size() ||
        !holds(block, BmsData::Offset::CellTemperatures + index, 1))
        return Missing;
    const int celsius = values.cellTemperatures.at(index);
    return plausibleTemperature(celsius) ? celsius : Missing;
}

// Keeps the highest (or lowest) value of `slots` slots from `first` on; the first of equal values
// stays. Slots holding Missing, or a value `usable` refuses, are skipped.
template <typename Usable>
void extremes(const QVector<int>& values, int first, int slots, int module, Usable usable, Extreme& max,
              Extreme& min)
{
    for (int i = 0; i < slots; ++i) {
        const int index = first + i;
        if (index >= values.size())
            break;
        const int value = values.at(index);
        if (value == Missing || !usable(value))
            continue;
        if (!max.valid || value > max.value)
            max = Extreme{true, value, module, i + 1};
        if (!min.valid || value < min.value)
            min = Extreme{true, value, module, i + 1};
    }
}

} // namespace

Level levelOf(int deltaMv, const Thresholds& thresholds)
{
    if (deltaMv >= thresholds.warningMv)
        return Level::Warning;
    if (deltaMv >= thresholds.noticeMv)
        return Level::Notice;
    return Level::Normal;
}

bool plausibleCell(int mv)
{
    return mv > 0 && mv <= MaxPlausibleCellMv;
}

bool plausibleTemperature(int c)
{
    return c >= MinPlausibleTemperatureC && c <= MaxPlausibleTemperatureC;
}

Reading readingFromBlocks(const QByteArray& first, const QByteArray& second, const CellLayout& layout,
                          int reportedModules, int bmsNumber)
{
    Reading reading;
    if (layout.modules < 1 || layout.cellsPerModule < 1)
        return reading;

    const bool lowVoltage = layout.modules == 1;
    reading.firstModule = lowVoltage ? bmsNumber : 1;
    reading.modules = reportedModules == 0 ? layout.modules : qBound(1, reportedModules, layout.modules);
    reading.cellsPerModule = layout.cellsPerModule;
    reading.sensorsPerModule = layout.sensorsPerModule;

    const BmsData::Values firstValues = BmsData::decode(first);
    const BmsData::Values secondValues = BmsData::decode(second);

    // One block carries 128 cells; the cells beyond them are the first ones of the second block.
    const int cells = reading.modules * reading.cellsPerModule;
    reading.cellMv.reserve(cells);
    for (int i = 0; i < cells; ++i) {
        reading.cellMv.append(i < BmsData::CellCount ? cellOf(first, firstValues, i)
                                                     : cellOf(second, secondValues, i - BmsData::CellCount));
    }

    // All sensors come with the first block.
    const int sensors = reading.modules * qMax(0, reading.sensorsPerModule);
    reading.temperatureC.reserve(sensors);
    for (int i = 0; i < sensors; ++i)
        reading.temperatureC.append(temperatureOf(first, firstValues, i));
    return reading;
}

Result compute(const Reading& reading, const Thresholds& thresholds)
{
    Result result;
    result.thresholds = thresholds;

    StackRow& stack = result.stack;
    qint64 totalMv = 0;
    int plausibleCells = 0;
    result.modules.resize(qMax(0, reading.modules));
    result.bars.reserve(qMax(0, reading.modules * reading.cellsPerModule));
    for (int m = 0; m < reading.modules; ++m) {
        ModuleRow& row = result.modules[m];
        row.module = reading.firstModule + m;
        row.cellSlots = reading.cellsPerModule;

        const int firstCell = m * reading.cellsPerModule;
        for (int i = 0; i < reading.cellsPerModule; ++i) {
            const int index = firstCell + i;
            const int mv = index < reading.cellMv.size() ? reading.cellMv.at(index) : Missing;
            const bool plausible = plausibleCell(mv);
            result.bars.append(Bar{row.module, i + 1, plausible ? mv : Missing});
            if (!plausible)
                continue;
            ++row.cells;
            totalMv += mv;
        }
        plausibleCells += row.cells;

        extremes(reading.cellMv, firstCell, reading.cellsPerModule, row.module, plausibleCell, row.voltageMax,
                 row.voltageMin);

        // A module without a cell read is not there: no extremes at all, even if its sensors were read.
        if (row.present()) {
            extremes(reading.temperatureC, m * reading.sensorsPerModule, reading.sensorsPerModule, row.module,
                     plausibleTemperature, row.temperatureMax, row.temperatureMin);
            row.deltaMv = row.voltageMax.value - row.voltageMin.value;
            row.level = levelOf(row.deltaMv, thresholds);
            // Modules in order and the first of equal cells kept: the earliest cell wins here too.
            if (!stack.highest.valid || row.voltageMax.value > stack.highest.value)
                stack.highest = row.voltageMax;
            if (!stack.lowest.valid || row.voltageMin.value < stack.lowest.value)
                stack.lowest = row.voltageMin;
        }
    }

    if (stack.valid()) {
        stack.deltaMv = stack.highest.value - stack.lowest.value;
        stack.meanMv = double(totalMv) / plausibleCells;
        stack.level = levelOf(stack.deltaMv, thresholds);
    }
    return result;
}

QString cellName(const Extreme& cell)
{
    if (!cell.valid)
        return QString();
    return BalanceTexts::CellName.arg(cell.module).arg(cell.number);
}

QStringList summaryLines(const Result& result)
{
    const StackRow& stack = result.stack;
    if (!stack.valid())
        return {BalanceTexts::NothingRead};

    QStringList lines;
    QVector<int> listed;
    for (const ModuleRow& row : result.modules) {
        if (!row.present() || row.level == Level::Normal)
            continue;
        lines << BalanceTexts::ModuleOut.arg(row.module)
                     .arg(row.voltageMin.number)
                     .arg(row.deltaMv)
                     .arg(row.voltageMax.number);
        listed.append(row.module);
    }

    // The stack line adds something only when its two cells are not one module's pair already named.
    const bool sameListedModule =
        stack.highest.module == stack.lowest.module && listed.contains(stack.highest.module);
    if (stack.level != Level::Normal && !sameListedModule)
        lines << BalanceTexts::StackOut.arg(cellName(stack.lowest))
                     .arg(stack.deltaMv)
                     .arg(cellName(stack.highest));

    if (lines.isEmpty())
        lines << BalanceTexts::AllWithin.arg(result.thresholds.noticeMv).arg(stack.deltaMv);
    return lines;
}

} // namespace Balance
