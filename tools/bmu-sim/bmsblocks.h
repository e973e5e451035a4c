#pragma once

#include "mainblocks.h"
#include "commandwindow.h"
#include "registerbank.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QMap>

class QCommandLineParser;

// Cell voltages the command line sets, applied over the values a module makes itself (its standing
// over-voltage cell included).
struct CellSettings
{
    // --imbalanced: this module gets one cell well below its resting level and one above it (0: none).
    int imbalancedModule = 0;
    // --bms-cells: module -> cell (1-based over all cells of that BMS) -> mV.
    QMap<int, QMap<int, int>> cellMv;
};

// What the BMS of one module reports when the BMU fetches it: cell voltages around the level of the
// system's state of charge with one clearly high and one clearly low cell, cell temperatures, its own
// serial number, firmware and threshold-table versions, and for some modules standing warnings.
// Fixed for a given seed, so that a read and a --dump-bms of the same module agree.
class BmsModuleData
{
public:
    static constexpr int BlockBytes = 420;
    static constexpr int CellsPerBlock = 128;
    static constexpr int SensorsPerBlock = 64;

    // `levelThree` < 0: the module's own warnings; otherwise this level-3 warning word.
    BmsModuleData(const SystemSetup& setup, int module, int levelThree = -1, const CellSettings& cells = {});

    // Cells of one BMS of `setup`: all modules of its string on a high-voltage system.
    static int cellCount(const SystemSetup& setup);

    // The 420-byte block: cells 1..128, or with `upperCells` cells 129..256 in the cell slots.
    QByteArray block(bool upperCells) const;

    int cells() const { return m_cellMv.size(); }
    int sensors() const { return m_tempC.size(); }

private:
    QVector<int> m_cellMv;
    QVector<int> m_tempC;
    QByteArray m_serial;
    int m_socTenths = 0;
    int m_currentTenths = 0; // negative = charging
    quint8 m_switches = 0;
    quint16 m_warnings[3] = {0, 0, 0};
    quint8 m_faults[2] = {0, 0};
    quint8 m_sectionA[2] = {0, 0}; // major, minor
    quint8 m_sectionB[2] = {0, 0};
    quint8 m_running = 0;
    quint8 m_tableA[2] = {0, 0};
    quint8 m_tableB[2] = {0, 0};
};

// The KRA mode word, registers 0x0100..0x0102. "PROBE" and a NUL byte switch the next BMS
// information block to the cells beyond the 128th; taking that block clears the word.
class BmsModeBlock : public StoredBlock
{
public:
    static constexpr quint16 First = 0x0100;
    static constexpr int Count = 3;

    BmsModeBlock();
    // True when the word asks for the upper cells; the word is cleared.
    bool takeUpperCells();
};

// The BMS information exchange, registers 0x0550..0x0598:
//   0x0550   module number (1..n)
//   0x0551   command 0x8100 fetches that module's data; reads back 0x8100 while the BMU gathers it,
//            0x8801 once it is ready, 0x8802 when there is no such module
//   0x0558   data window of 65 registers: a page number (1..4, 0 = nothing to read), then 128 bytes
//            of the block; four reads hand out the 420 bytes (the fourth carries 36 of them)
class BmsInfoBlock : public CommandWindowBlock
{
public:
    static constexpr quint16 Module = 0x0550;
    static constexpr quint16 Window = 0x0558;
    static constexpr int Pages = 4;
    static constexpr int DefaultReadyDelayMs = 300;

    // `mode` may be null (no mode word on this system). `levelThree` overrides the level-3 warnings
    // of the modules it names, `cells` the cell voltages.
    BmsInfoBlock(const SystemSetup& setup, int readyDelayMs, BmsModeBlock* mode,
                 const QMap<int, quint16>& levelThree, const CellSettings& cells = {});

    // Modules that answer: one per BMS unit.
    int modules() const;
    // The block module `module` hands out.
    QByteArray moduleBlock(int module, bool upperCells) const;
    // Whether the system has the KRA mode word (two rounds for more than 128 cells).
    bool hasModeWord() const { return m_mode != nullptr; }

protected:
    std::optional<QByteArray> prepareBlock(quint16 module) override;

private:
    SystemSetup m_setup;
    BmsModeBlock* m_mode;
    QMap<int, quint16> m_levelThree;
    CellSettings m_cells;
};

// How the BMS information behaves; the mode word comes with the profile (KRA systems only).
struct BmsSettings
{
    int readyDelayMs = BmsInfoBlock::DefaultReadyDelayMs; // time the BMU takes to fetch a module's data
    QMap<int, quint16> levelThree; // module -> level-3 warning word instead of the module's own
    CellSettings cells;
};

// Command-line options of the BMS information.
QList<QCommandLineOption> bmsOptions();

// The settings the options ask for; exits with a message on a bad value.
BmsSettings bmsSettingsFromOptions(const QCommandLineParser& parser, const SystemSetup& setup);

// Adds the BMS information registers (and, on a KRA system, the mode word) to the bank.
BmsInfoBlock* installBmsBlocks(RegisterBank& bank, const SystemSetup& setup, const BmsSettings& settings);

// With --dump-bms MODULE[:upper] prints that module's 420-byte block as hex on one line and returns
// true (the caller then exits).
bool dumpBmsIfAsked(const BmsInfoBlock& block, const QCommandLineParser& parser);
