/*
 * Checks the cell balance calculation on hand-built device blocks. In the main test
 * readingFromBlocks() sorts one or two blocks into slots by module, compute() derives module rows,
 * a stack row and bars from them, and describe() flattens that result into text lines to compare
 * with the expected ones. Two further tests take the same path with thresholds of their own: one
 * for the boundaries between levels, one for the sentences of summaryLines(). The tests share no
 * state, so they can run alone or in any order.
 */
#include <QtTest>

#include "core/status/balance.h"
#include "core/status/batterytypes.h"
#include "core/status/bmsdata.h"

using namespace Balance;

// Lets Level be a test data column, which addColumn and QFETCH in the levels test need. The macro
// specialises a Qt template, so it has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(Balance::Level)

namespace {

// A BMS information block as the device sends it: every cell at `mv` (high byte first), every sensor
// at `celsius` (one byte each), then the given cells and sensors (1-based) changed.
QByteArray block(int mv, int celsius, const QMap<int, int>& cells = {}, const QMap<int, int>& sensors = {})
{
    // A cell at 0 mV counts as missing, so the zero fill alone would describe a system without
    // cells. The loops below therefore give every cell and sensor its base value first.
    QByteArray bytes(BmsData::BlockSize, '\0');
    // Cell 1 sits at the offset itself. Cell 35 at 3100 mV (0x0C1C) puts 0x0C at offset + 68 and
    // 0x1C at offset + 69.
    auto putCell = [&bytes](int cell, int value) {
        const int at = BmsData::Offset::CellVoltages + 2 * (cell - 1);
        bytes[at] = char((value >> 8) & 0xFF);
        bytes[at + 1] = char(value & 0xFF);
    };
    // Only the low eight bits of a value survive; the 120 and 121 used at the plausibility limit
    // fit.
    auto putSensor = [&bytes](int sensor, int value) {
        bytes[BmsData::Offset::CellTemperatures + sensor - 1] = char(value & 0xFF);
    };
    for (int cell = 1; cell <= BmsData::CellCount; ++cell)
        putCell(cell, mv);
    for (int sensor = 1; sensor <= BmsData::TemperatureCount; ++sensor)
        putSensor(sensor, celsius);
    // The exceptions go in after the base values, or the fill would overwrite them. Keys must stay
    // within 1 to CellCount, since the position is computed without a range check.
    for (auto it = cells.begin(); it != cells.end(); ++it)
        putCell(it.key(), it.value());
    for (auto it = sensors.begin(); it != sensors.end(); ++it)
        putSensor(it.key(), it.value());
    return bytes;
}

// A five-module system read in two blocks. First block: M1 C4 high, M1 C17 and M2 C3 low; sensor 14
// (M2 S2) warm, sensor 60 (M5 S12) cool, sensors 61..64 belong to no module. Second block: its cell
// 10 is M5 C10 (cell 138), its cell 33 would be cell 161, which no module has.
QByteArray kraFirst()
{
    // With 32 cells and 12 sensors to a module, cell 35 is cell 35 - 32 = 3 of module 2, and
    // sensor 60 is sensor 60 - 48 = 12 of module 5. The sensors at 99 would stand out as a maximum
    // if they were counted.
    return block(3300, 25, {{4, 3350}, {17, 3200}, {35, 3100}}, {{14, 31}, {60, 20}, {61, 99}, {64, 99}});
}

QByteArray kraSecond()
{
    // Module 5 starts at cell 129, hence 128 + 10 = 138. The 4900 mV lies within the accepted
    // range, so if it were counted it would show up as the stack's highest cell instead of
    // vanishing as implausible.
    return block(3300, 25, {{10, 3420}, {33, 4900}});
}

QString levelName(Level level)
{
    // Without a default label a compiler can warn when a new level is not handled here. A value
    // outside the enum ends at the empty string below.
    switch (level) {
    case Level::Normal:
        return QStringLiteral("normal");
    case Level::Notice:
        return QStringLiteral("notice");
    case Level::Warning:
        return QStringLiteral("warning");
    }
    return QString();
}

// One line per module and one for the stack, naming every value the result holds.
QStringList describe(const Result& result)
{
    // The wording built here must match the expected lists in modulesAndStack_data(), so a change
    // of format has to be made in both places.
    QStringList lines;
    for (const ModuleRow& row : result.modules) {
        const QString cells =
            QStringLiteral("M%1 %2/%3 cells").arg(row.module).arg(row.cells).arg(row.cellSlots);
        // A module without cells ends after its count, so temperatures or a level it carried by
        // mistake would not show in the text. modulesAndStack() checks those fields separately.
        if (!row.present()) {
            lines << cells;
            continue;
        }
        const QString sensors = row.temperatureMax.valid ? QStringLiteral("S%1 %2, S%3 %4")
                                                               .arg(row.temperatureMax.number)
                                                               .arg(row.temperatureMax.value)
                                                               .arg(row.temperatureMin.number)
                                                               .arg(row.temperatureMin.value)
                                                         : QStringLiteral("no sensors");
        // Chained arg() calls fill the lowest remaining marker, so their order must follow the
        // marker numbers. The last call fills %7 and %8 together.
        lines << QStringLiteral("%1: C%2 %3, C%4 %5, %6 mV %7; %8")
                     .arg(cells)
                     .arg(row.voltageMax.number)
                     .arg(row.voltageMax.value)
                     .arg(row.voltageMin.number)
                     .arg(row.voltageMin.value)
                     .arg(row.deltaMv)
                     .arg(levelName(row.level), sensors);
    }
    // The comparison adds 1 for a bar at the Missing marker. Absent modules keep their bars: KRA
    // without its second block still has 160, of which 32 are missing.
    int missing = 0;
    for (const Bar& bar : result.bars)
        missing += bar.mv == Missing;
    const StackRow& stack = result.stack;
    const QString bars = QStringLiteral("bars %1, %2 missing").arg(result.bars.size()).arg(missing);
    if (!stack.valid())
        return lines << QStringLiteral("stack: none; ") + bars;
    // Two decimals fix the text of the mean. In the first KRA row, 160 cells of 3300 mV with
    // changes of +50, -100, -200 and +120 sum to 527870 mV, and 527870 / 160 = 3299.1875 prints as
    // 3299.19.
    return lines << QStringLiteral("stack: %1 %2, %3 %4, %5 mV %6, mean %7; %8")
                        .arg(cellName(stack.highest))
                        .arg(stack.highest.value)
                        .arg(cellName(stack.lowest))
                        .arg(stack.lowest.value)
                        .arg(stack.deltaMv)
                        .arg(levelName(stack.level))
                        .arg(QString::number(stack.meanMv, 'f', 2), bars);
}

// Joins reading and calculation for the tests that need only the result. modulesAndStack() calls
// the two itself because it also compares the bars with the reading.
Result computeFrom(const QByteArray& first, const QByteArray& second, const QString& type, int reported,
                   int bms, const Thresholds& thresholds = {})
{
    return compute(readingFromBlocks(first, second, BatteryTypes::layout(type), reported, bms), thresholds);
}

} // namespace

