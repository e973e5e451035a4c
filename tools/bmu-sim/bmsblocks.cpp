/*
 * Simulates the information blocks that the battery management systems of a battery installation
 * report. Command-line options become settings, installBmsBlocks() registers the blocks in the
 * register bank, and each request for a module builds its data afresh and lays it out as bytes.
 * Nothing is cached: the values follow from the seed, the module number and the settings, so
 * repeated requests agree. The one thing that changes between requests is the mode word, which is
 * used up by the next request and selects the upper part of a long cell string. Invalid options
 * end the program.
 */
#include "bmsblocks.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// The serial keeps its first 12 characters, and the last 7 become the module's own number.
constexpr int SerialLength = 19;

// Level-1..3 warnings of the modules that report some: a cell over its voltage limit and the cells out
// of balance (bits 2 and 14).
constexpr quint16 StandingWarnings = 0x4004;
// Resting cells stay at or below 3320 mV and the highest random one at or below 3365 mV, so this
// value stands clearly above both.
constexpr int OverVoltageCellMv = 3655;

// --imbalanced: two cells of the first battery module of BMS 1 (every profile has at least 15 cells a
// module) pulled apart, so far that the module's difference is a warning.
constexpr int ImbalancedModule = 1;
constexpr int ImbalancedLowCell = 5;
constexpr int ImbalancedLowMv = -160; // from the resting level
constexpr int ImbalancedHighCell = 11;
// Together with the low cell this opens a gap of 40 + 160 = 200 mV.
constexpr int ImbalancedHighMv = 40;

// Switch state: charge and discharge relays closed; with a level-3 warning only the discharge relay.
constexpr quint8 RelaysClosed = 0x03;
constexpr quint8 DischargeOnly = 0x01;

// Where the fields sit in the 420-byte block, high byte first.
namespace At {
constexpr int MaxCellMv = 0;
constexpr int MinCellMv = 2;
constexpr int MaxCellNo = 4;
constexpr int MinCellNo = 5;
constexpr int MaxTemp = 6;
constexpr int MinTemp = 8;
constexpr int MaxTempNo = 10;
constexpr int MinTempNo = 11;
constexpr int BatteryVoltage = 40;
constexpr int Switches = 45;
constexpr int PackVoltage = 46;
constexpr int Soc = 48;
constexpr int Current = 52;
constexpr int Warnings = 54; // three words
constexpr int SectionA = 60; // minor, major
constexpr int SectionB = 62;
constexpr int Running = 64;
constexpr int Serial = 66;
constexpr int TableA = 90; // minor, major
constexpr int TableB = 92;
constexpr int Faults = 94;
// Two bytes a cell, so at most (354 - 96) / 2 = 129 cells fit before the temperatures begin.
constexpr int Cells = 96;
// One byte a sensor, which leaves room for 66 up to the end of the block.
constexpr int Temperatures = 354;
} // namespace At

// Only the low eight bits are kept, so 256 would be stored as 0.
void put8(QByteArray& block, int at, int value)
{
    block[at] = static_cast<char>(value & 0xFF);
}

// Negative values come out as two's complement: -800 is stored as FC E0.
void put16(QByteArray& block, int at, int value)
{
    block[at] = static_cast<char>((value >> 8) & 0xFF);
    block[at + 1] = static_cast<char>(value & 0xFF);
}

// Ends the process with status 2. The attribute tells the compiler that callers need no code after
// a refusal.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "veyra-bmu-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// "2:4004,3:0001": level-3 warning words by module number.
QMap<int, quint16> parseWarnings(const QString& text)
{
    QMap<int, quint16> words;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool moduleOk = false;
        bool wordOk = false;
        const int module = item.section(QLatin1Char(':'), 0, 0).toInt(&moduleOk);
        const uint word = item.section(QLatin1Char(':'), 1, 1).toUInt(&wordOk, 16);
        // The word is read as hex and has to fit 16 bits: "2:4004" gives module 2 the word 0x4004.
        // One bad pair refuses the whole option.
        if (!moduleOk || !wordOk || module < 1 || word > 0xFFFF || !item.contains(QLatin1Char(':')))
            fail(QStringLiteral("--bms-warnings wants module:hex pairs such as 2:4004,3:0001, not \"%1\"")
                     .arg(text));
        // When a module is named twice, the later pair replaces the earlier one.
        words.insert(module, static_cast<quint16>(word));
    }
    return words;
}

