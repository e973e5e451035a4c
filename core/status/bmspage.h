#pragma once

// Where the BMS pages put things: the rows and columns of the information table with its fault grid,
// and the three layouts of the cells table (which one a battery type takes, and its rows).

#include <QString>

namespace BmsPage {

// ---------------------------------------------------------------- information table

constexpr int InfoColumns = 4;
constexpr int InfoRows = 18;
constexpr int InfoItemRows = 10; // rows 0..9: item, value, item, value
constexpr int GridFirstRow = 12; // rows 12..15: the 16 level-3 warning bits, four a row
constexpr int GridBits = 16;
constexpr int LegendRow = 17;

// ---------------------------------------------------------------- cells table

constexpr int CellColumns = 17; // the caption column, then eight pairs of number and value
constexpr int CellRows = 31;
constexpr int PairsPerRow = 8;

// Five-module layout: 32 cells and 12 sensors per module.
constexpr int FiveModuleCount = 5;
constexpr int FiveModuleCellRows = 20; // rows 0..19
constexpr int FiveModuleHeaderRow = 20;
constexpr int FiveModuleTempRow = 21; // rows 21..30
constexpr int FiveModuleTempsPerRow = 6;
constexpr int FirstBlockCellRows = 16; // the first block carries cells 1..128
constexpr int SecondBlockRow = 16;     // the second block's cells 1..32 are cells 129..160
constexpr int SecondBlockRows = 4;

// Low-voltage layout: one module of 16 cells and 8 sensors.
constexpr int LowVoltageCellRows = 2;
constexpr int LowVoltageHeaderRow = 2;
constexpr int LowVoltageTempRow = 3;

// Eight-module layout: 16 cells and 8 sensors per module.
constexpr int EightModuleCount = 8;
constexpr int EightModuleCellRows = 16;
constexpr int EightModuleHeaderRow = 16;
constexpr int EightModuleTempRow = 17; // rows 17..24

// The layout of the cells table: five modules of 32 cells (the second block's cells too), one
// low-voltage module, or up to eight modules of 16 cells.
enum class CellTable
{
    FiveModules,
    LowVoltage,
    EightModules
};

// The layout for a battery type as the main information names it ("KRA"); an unknown or empty type
// takes the eight-module layout.
CellTable cellTableOf(const QString& batteryType);

} // namespace BmsPage