// Qt Test feeds a test slot the rows of the slot with the same name plus _data, so both names must
// change together. The test body runs once per row.
class TestBalance : public QObject
{
    Q_OBJECT

private slots:
    void modulesAndStack_data();
    void modulesAndStack();
    void levels_data();
    void levels();
    void summary_data();
    void summary();
};

// Several rows plant a conspicuous value beyond the cells in use. With four KRB modules, cell 49
// is M4 C1 (3 * 16 + 1), while the 4000 mV in cell 100 would be M7 C4 and must stay out: the mean
// is 3300 + (80 - 60) / 64 = 3300.31.
void TestBalance::modulesAndStack_data()
{
    // Values are streamed into a row in the order of these columns and must match their types;
    // QFETCH then finds them by column name.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("bms");
    QTest::addColumn<QStringList>("expected");

    // Module 5 takes its voltages from the second block but its temperatures from the first: S12
    // 20 is sensor 60 of kraFirst(), where the second block holds 25. Among equal values the
    // lowest number is named, so the highest cell of M2 is C1.
    QTest::newRow("KRA, five modules in two blocks")
        << kraFirst() << kraSecond() << "KRA" << 5 << 1
        << QStringList{"M1 32/32 cells: C4 3350, C17 3200, 150 mV warning; S1 25, S1 25",
                       "M2 32/32 cells: C1 3300, C3 3100, 200 mV warning; S2 31, S1 25",
                       "M3 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M5 32/32 cells: C10 3420, C1 3300, 120 mV notice; S1 25, S12 20",
                       "stack: M5 C10 3420, M2 C3 3100, 320 mV warning, mean 3299.19; bars 160, 0 missing"};
    // Without the second block module 5 has no cell: it is not present, its sensors notwithstanding.
    QTest::newRow("KRA, five modules, second block missing")
        << kraFirst() << QByteArray() << "KRA" << 0 << 1
        << QStringList{"M1 32/32 cells: C4 3350, C17 3200, 150 mV warning; S1 25, S1 25",
                       "M2 32/32 cells: C1 3300, C3 3100, 200 mV warning; S2 31, S1 25",
                       "M3 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M5 0/32 cells",
                       "stack: M1 C4 3350, M2 C3 3100, 250 mV warning, mean 3298.05; bars 160, 32 missing"};
    // Four modules fit one block: a second block, had there been one, adds nothing.
    QTest::newRow("KRA, four modules")
        << kraFirst() << kraSecond() << "KRA" << 4 << 1
        << QStringList{"M1 32/32 cells: C4 3350, C17 3200, 150 mV warning; S1 25, S1 25",
                       "M2 32/32 cells: C1 3300, C3 3100, 200 mV warning; S2 31, S1 25",
                       "M3 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 32/32 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "stack: M1 C4 3350, M2 C3 3100, 250 mV warning, mean 3298.05; bars 128, 0 missing"};
    // Cells 65.. and sensors 33.. belong to modules the system does not have.
    QTest::newRow("KRB, four of eight modules reported")
        << block(3300, 25, {{16, 3380}, {49, 3240}, {100, 4000}}, {{10, 30}, {33, 99}}) << QByteArray()
        << "KRB" << 4 << 1
        << QStringList{"M1 16/16 cells: C16 3380, C1 3300, 80 mV notice; S1 25, S1 25",
                       "M2 16/16 cells: C1 3300, C1 3300, 0 mV normal; S2 30, S1 25",
                       "M3 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 16/16 cells: C2 3300, C1 3240, 60 mV notice; S1 25, S1 25",
                       "stack: M1 C16 3380, M4 C1 3240, 140 mV notice, mean 3300.31; bars 64, 0 missing"};
    // No system information yet: eight modules of 16 cells, all of them when the count is unknown.
    QTest::newRow("unknown type, module count unknown")
        << block(3300, 25, {{128, 3310}}) << QByteArray() << "" << 0 << 1
        << QStringList{"M1 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M2 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M3 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M5 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M6 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M7 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M8 16/16 cells: C16 3310, C1 3300, 10 mV normal; S1 25, S1 25",
                       "stack: M8 C16 3310, M1 C1 3300, 10 mV normal, mean 3300.08; bars 128, 0 missing"};
    // A low-voltage BMS is one module, numbered after the BMS; more modules reported change nothing.
    QTest::newRow("PNA, BMS 3")
        << block(3300, 25, {{2, 3330}, {11, 3270}, {17, 4000}}, {{4, 28}, {9, 99}}) << QByteArray() << "PNA"
        << 3 << 3
        << QStringList{"M3 16/16 cells: C2 3330, C11 3270, 60 mV notice; S4 28, S1 25",
                       "stack: M3 C2 3330, M3 C11 3270, 60 mV notice, mean 3300.00; bars 16, 0 missing"};
    // The limits are tried from both sides: 5000 mV and a temperature of 120 count, 5001 and 121
    // do not, nor does 0 mV. Fourteen cells remain, and (12 * 3300 + 5000 + 3250) / 14 = 3417.86.
    QTest::newRow("implausible values are missing")
        << block(3300, 25, {{3, 0}, {7, 5001}, {9, 5000}, {12, 3250}}, {{2, 121}, {5, 120}}) << QByteArray()
        << "PNB" << 1 << 1
        << QStringList{"M1 14/16 cells: C9 5000, C12 3250, 1750 mV warning; S5 120, S1 25",
                       "stack: M1 C9 5000, M1 C12 3250, 1750 mV warning, mean 3417.86; bars 16, 2 missing"};
    // A block cut off in the high byte of cell 21: cells 1..20 were read, nothing after them.
    QTest::newRow("short block")
        << block(3300, 25, {{5, 3340}}).left(BmsData::Offset::CellVoltages + 2 * 20 + 1) << QByteArray()
        << "KRB" << 8 << 1
        << QStringList{"M1 16/16 cells: C5 3340, C1 3300, 40 mV normal; no sensors",
                       "M2 4/16 cells: C1 3300, C1 3300, 0 mV normal; no sensors",
                       "M3 0/16 cells",
                       "M4 0/16 cells",
                       "M5 0/16 cells",
                       "M6 0/16 cells",
                       "M7 0/16 cells",
                       "M8 0/16 cells",
                       "stack: M1 C5 3340, M1 C1 3300, 40 mV normal, mean 3302.00; bars 128, 108 missing"};
    // Nine reported modules are cut to the eight of the layout, giving 8 * 16 = 128 bars. With
    // equal cells throughout, highest and lowest are both the first one, M1 C1.
    QTest::newRow("more modules reported than the layout has")
        << block(3300, 25) << QByteArray() << "KRC" << 9 << 1
        << QStringList{"M1 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M2 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M3 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M4 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M5 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M6 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M7 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "M8 16/16 cells: C1 3300, C1 3300, 0 mV normal; S1 25, S1 25",
                       "stack: M1 C1 3300, M1 C1 3300, 0 mV normal, mean 3300.00; bars 128, 0 missing"};
}

void TestBalance::modulesAndStack()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, type);
    QFETCH(int, reported);
    QFETCH(int, bms);
    QFETCH(QStringList, expected);

    const Reading reading = readingFromBlocks(first, second, BatteryTypes::layout(type), reported, bms);
    // The expected levels rest on the default thresholds: 40 mV is normal, 60 and 140 are notice,
    // 150 is warning. Changing the defaults can break these rows.
    const Result result = compute(reading, Thresholds{});
    QCOMPARE(describe(result), expected);

    // The bars follow the reading slot by slot, in module order.
    QCOMPARE(result.bars.size(), reading.cellMv.size());
    // QCOMPARE leaves the test when the sizes differ, so at(i) stays within the reading.
    for (int i = 0; i < result.bars.size(); ++i) {
        const Bar& bar = result.bars.at(i);
        // Whole division gives the module and the remainder the cell: slot 137 with 32 cells per
        // module is 1 + 137 / 32 = module 5, cell 137 % 32 + 1 = 10. The first module is 3 in the
        // PNA row, which is numbered after its BMS.
        QCOMPARE(bar.module, reading.firstModule + i / reading.cellsPerModule);
        QCOMPARE(bar.cell, i % reading.cellsPerModule + 1);
        QCOMPARE(bar.mv, reading.cellMv.at(i));
    }
    // A module without cells shows nothing but its absence.
    for (const ModuleRow& row : result.modules) {
        if (row.present())
            continue;
        // Module 5 of the KRA row without a second block does have bytes for its sensors, yet its
        // temperatures must be invalid as well.
        QVERIFY(!row.voltageMax.valid && !row.voltageMin.valid);
        QVERIFY(!row.temperatureMax.valid && !row.temperatureMin.valid);
        QCOMPARE(row.deltaMv, 0);
        QCOMPARE(row.level, Level::Normal);
    }
}