// "2:17=3050,2:4=3400": cell voltages by module and cell (1-based over the BMS's cells).
QMap<int, QMap<int, int>> parseCells(const QString& text, int modules, int cells)
{
    // Does not come back, because fail() exits. The checks below rely on that to go on only with
    // good values.
    auto refuse = [&](const QString& item) {
        fail(
            QStringLiteral("--bms-cells wants MODULE:CELL=MV items such as 2:17=3050,2:4=3400 (module 1..%1, "
                           "cell 1..%2, mV 0..65535), not \"%3\"")
                .arg(modules)
                .arg(cells)
                .arg(item));
    };
    QMap<int, QMap<int, int>> values;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // An empty text, or one of commas only, holds no item for the loop to refuse, so it is refused
    // here.
    if (items.isEmpty())
        refuse(text);
    for (const QString& item : items) {
        const QStringList place = item.section(QLatin1Char('='), 0, 0).split(QLatin1Char(':'));
        // Splitting at each "=" makes "2:17=3050=1" three parts, which the size check then
        // refuses. Missing parts read as empty text and fail their number conversion.
        const QStringList sides = item.split(QLatin1Char('='));
        bool moduleOk = false;
        bool cellOk = false;
        bool mvOk = false;
        const int module = place.value(0).toInt(&moduleOk);
        const int cell = place.value(1).toInt(&cellOk);
        const int mv = sides.value(1).toInt(&mvOk);
        if (sides.size() != 2 || place.size() != 2 || !moduleOk || !cellOk || !mvOk || module < 1 ||
            module > modules || cell < 1 || cell > cells || mv < 0 || mv > 0xFFFF)
            refuse(item);
        values[module][cell] = mv;
    }
    return values;
}

} // namespace

// ---------------------------------------------------------------- BmsModuleData

int BmsModuleData::cellCount(const SystemSetup& setup)
{
    // With 15 cells a module and 4 modules, a high-voltage system has 60 cells per BMS and a
    // low-voltage one has 15.
    return setup.profile->cellsPerModule * (setup.profile->highVoltage ? setup.modules : 1);
}

