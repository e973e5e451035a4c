#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "core/status/batterytypes.h"

// How far the cells of one BMS drift apart: per module the highest and lowest cell and sensor, the
// difference, and the same over the whole stack, judged against the installer's thresholds. Values
// the BMS cannot mean (a cell of 0 mV or above 5000 mV, a module that was not read) are missing:
// shown as such and never taken for a highest or lowest value.
namespace Balance {

constexpr int DefaultNoticeMv = 50;
constexpr int DefaultWarningMv = 150;
constexpr int MaxPlausibleCellMv = 5000;
constexpr int MinPlausibleTemperatureC = -40;
constexpr int MaxPlausibleTemperatureC = 120;
constexpr int Missing = -1; // a cell or sensor slot that was not read

struct Thresholds
{
    int noticeMv = DefaultNoticeMv;
    int warningMv = DefaultWarningMv;
};

enum class Level
{
    Normal,
    Notice,
    Warning
};
Level levelOf(int deltaMv, const Thresholds& thresholds);

bool plausibleCell(int mv);       // 0 < mv <= 5000
bool plausibleTemperature(int c); // -40..120 °C

// One value and where it is: `module` as the cells table names it, `number` the cell or sensor
// within that module (1-based).
struct Extreme
{
    bool valid = false;
    int value = 0;
    int module = 0;
    int number = 0;
};

struct ModuleRow
{
    int module = 0;     // 1-based
    int cellSlots = 0;  // cells the layout gives the module
    int cells = 0;      // plausible cells among them
    Extreme voltageMax; // mV
    Extreme voltageMin;
    int deltaMv = 0;        // voltageMax - voltageMin; 0 when either is missing
    Extreme temperatureMax; // °C
    Extreme temperatureMin;
    Level level = Level::Normal;
    bool present() const { return cells > 0; }
};

struct StackRow
{
    Extreme highest; // the highest plausible cell of all modules
    Extreme lowest;
    int deltaMv = 0;
    double meanMv = 0; // over the plausible cells
    Level level = Level::Normal;
    bool valid() const { return highest.valid && lowest.valid; }
};

// One bar of the chart: a cell slot in module order.
struct Bar
{
    int module = 0;
    int cell = 0;
    int mv = Missing; // Missing when not plausible
};

// What one BMS read gave, laid out by module: the cells of module m are
// cellMv[(m - 1) * cellsPerModule .. m * cellsPerModule - 1]; likewise for the sensors. Slots that
// were not read hold Missing.
struct Reading
{
    int firstModule = 1; // the number of the first module (a low-voltage BMS is its own module)
    int modules = 0;
    int cellsPerModule = 0;
    int sensorsPerModule = 0;
    QVector<int> cellMv;
    QVector<int> temperatureC;
};

// The reading of a BMS information read. `first` is the 420-byte block; `second` the block after the
// mode word of a five-module system (its first 32 cells are cells 129..160), empty when there is none
// or it failed. `layout` is the battery type's, `reportedModules` the modules the system reports per
// BMS (0: unknown, the layout's count is taken; never more than the layout holds). A low-voltage BMS
// (one module in its layout) is module `bmsNumber`; a high-voltage BMS's modules are 1..n.
Reading readingFromBlocks(const QByteArray& first, const QByteArray& second, const CellLayout& layout,
                          int reportedModules, int bmsNumber);

struct Result
{
    QVector<ModuleRow> modules;
    StackRow stack;
    QVector<Bar> bars;
    Thresholds thresholds;
};

Result compute(const Reading& reading, const Thresholds& thresholds);

// "M3 C17"
QString cellName(const Extreme& cell);
// The rows at or above the notice threshold in words, one line each:
// "Module 3: cell 17 is 162 mV below cell 4"; a stack line "Stack: M2 C5 is 170 mV below M4 C1" when
// the stack difference is at or above it; otherwise one line saying all cells are within the notice
// threshold, and "No cell voltages read." when nothing plausible was read.
QStringList summaryLines(const Result& result);

} // namespace Balance