void TestBalance::levels_data()
{
    QTest::addColumn<int>("deltaMv");
    QTest::addColumn<int>("notice");
    QTest::addColumn<int>("warning");
    QTest::addColumn<Level>("level");

    // A threshold belongs to the level it opens, so a difference equal to it already counts. With
    // both thresholds at 30, a difference of 30 reaches both and the higher level wins.
    QTest::newRow("49 below notice") << 49 << 50 << 150 << Level::Normal;
    QTest::newRow("50 at notice") << 50 << 50 << 150 << Level::Notice;
    QTest::newRow("149 below warning") << 149 << 50 << 150 << Level::Notice;
    QTest::newRow("150 at warning") << 150 << 50 << 150 << Level::Warning;
    QTest::newRow("installer's 10 at notice") << 10 << 10 << 20 << Level::Notice;
    QTest::newRow("installer's 20 at warning") << 20 << 10 << 20 << Level::Warning;
    QTest::newRow("equal thresholds") << 30 << 30 << 30 << Level::Warning;
    QTest::newRow("no difference") << 0 << 50 << 150 << Level::Normal;
}

void TestBalance::levels()
{
    QFETCH(int, deltaMv);
    QFETCH(int, notice);
    QFETCH(int, warning);
    QFETCH(Level, level);

    // One module with a single raised cell: cell 7 at 3300 + 150 = 3450 mV against 3300 elsewhere
    // gives 150 mV for the module and the stack alike, so both are held to the same level.
    const Result result = computeFrom(block(3300, 25, {{7, 3300 + deltaMv}}), QByteArray(), "PNC", 1, 1,
                                      Thresholds{notice, warning});
    QCOMPARE(result.modules.size(), 1);
    QCOMPARE(result.modules.at(0).deltaMv, deltaMv);
    QCOMPARE(levelName(result.modules.at(0).level), levelName(level));
    QCOMPARE(result.stack.deltaMv, deltaMv);
    QCOMPARE(levelName(result.stack.level), levelName(level));
}