// Draws one module's values from a generator seeded by system and module. The order of the draws
// is part of the result: a new pick() in the middle changes all values after it. A negative
// levelThree means the module's own warnings, while zero or more replaces them.
BmsModuleData::BmsModuleData(const SystemSetup& setup, int module, int levelThree, const CellSettings& cells)
{
    const BatteryProfile& profile = *setup.profile;
    std::mt19937 random(setup.seed * 104729u + static_cast<quint32>(module) * 31u + 7u);
    // Both ends are included. The standard fixes the generator's numbers but not how the
    // distribution maps them, so another standard library may give other values for the same seed.
    auto pick = [&random](int lowest, int highest) {
        return std::uniform_int_distribution<int>(lowest, highest)(random);
    };

    // A high-voltage BMS watches a string of modules in series; a low-voltage module has its own.
    const int strings = profile.highVoltage ? setup.modules : 1;
    const int cellCount = BmsModuleData::cellCount(setup);
    const int sensorCount = profile.sensorsPerModule * strings;

    // State of charge in tenths of a percent. 50 % gives 500 plus or minus 25, and 500 leads to a
    // resting level of 3180 + 70 = 3250 mV.
    m_socTenths = std::clamp(profile.soc * 10 + pick(-25, 25), 0, 1000);
    // Resting level of a lithium iron phosphate cell at this state of charge.
    const int level = static_cast<int>(std::lround(3180 + 1.4 * m_socTenths / 10.0));
    m_cellMv.resize(cellCount);
    for (int& mv : m_cellMv)
        mv = level + pick(-6, 6);
    // One cell is lifted by at least 25 mV while the others stay within 6 mV of the level, so the
    // string has a single clear maximum.
    const int high = pick(0, cellCount - 1);
    m_cellMv[high] = level + pick(25, 45);
    if (cellCount > 1) {
        int low = pick(0, cellCount - 2);
        // Draws from one place fewer and steps over the high cell, so the two can never coincide.
        // With high = 5, a draw of 4 stays 4 and a draw of 5 becomes 6.
        if (low >= high)
            ++low;
        m_cellMv[low] = level - pick(25, 45);
    }

    const int room = 23 + pick(0, 3);
    m_tempC.resize(sensorCount);
    for (int& celsius : m_tempC)
        celsius = room + pick(-1, 2);
    // Other sensors reach at most 2 degrees above room, so this one, 4 to 6 above, is the warmest.
    m_tempC[pick(0, sensorCount - 1)] = room + pick(4, 6);

    // Charging, as the live values of a system that has just been switched on.
    m_currentTenths = -static_cast<int>(std::lround(0.8 * profile.maxCurrentA * 10)) + pick(-15, 15);

    // Every third module, from the second on, reports standing warnings.
    const bool warns = levelThree < 0 ? module % 3 == 2 : levelThree != 0;
    if (levelThree < 0 && warns) {
        m_warnings[0] = m_warnings[1] = m_warnings[2] = StandingWarnings;
        // The voltage is raised along with the warning words so that the cell data agrees with the
        // reported over-voltage.
        m_cellMv[high] = OverVoltageCellMv;
    } else if (levelThree >= 0) {
        // The given word goes into all three levels. A word of 0 clears the warnings and leaves
        // both relays closed.
        m_warnings[0] = m_warnings[1] = m_warnings[2] = static_cast<quint16>(levelThree);
    }
    m_switches = warns ? DischargeOnly : RelaysClosed;

    // What the command line sets comes last, over the over-voltage cell too.
    auto setCell = [this](int cell, int mv) {
        // Cells count from 1, and a number outside the string is ignored.
        if (cell >= 1 && cell <= m_cellMv.size())
            m_cellMv[cell - 1] = mv;
    };
    if (module == cells.imbalancedModule) {
        setCell(ImbalancedLowCell, level + ImbalancedLowMv);
        setCell(ImbalancedHighCell, level + ImbalancedHighMv);
    }
    // Applied after the imbalance, so an explicitly given voltage wins when both name the same
    // cell.
    const QMap<int, int> given = cells.cellMv.value(module);
    for (auto it = given.begin(); it != given.end(); ++it)
        setCell(it.key(), it.value());

    // The version's high byte is the major number and its low byte the minor: 0x0103 becomes 1 and
    // 3.
    m_sectionA[0] = static_cast<quint8>(profile.bmsVersion >> 8);
    m_sectionA[1] = static_cast<quint8>(profile.bmsVersion & 0xFF);
    m_sectionB[0] = m_sectionA[0];
    // Section B differs from section A by one minor version up, and table B from table A by one
    // down, stopping at 0.
    m_sectionB[1] = static_cast<quint8>(m_sectionA[1] + 1);
    m_running = profile.bmsRunning;
    m_tableA[0] = static_cast<quint8>(profile.tableVersion >> 8);
    m_tableA[1] = static_cast<quint8>(profile.tableVersion & 0xFF);
    m_tableB[0] = m_tableA[0];
    m_tableB[1] = static_cast<quint8>(std::max(0, m_tableA[1] - 1));

    // The system's serial number with the module's own running number.
    const int base = setup.serial.right(6).toInt();
    // The base is the number in the last six digits: a serial ending in 000123 gives module 2 the
    // ending 0000125. Seven digits leave room for the carry when the sum passes 999999.
    m_serial = setup.serial.left(SerialLength - 7) +
               QByteArray::number(base + module).rightJustified(7, '0').right(7);
}

