/*
 * Fills a BMS page's widgets, which arrive as a struct of borrowed pointers, from a raw
 * information block. The set-up methods first give both tables their size, look and captions;
 * decodeBmsData then turns a block into values through BmsData::decode and writes the labels,
 * event box, slider and both tables in one pass. The battery type in m_batteryType picks one of
 * three cell layouts, and layoutCellTable and fillCellValues each look it up afresh. Numbers and
 * values therefore line up only when layoutCellTable has run after the last setBatteryType, which
 * by itself just stores the name.
 */
#include "bms_info.h"

#include <QColor>
#include <QDebug>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QTextEdit>

#include "gui/support/windowtexts.h"
#include "core/status/batterytypes.h"
#include "core/status/bmsdata.h"
#include "core/status/bmstexts.h"

namespace {

constexpr int InfoColumns = 4;
// Rows 0..9 hold the items, 10..11 a separator, 12..15 the fault grid, 16 a separator and 17 the
// legend.
constexpr int InfoRows = 18;
constexpr int InfoItemRows = 10;
constexpr int GridFirstRow = 12;
constexpr int LegendRow = 17;

// Column 0 names the module, then come eight pairs of number and value: 1 + 2 * 8 = 17.
constexpr int CellColumns = 17;
// Sized for the tallest layout, the five-module one: 20 cell rows, a header row and 10 sensor
// rows. The other layouts leave their lower rows empty.
constexpr int CellRows = 31;
constexpr int PairsPerRow = 8;

// Five-module layout: 32 cells and 12 sensors per module.
constexpr int FiveModuleCount = 5;
// 5 * 32 = 160 cells at eight to a row.
constexpr int FiveModuleCellRows = 20; // rows 0..19
constexpr int FiveModuleHeaderRow = 20;
constexpr int FiveModuleTempRow = 21; // rows 21..30
// Twelve sensors at six to a row give each module two rows; columns 13..16 stay empty there.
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
// 8 * 16 = 128 cells at eight to a row, so two rows to a module.
constexpr int EightModuleCellRows = 16;
constexpr int EightModuleHeaderRow = 16;
constexpr int EightModuleTempRow = 17; // rows 17..24

QColor colour(const int (&rgb)[3])
{
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QFont gridFont()
{
    return QFont(BmsTexts::GridFontFamily, BmsTexts::GridFontPoints, BmsTexts::GridFontWeight);
}

// The table takes ownership of the new item and deletes the one it replaces, so a cell can be
// rewritten freely. A colour or font set on the old item goes with it.
void setText(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

void setHeaderCell(QTableWidget* table, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setBackground(colour(BmsTexts::HeaderColour));
    table->setItem(row, column, item);
}

// "No.n" in the odd columns 1, 3, .. of `row`, numbered from `first`.
void numberRow(QTableWidget* table, int row, int first, int count)
{
    for (int j = 0; j < count; ++j)
        setText(table, row, 2 * j + 1, BmsTexts::NumberCaption.arg(first + j));
}

// A header row: `caption` in column 0, then `pairs` pairs of "Cell No." and the value caption.
void headerRow(QTableWidget* table, int row, const QString& caption, int pairs)
{
    setHeaderCell(table, row, 0, caption);
    for (int j = 0; j < pairs; ++j) {
        setHeaderCell(table, row, 2 * j + 1, BmsTexts::CellNo);
        setHeaderCell(table, row, 2 * j + 2, BmsTexts::TempColumn);
    }
}

void moduleCaption(QTableWidget* table, int row, int module, int rows)
{
    // Qt refuses a span of one single cell with a warning, so one-row modules skip the call.
    if (rows > 1)
        table->setSpan(row, 0, rows, 1);
    setText(table, row, 0, BmsTexts::ModuleCaption.arg(module));
}

// The look both tables share.
void styleTable(QTableWidget* table, int columns, int rows, const QStringList& header)
{
    // The row and column counts come before any label or item: QTableWidget applies labels only to
    // columns that exist and takes no item outside its size.
    table->setColumnCount(columns);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setRowCount(rows);
    table->setHorizontalHeaderLabels(header);
    table->horizontalHeader()->setStyleSheet(WindowTexts::TableHeaderStyle);
    table->setStyleSheet(WindowTexts::TableSelectionStyle);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFrameShape(QFrame::NoFrame);
    table->verticalHeader()->hide();
    table->setShowGrid(true);
}

// The layout of the cells table: five modules of 32 cells (the second block's cells too), one
// low-voltage module, or up to eight modules of 16 cells.
enum class Layout { FiveModules, LowVoltage, EightModules };

// The second-pass test comes first, so a type that needs a second cell block gets the five-module
// layout whatever its family.
Layout layoutOf(const QString& batteryType)
{
    const BatteryType* type = BatteryTypes::find(batteryType);
    if (type && type->layout.secondCellPass)
        return Layout::FiveModules;
    if (type && type->family == BatteryFamily::LowVoltage)
        return Layout::LowVoltage;
    // Also the fallback for a name that BatteryTypes::find does not know.
    return Layout::EightModules;
}

} // namespace

// Only the pointers are copied, so the widgets must stay alive as long as this object is used. It
// draws nothing itself and would otherwise show up as an empty area in its parent.
BMS_Info::BMS_Info(const BmsInfoWidgets& widgets, QWidget* parent) : QWidget(parent), w(widgets)
{
    hide();
}

// ---------------------------------------------------------------- information table

void BMS_Info::setupInfoTable()
{
    QTableWidget* table = w.infoTable;
    if (!table)
        return;
    styleTable(table, InfoColumns, InfoRows, BmsTexts::InfoHeader);

    // Two empty separators: above the fault grid and above the legend.
    table->setSpan(10, 0, 2, 4);
    table->setSpan(16, 0, 1, 4);

    // Captions go into columns 0 and 2; decodeBmsData writes the values beside them in columns 1
    // and 3.
    for (int row = 0; row < InfoItemRows; ++row) {
        setText(table, row, 0, BmsTexts::InfoItemsLeft.at(row));
        setText(table, row, 2, BmsTexts::InfoItemsRight.at(row));
    }

    // One item per warning bit, four to a row: bit 6 sits at row 12 + 1, column 2. markFaultGrid
    // uses the same mapping and needs these items to exist.
    for (int bit = 0; bit < 16; ++bit) {
        auto* item = new QTableWidgetItem(BmsTexts::FaultGrid.at(bit));
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(colour(BmsTexts::FaultGreen));
        item->setFont(gridFont());
        item->setForeground(colour(BmsTexts::White));
        table->setItem(GridFirstRow + bit / 4, bit % 4, item);
    }

    // Columns 1 and 3 carry no text, only the colour that the caption to their left explains.
    const QString legend[InfoColumns] = {BmsTexts::LegendNormal, QString(), BmsTexts::LegendWarning,
                                         QString()};
    for (int column = 0; column < InfoColumns; ++column) {
        auto* item = new QTableWidgetItem(legend[column]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFont(gridFont());
        if (column == 1)
            item->setBackground(colour(BmsTexts::FaultGreen));
        else if (column == 3)
            item->setBackground(colour(BmsTexts::FaultRed));
        table->setItem(LegendRow, column, item);
    }
}

// ---------------------------------------------------------------- cells table

void BMS_Info::setupCellTable()
{
    QTableWidget* table = w.cellTable;
    if (!table)
        return;
    QStringList header{BmsTexts::Module};
    for (int j = 0; j < PairsPerRow; ++j)
        header << BmsTexts::CellNo << BmsTexts::VoltageColumn;
    styleTable(table, CellColumns, CellRows, header);
    layoutCellTable();
}

void BMS_Info::layoutCellTable()
{
    QTableWidget* table = w.cellTable;
    if (!table)
        return;
    // clearContents removes the items but keeps the spans, so those of the previous layout have to
    // be dropped separately or they would hide cells of the new one.
    table->clearSpans();
    table->clearContents();
    const Layout layout = layoutOf(m_batteryType);
    if (layout == Layout::FiveModules) {
        // Four rows of eight make a module's 32 cells: module 2 starts at row 4, whose first
        // number is 8 * 4 + 1 = 33.
        for (int m = 1; m <= FiveModuleCount; ++m)
            moduleCaption(table, 4 * (m - 1), m, 4);
        for (int row = 0; row < FiveModuleCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, FiveModuleHeaderRow, BmsTexts::Module, FiveModuleTempsPerRow);
        for (int m = 1; m <= FiveModuleCount; ++m)
            moduleCaption(table, FiveModuleTempRow + 2 * (m - 1), m, 2);
        // Sensors are numbered on through the modules: row 23 starts with 6 * 2 + 1 = 13, the
        // first sensor of module 2.
        for (int row = FiveModuleTempRow; row < CellRows; ++row)
            numberRow(table, row, FiveModuleTempsPerRow * (row - FiveModuleTempRow) + 1,
                      FiveModuleTempsPerRow);
    } else if (layout == Layout::LowVoltage) {
        table->setSpan(0, 0, 2, 1);
        setText(table, 0, 0, BmsTexts::VoltageRow);
        for (int row = 0; row < LowVoltageCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, LowVoltageHeaderRow, BmsTexts::Item, PairsPerRow);
        setText(table, LowVoltageTempRow, 0, BmsTexts::TemperatureRow);
        numberRow(table, LowVoltageTempRow, 1, PairsPerRow);
    } else {
        for (int m = 1; m <= EightModuleCount; ++m)
            moduleCaption(table, 2 * (m - 1), m, 2);
        for (int row = 0; row < EightModuleCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, EightModuleHeaderRow, BmsTexts::Module, PairsPerRow);
        // Sensors take one row per module here, so module 1 lands on row 17, just below the header
        // row.
        for (int m = 1; m <= EightModuleCount; ++m)
            moduleCaption(table, EightModuleHeaderRow + m, m, 1);
        for (int row = EightModuleTempRow; row < EightModuleTempRow + EightModuleCount; ++row)
            numberRow(table, row, PairsPerRow * (row - EightModuleTempRow) + 1, PairsPerRow);
    }
}

// ---------------------------------------------------------------- reading a block

void BMS_Info::decodeBmsData(const QByteArray& block, int round)
{
    // `round` matters only to fillCellValues; the labels, events, gauge and information table are
    // rewritten on every call.
    const BmsData::Values v = BmsData::decode(block);

    w.cellVoltageMax->setText(v.maxCellVoltage);
    w.cellVoltageMin->setText(v.minCellVoltage);
    w.cellTempMax->setText(v.maxCellTemp);
    w.cellTempMin->setText(v.minCellTemp);
    w.batteryVoltage->setText(v.batteryVoltage);
    w.packVoltage->setText(v.packVoltage);
    w.socSlider->setValue(v.socSlider);
    w.soc->setText(v.socLabel);
    w.current->setText(v.currentText);

    w.eventBox->clear();
    for (const QString& line : v.eventLines)
        w.eventBox->append(line);
    w.eventBox->setStyleSheet(v.normal ? BmsTexts::EventsNormalStyle : BmsTexts::EventsWarningStyle);

    w.firmware->setText(v.firmware);
    w.serial->setText(v.serial);
    w.tableA->setText(v.tableA);
    w.tableB->setText(v.tableB);

    bmsValues = v.texts();
    qDebug() << bmsValues;

    // The first ten texts fill column 1 and the next ten column 3, so row 3 shows texts 3 and 13.
    // v.texts() must therefore give at least 20 entries, as at() does no bounds recovery.
    for (int row = 0; row < InfoItemRows; ++row) {
        setText(w.infoTable, row, 1, bmsValues.at(row));
        setText(w.infoTable, row, 3, bmsValues.at(InfoItemRows + row));
    }

    fillCellValues(v.cellVoltages, v.cellTemperatures, round);
    // The member holds the texts only while a block is being written.
    bmsValues.clear();
    markFaultGrid(v.warning3);
}

void BMS_Info::setValueItem(int row, int column, int value)
{
    setText(w.cellTable, row, column, QString::number(value));
}

// Values go into the even columns, next to their number.
void BMS_Info::fillCellValues(const QVector<int>& voltages, const QVector<int>& temperatures, int round)
{
    const Layout layout = layoutOf(m_batteryType);
    // Values are read in the order the cells are numbered: r = 1, j = 2 takes entry 10 and writes
    // it to column 6. The list must hold at least 8 * rows entries.
    auto voltageRows = [&](int firstRow, int rows) {
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < PairsPerRow; ++j)
                setValueItem(firstRow + r, 2 * j + 2, voltages.at(PairsPerRow * r + j));
    };
    auto temperatureRows = [&](int firstRow, int rows, int perRow) {
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < perRow; ++j)
                setValueItem(firstRow + r, 2 * j + 2, temperatures.at(perRow * r + j));
    };

    if (layout == Layout::FiveModules) {
        if (round != 0) {
            // The second block: its first 32 cells are cells 129..160.
            voltageRows(SecondBlockRow, SecondBlockRows);
        } else {
            voltageRows(0, FirstBlockCellRows);
            // Cells 129..160 come with the module's second block; until then no value of an earlier
            // read, perhaps of another module, stands beside these.
            for (int r = SecondBlockRow; r < SecondBlockRow + SecondBlockRows; ++r)
                for (int j = 0; j < PairsPerRow; ++j)
                    setText(w.cellTable, r, 2 * j + 2, QString());
            // Only the first block writes temperatures, 10 rows of six, so the second one leaves
            // them standing.
            temperatureRows(FiveModuleTempRow, CellRows - FiveModuleTempRow, FiveModuleTempsPerRow);
        }
    } else if (layout == Layout::LowVoltage) {
        voltageRows(0, LowVoltageCellRows);
        temperatureRows(LowVoltageTempRow, 1, PairsPerRow);
    } else {
        voltageRows(0, EightModuleCellRows);
        temperatureRows(EightModuleTempRow, EightModuleCount, PairsPerRow);
    }
}

void BMS_Info::markFaultGrid(quint16 level3)
{
    for (int bit = 0; bit < 16; ++bit) {
        if (!(level3 & (1u << bit)))
            continue;
        // No item exists before setupInfoTable has run; the bit is then passed over.
        if (QTableWidgetItem* cell = w.infoTable->item(GridFirstRow + bit / 4, bit % 4))
            cell->setBackground(colour(BmsTexts::FaultRed));
    }
}