void TestBalance::summary_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("bms");
    QTest::addColumn<int>("notice");
    QTest::addColumn<int>("warning");
    QTest::addColumn<QStringList>("lines");

    // A module gets a line from the notice threshold up, so modules 3 and 4 with 0 mV are left
    // out. The stack line follows because 3420 - 3100 = 320 mV spans modules 5 and 2, a pair no
    // module line names.
    QTest::newRow("modules, then the stack")
        << kraFirst() << kraSecond() << "KRA" << 5 << 1 << 50 << 150
        << QStringList{"Module 1: cell 17 is 150 mV below cell 4", "Module 2: cell 3 is 200 mV below cell 1",
                       "Module 5: cell 1 is 120 mV below cell 10", "Stack: M2 C3 is 320 mV below M5 C10"};
    // The stack's pair is the module's pair: said once.
    QTest::newRow("stack within a listed module")
        << block(3300, 25, {{2, 3330}, {11, 3270}}) << QByteArray() << "PNA" << 1 << 3 << 50 << 150
        << QStringList{"Module 3: cell 11 is 60 mV below cell 2"};
    // Cell 23 is M2 C7 (23 - 16). Each module alone differs by 30 mV, below the notice of 50; only
    // across the two does 3330 - 3270 = 60 mV reach it.
    QTest::newRow("only the stack") << block(3300, 25, {{5, 3330}, {23, 3270}}) << QByteArray() << "KRB" << 2
                                    << 1 << 50 << 150 << QStringList{"Stack: M2 C7 is 60 mV below M1 C5"};
    // Cell 40 is M3 C8 (40 - 32). Its 23 mV stay below notice, so one sentence with the threshold
    // and the largest difference replaces the list.
    QTest::newRow("all within notice")
        << block(3300, 25, {{40, 3323}}) << QByteArray() << "KRB" << 8 << 1 << 50 << 150
        << QStringList{"All cells within 50 mV (largest difference 23 mV)."};
    // The stack's lowest cell is the first of equal ones, in module 1: not the listed module's pair.
    QTest::newRow("installer's thresholds")
        << block(3300, 25, {{40, 3323}}) << QByteArray() << "KRB" << 8 << 1 << 20 << 100
        << QStringList{"Module 3: cell 1 is 23 mV below cell 8", "Stack: M1 C1 is 23 mV below M3 C8"};
    // The limit quoted in the sentence follows the notice threshold passed in, 30 here, with the
    // same block as above.
    QTest::newRow("installer's notice, all within")
        << block(3300, 25, {{40, 3323}}) << QByteArray() << "KRB" << 8 << 1 << 30 << 100
        << QStringList{"All cells within 30 mV (largest difference 23 mV)."};
    // With no cell read there is no difference to judge, so the text must not claim that the cells
    // are within a limit.
    QTest::newRow("nothing read") << QByteArray() << QByteArray() << "KRA" << 5 << 1 << 50 << 150
                                  << QStringList{"No cell voltages read."};
    // Both 0 and 5001 mV are rejected, so a block of full length can end with the same sentence as
    // no block.
    QTest::newRow("only implausible cells") << block(0, 25, {{3, 5001}}) << QByteArray() << "PNB" << 1 << 1
                                            << 50 << 150 << QStringList{"No cell voltages read."};
}

void TestBalance::summary()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, type);
    QFETCH(int, reported);
    QFETCH(int, bms);
    QFETCH(int, notice);
    QFETCH(int, warning);
    QFETCH(QStringList, lines);

    // The whole list is compared, so a repeated stack pair or a changed order fails just as wrong
    // wording does.
    QCOMPARE(summaryLines(computeFrom(first, second, type, reported, bms, Thresholds{notice, warning})),
             lines);
}

// Runs on a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBalance)
#include "tst_balance.moc"