QByteArray BmsModuleData::block(bool upperCells) const
{
    // Starts out zeroed, so cell and sensor slots that the module does not fill read as 0.
    QByteArray block(BlockBytes, '\0');

    // The summary covers the whole string, whichever cells the block carries.
    const auto [minCell, maxCell] = std::minmax_element(m_cellMv.begin(), m_cellMv.end());
    put16(block, At::MaxCellMv, *maxCell);
    put16(block, At::MinCellMv, *minCell);
    // The distance from the start plus one gives the 1-based cell number. On a tie, minmax_element
    // picks the first lowest and the last highest cell.
    put8(block, At::MaxCellNo, static_cast<int>(maxCell - m_cellMv.begin()) + 1);
    put8(block, At::MinCellNo, static_cast<int>(minCell - m_cellMv.begin()) + 1);
    const auto [minTemp, maxTemp] = std::minmax_element(m_tempC.begin(), m_tempC.end());
    put16(block, At::MaxTemp, *maxTemp);
    put16(block, At::MinTemp, *minTemp);
    put8(block, At::MaxTempNo, static_cast<int>(maxTemp - m_tempC.begin()) + 1);
    put8(block, At::MinTempNo, static_cast<int>(minTemp - m_tempC.begin()) + 1);

    int totalMv = 0;
    for (int mv : m_cellMv)
        totalMv += mv;
    // Millivolts over 100 are tenths of a volt: 16 cells at 3250 mV add up to 52000 and are stored
    // as 520.
    put16(block, At::BatteryVoltage, totalMv / 100);
    put8(block, At::Switches, m_switches);
    // Cells can be set to 0 mV from the command line, and without the floor a sum of 0 would go
    // out as -2, which reads as 65534.
    put16(block, At::PackVoltage, std::max(0, totalMv / 100 - 2)); // behind the relays and the fuse
    put16(block, At::Soc, m_socTenths);
    put16(block, At::Current, m_currentTenths); // two's complement
    for (int level = 0; level < 3; ++level)
        put16(block, At::Warnings + 2 * level, m_warnings[level]);
    put8(block, At::SectionA, m_sectionA[1]);
    put8(block, At::SectionA + 1, m_sectionA[0]);
    put8(block, At::SectionB, m_sectionB[1]);
    put8(block, At::SectionB + 1, m_sectionB[0]);
    put8(block, At::Running, m_running);
    // Replaces as many bytes as it inserts, so the block keeps its length and the fields behind
    // the serial stay in place.
    block.replace(At::Serial, m_serial.size(), m_serial);
    put8(block, At::TableA, m_tableA[1]);
    put8(block, At::TableA + 1, m_tableA[0]);
    put8(block, At::TableB, m_tableB[1]);
    put8(block, At::TableB + 1, m_tableB[0]);
    put8(block, At::Faults, m_faults[0]);
    put8(block, At::Faults + 1, m_faults[1]);

    // The upper block continues where the lower one stops. If the string is no longer than one
    // block, the upper one carries the summary but no cells.
    const int firstCell = upperCells ? CellsPerBlock : 0;
    for (int i = 0; i < CellsPerBlock && firstCell + i < m_cellMv.size(); ++i)
        put16(block, At::Cells + 2 * i, m_cellMv.at(firstCell + i));
    const int firstSensor = upperCells ? SensorsPerBlock : 0;
    for (int i = 0; i < SensorsPerBlock && firstSensor + i < m_tempC.size(); ++i)
        put8(block, At::Temperatures + i, std::clamp(m_tempC.at(firstSensor + i), 0, 255));
    return block;
}

// ---------------------------------------------------------------- BmsModeBlock

BmsModeBlock::BmsModeBlock() : StoredBlock(First, Count, true) {}

// Tells whether the three registers hold the exact mode word, and uses it up in doing so: a second
// call without a new write returns false.
bool BmsModeBlock::takeUpperCells()
{
    const bool upper = value(First) == 0x5052 && value(First + 1) == 0x4F42 && value(First + 2) == 0x4500;
    // Cleared on a mismatch too, so a half-written word cannot combine with a later write.
    for (int i = 0; i < Count; ++i)
        setValue(static_cast<quint16>(First + i), 0);
    return upper;
}

// ---------------------------------------------------------------- BmsInfoBlock

BmsInfoBlock::BmsInfoBlock(const SystemSetup& setup, int readyDelayMs, BmsModeBlock* mode,
                           const QMap<int, quint16>& levelThree, const CellSettings& cells)
    : CommandWindowBlock(Module, Window, Pages, readyDelayMs), m_setup(setup), m_mode(mode),
      m_levelThree(levelThree), m_cells(cells)
{
}

int BmsInfoBlock::modules() const
{
    return m_setup.bms;
}

// Builds the module anew on each call. contains() is asked first because 0 is a real setting, "no
// warnings", while -1 stands for nothing given.
QByteArray BmsInfoBlock::moduleBlock(int module, bool upperCells) const
{
    const int levelThree = m_levelThree.contains(module) ? m_levelThree.value(module) : -1;
    return BmsModuleData(m_setup, module, levelThree, m_cells).block(upperCells);
}

std::optional<QByteArray> BmsInfoBlock::prepareBlock(quint16 module)
{
    // The mode word applies to the next request, whichever module it names.
    const bool upper = m_mode && m_mode->takeUpperCells();
    // Checked only after the mode word has been taken, so a request for a module that does not
    // exist uses it up as well.
    if (module < 1 || module > modules())
        return std::nullopt;
    return moduleBlock(module, upper);
}

// ---------------------------------------------------------------- options

QList<QCommandLineOption> bmsOptions()
{
    // Only the delay has a default, so it can be read without asking whether it was set. The other
    // options have to be tested with isSet().
    return {
        {QStringLiteral("bms-delay"),
         QStringLiteral("Time the BMU takes to fetch a module's BMS information."), QStringLiteral("ms"),
         QString::number(BmsInfoBlock::DefaultReadyDelayMs)},
        {QStringLiteral("bms-warnings"),
         QStringLiteral("Level-3 warning words of BMS modules instead of their own, e.g. 1:0005,2:0 (hex)."),
         QStringLiteral("module:hex,...")},
        {QStringLiteral("bms-cells"),
         QStringLiteral("Cell voltages of BMS modules instead of their own, e.g. 2:17=3050,2:4=3400 (cell "
                        "counted over all cells of that BMS, from 1)."),
         QStringLiteral("module:cell=mV,...")},
        {QStringLiteral("imbalanced"),
         QStringLiteral(
             "Pull two cells of BMS module 1 apart: cell %1 to %2 mV below the resting level, cell %3 "
             "to %4 mV above it.")
             .arg(ImbalancedLowCell)
             .arg(-ImbalancedLowMv)
             .arg(ImbalancedHighCell)
             .arg(ImbalancedHighMv)},
        {QStringLiteral("dump-bms"),
         QStringLiteral("Print the BMS information block of <module> (with :upper the block after the mode "
                        "word) as hex on one line, and exit."),
         QStringLiteral("module[:upper]")},
    };
}

// The setup has to be complete before this call, since the number of BMSs and the cell count set
// the limits for --bms-cells.
BmsSettings bmsSettingsFromOptions(const QCommandLineParser& parser, const SystemSetup& setup)
{
    BmsSettings settings;
    bool ok = false;
    // When the option is absent, this converts the default text from bmsOptions().
    settings.readyDelayMs = parser.value(QStringLiteral("bms-delay")).toInt(&ok);
    if (!ok || settings.readyDelayMs < 0 || settings.readyDelayMs > 600000)
        fail(QStringLiteral("--bms-delay wants milliseconds from 0 to 600000, not \"%1\"")
                 .arg(parser.value(QStringLiteral("bms-delay"))));
    if (parser.isSet(QStringLiteral("bms-warnings")))
        settings.levelThree = parseWarnings(parser.value(QStringLiteral("bms-warnings")));
    if (parser.isSet(QStringLiteral("imbalanced")))
        settings.cells.imbalancedModule = ImbalancedModule;
    if (parser.isSet(QStringLiteral("bms-cells")))
        settings.cells.cellMv =
            parseCells(parser.value(QStringLiteral("bms-cells")), setup.bms, BmsModuleData::cellCount(setup));
    return settings;
}

// The mode block is made first because the information block keeps a pointer to it, so it has to
// stay alive as long as that block. For other systems the pointer is null and requests get the
// lower cells.
BmsInfoBlock* installBmsBlocks(RegisterBank& bank, const SystemSetup& setup, const BmsSettings& settings)
{
    // Only the KRA system carries more cells per BMS than one block holds.
    BmsModeBlock* mode = nullptr;
    if (setup.profile->highVoltage && setup.profile->batteryType == 2)
        mode = bank.emplace<BmsModeBlock>();
    return bank.emplace<BmsInfoBlock>(setup, settings.readyDelayMs, mode, settings.levelThree,
                                      settings.cells);
}

// Returns false when no dump was asked for, so the caller carries on, and true once the line is
// printed. A bad value exits through fail().
bool dumpBmsIfAsked(const BmsInfoBlock& block, const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("dump-bms")))
        return false;
    const QString value = parser.value(QStringLiteral("dump-bms"));
    bool ok = false;
    const int module = value.section(QLatin1Char(':'), 0, 0).toInt(&ok);
    // Takes everything after the first colon, so "1:upper:x" is refused, while "1:" has an empty
    // part and means the lower block.
    const QString part = value.section(QLatin1Char(':'), 1);
    if (!ok || module < 1 || module > block.modules() || (!part.isEmpty() && part != QLatin1String("upper")))
        fail(QStringLiteral(
                 "--dump-bms wants a module from 1 to %1, optionally followed by :upper, not \"%2\"")
                 .arg(block.modules())
                 .arg(value));
    // Goes straight to moduleBlock(), so neither the mode word nor the delay plays a part. The 420
    // bytes become 840 hex digits and a line break.
    const QByteArray hex = block.moduleBlock(module, !part.isEmpty()).toHex().toUpper() + '\n';
    std::fwrite(hex.constData(), 1, static_cast<size_t>(hex.size()), stdout);
    std::fflush(stdout);
    return true;
}
