// The BMS pages. The block is decoded by core/status/bmsdata.h and the tables' places come from
// core/status/bmspage.h; this view writes them to the pages' widgets. The read itself, both rounds of
// a five-module system included, is the link's.

#include "bmsview.h"

#include "ui_mainwindow.h"

#include <QDateTime>
#include <QHeaderView>

#include "core/history/tableexport.h"
#include "core/link/gatewaylink.h"
#include "core/platform/logging.h"
#include "core/session/sessionrecord.h"
#include "core/status/bmsdata.h"
#include "core/status/bmspage.h"
#include "core/status/bmstexts.h"
#include "gui/support/eventlines.h"
#include "gui/support/savetable.h"
#include "gui/support/styles.h"
#include "gui/support/windowtexts.h"

using namespace BmsPage;

namespace {

// A fresh item each time: the table owns it and frees the one that stood there. Colours and
// alignment of the former item are not carried over, so this suits plain text cells and not the
// coloured fault grid.
void setText(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

// The background belongs to the item, so a later setText on the same cell would lose the header
// colour.
void setHeaderCell(QTableWidget* table, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setBackground(Styles::CellHeader);
    table->setItem(row, column, item);
}

// "No.n" in the odd columns 1, 3, .. of `row`, numbered from `first`.
void numberRow(QTableWidget* table, int row, int first, int count)
{
    // With `first` 9 and `count` 3, columns 1, 3 and 5 read 9, 10 and 11. The even columns between
    // them are left for fillCellValues.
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
    // A one-row module needs no span, and Qt only answers a single-cell span with a warning.
    if (rows > 1)
        table->setSpan(row, 0, rows, 1);
    setText(table, row, 0, BmsTexts::ModuleCaption.arg(module));
}

// The look both tables share.
void styleTable(QTableWidget* table, int columns, int rows, const QStringList& header)
{
    // Sizes first, contents later: labels reach only existing columns, and setItem works only
    // inside the row and column counts. Calling this again with the same size keeps the items, so
    // clearing them is left to layoutCellTable.
    table->setColumnCount(columns);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setRowCount(rows);
    table->setHorizontalHeaderLabels(header);
    table->horizontalHeader()->setStyleSheet(Styles::TableHeader);
    table->setStyleSheet(Styles::TableSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFrameShape(QFrame::NoFrame);
    table->verticalHeader()->hide();
    table->setShowGrid(true);
}

} // namespace

// Both tables are built before the first signal is connected, so a block that arrives finds the
// table sizes and fault grid items in place. The connections use the view as context and end with
// it.
BmsView::BmsView(const ViewContext& context) : LinkView(context)
{
    Ui::MainWindow& ui = this->ui();
    setupInfoTable();
    // No battery type has been taken from the record yet; showMainInformation sets the table up
    // again when one is known.
    setupCellTable();

    // The hidden slider drives the page's gauge (0..100 %).
    connect(ui.verticalSlider_BMS, &QSlider::valueChanged, ui.Battery_BMS,
            qOverload<int>(&Battery::setValue));
    ui.verticalSlider_BMS->hide();
    // A Qt slider ends at 99 by default and clamps what lies beyond, so without this a full
    // battery would show as 99.
    ui.verticalSlider_BMS->setRange(0, 100);

    connect(&record(), &SessionRecord::mainInformationTaken, this, &BmsView::showMainInformation);
    // The type is read from the record when the signal fires, not when the connection is made.
    connect(&record(), &SessionRecord::configurationTaken, this,
            [this] { setBatteryType(record().state().batteryTypeName()); });

    GatewayLink* link = &this->link();
    // The lambdas below copy this pointer, so they do not refer to the constructor's locals after
    // it has returned.
    QTextEdit* events = ui.textEdit_BMS_Event;
    // The signal's second argument is not used; the round decides where showBlock puts the cell
    // values.
    connect(link, &GatewayLink::bmsBlock, this,
            [this](const QByteArray& block, int, int round) { showBlock(block, round); });
    // The line is added below what the box already shows. showBlock empties the box, so it stands
    // until the next block is shown.
    connect(link, &GatewayLink::bmsBlockIncomplete, this, [events](int module, int, int pagesAnswered) {
        appendRedLine(events, BmsTexts::BlockIncomplete.arg(module).arg(pagesAnswered));
    });
    connect(link, &GatewayLink::bmsSecondRoundFailed, this,
            [events](int module) { appendRedLine(events, BmsTexts::SecondRoundFailed.arg(module)); });
    // One signal covers two cases, and the flag picks the text; both texts take the module number.
    connect(link, &GatewayLink::bmsNotReady, this, [events](int module, bool noSuchModule) {
        appendRedLine(events, (noSuchModule ? BmsTexts::NoSuchBms : BmsTexts::NotReady).arg(module));
    });
    // Silence, or only replies to something else: one line, no box.
    connect(link, &GatewayLink::noAnswer, this, [events](Link::BusyMode busyMode) {
        // The signal carries the mode of the request that went unanswered, and modes other than
        // the BMS read are ignored here.
        if (busyMode == Link::BusyMode::BmsInfo)
            appendRedLine(events, LinkTexts::NoAnswer);
    });
}

// Look and enabled state change together. The export is blocked along with the read, so the cells
// table cannot be exported from here while the view is busy.
void BmsView::setBusy(bool busy)
{
    for (QPushButton* button : {ui().Btn_BMSInfo_Read, ui().Btn_CellInfo_Export}) {
        button->setStyleSheet(busy ? Styles::BusyButton : Styles::ActiveButton);
        button->setEnabled(!busy);
    }
}

void BmsView::read()
{
    // While a transfer or a download runs, nothing else may be sent.
    if (link().reserved())
        return;
    // An empty module list selects module 0. A five-module system's cells 129 to 160 come in a second
    // block that the link reads by itself.
    const int module = ui().comboBox_BMSInfo->currentIndex() + 1;
    // Only starts the read. The result comes back through the link's signals connected in the
    // constructor: a block, an incomplete block, a failed second round, a module not ready or no
    // answer.
    link().readBmsInformation(module, record().state().needsSecondCellPass());
}

// The name is made from the module chosen in the list, the serial number label that showBlock
// fills, and the present time.
void BmsView::exportCells()
{
    saveTable(context().window, ui().tableWidget_BMS_Cells,
              cellsExportName(ui().comboBox_BMSInfo->currentText(), ui().label_BMS_SN->text(),
                              QDateTime::currentDateTime()));
}

// The type has to be stored before setupCellTable, which lays the table out by it. Cell values on
// show are cleared in the process.
void BmsView::showMainInformation()
{
    const SystemState& state = record().state();
    setBatteryType(state.batteryTypeName());
    // addItems appends, so without clearing first the modules would be listed again each time main
    // information is taken. Filling the emptied list selects its first entry, module 1 for read().
    ui().comboBox_BMSInfo->clear();
    ui().comboBox_BMSInfo->addItems(state.overview.bmsList);
    setupCellTable();
}

// ---------------------------------------------------------------- information table

void BmsView::setupInfoTable()
{
    QTableWidget* table = ui().tableWidget_BMSInfo;
    styleTable(table, InfoColumns, InfoRows, BmsTexts::InfoHeader);

    // Two empty separators: above the fault grid and above the legend.
    table->setSpan(10, 0, 2, 4);
    table->setSpan(16, 0, 1, 4);

    // The left and right caption lists run in step with the two halves of the texts that showBlock
    // writes into columns 1 and 3.
    for (int row = 0; row < InfoItemRows; ++row) {
        setText(table, row, 0, BmsTexts::InfoItemsLeft.at(row));
        setText(table, row, 2, BmsTexts::InfoItemsRight.at(row));
    }

    // Bits run from left to right, four to a row, so bit 6 is the second grid row's third cell.
    // markFaultGrid finds its cells by the same arithmetic, and the two must change together.
    for (int bit = 0; bit < GridBits; ++bit) {
        auto* item = new QTableWidgetItem(BmsTexts::FaultGrid.at(bit));
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(Styles::FaultClear);
        item->setFont(Styles::faultGridFont());
        item->setForeground(Styles::FaultText);
        table->setItem(GridFirstRow + bit / 4, bit % 4, item);
    }

    // The empty strings are the colour samples: the clear colour follows the normal caption, the
    // set colour the warning caption.
    const QString legend[InfoColumns] = {BmsTexts::LegendNormal, QString(), BmsTexts::LegendWarning,
                                         QString()};
    for (int column = 0; column < InfoColumns; ++column) {
        auto* item = new QTableWidgetItem(legend[column]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFont(Styles::faultGridFont());
        if (column == 1)
            item->setBackground(Styles::FaultClear);
        else if (column == 3)
            item->setBackground(Styles::FaultSet);
        table->setItem(LegendRow, column, item);
    }
}

void BmsView::markFaultGrid(quint16 level3)
{
    for (int bit = 0; bit < GridBits; ++bit) {
        // Tests one bit at a time: for level3 = 0x0041 bits 0 and 6 pass, giving the first cell of
        // the first grid row and the third cell of the second.
        if (!(level3 & (1u << bit)))
            continue;
        // item() gives null for a cell that was never filled, as before setupInfoTable.
        if (QTableWidgetItem* cell = ui().tableWidget_BMSInfo->item(GridFirstRow + bit / 4, bit % 4))
            cell->setBackground(Styles::FaultSet);
    }
}

// ---------------------------------------------------------------- cells table

void BmsView::setupCellTable()
{
    // One module column and a number and value caption for each pair; the labels have to match
    // CellColumns in count.
    QStringList header{BmsTexts::Module};
    for (int j = 0; j < PairsPerRow; ++j)
        header << BmsTexts::CellNo << BmsTexts::VoltageColumn;
    styleTable(ui().tableWidget_BMS_Cells, CellColumns, CellRows, header);
    layoutCellTable();
}

void BmsView::layoutCellTable()
{
    QTableWidget* table = ui().tableWidget_BMS_Cells;
    // Spans and items are separate in Qt: clearing the contents alone would leave the old module
    // captions' merged cells in the new layout.
    table->clearSpans();
    table->clearContents();
    // fillCellValues asks cellTableOf in the same way, so each branch here has its counterpart
    // there. A row moved in one must be moved in the other.
    const CellTable layout = cellTableOf(m_batteryType);
    if (layout == CellTable::FiveModules) {
        // Each module takes four cell rows, so module 3 starts at row 8.
        for (int m = 1; m <= FiveModuleCount; ++m)
            moduleCaption(table, 4 * (m - 1), m, 4);
        for (int row = 0; row < FiveModuleCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, FiveModuleHeaderRow, BmsTexts::Module, FiveModuleTempsPerRow);
        for (int m = 1; m <= FiveModuleCount; ++m)
            moduleCaption(table, FiveModuleTempRow + 2 * (m - 1), m, 2);
        // Counting starts anew at 1 on the first sensor row and runs on across the modules, not
        // from 1 in each.
        for (int row = FiveModuleTempRow; row < CellRows; ++row)
            numberRow(table, row, FiveModuleTempsPerRow * (row - FiveModuleTempRow) + 1,
                      FiveModuleTempsPerRow);
    } else if (layout == CellTable::LowVoltage) {
        // One caption covers both voltage rows; this layout has a single module and so no module
        // captions.
        table->setSpan(0, 0, 2, 1);
        setText(table, 0, 0, BmsTexts::VoltageRow);
        for (int row = 0; row < LowVoltageCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, LowVoltageHeaderRow, BmsTexts::Item, PairsPerRow);
        setText(table, LowVoltageTempRow, 0, BmsTexts::TemperatureRow);
        numberRow(table, LowVoltageTempRow, 1, PairsPerRow);
    } else {
        // Two cell rows per module: module 3 starts at row 4.
        for (int m = 1; m <= EightModuleCount; ++m)
            moduleCaption(table, 2 * (m - 1), m, 2);
        for (int row = 0; row < EightModuleCellRows; ++row)
            numberRow(table, row, PairsPerRow * row + 1, PairsPerRow);
        headerRow(table, EightModuleHeaderRow, BmsTexts::Module, PairsPerRow);
        // m starts at 1, so the first caption falls on the row right after the header. With one
        // row each, no spans are made.
        for (int m = 1; m <= EightModuleCount; ++m)
            moduleCaption(table, EightModuleHeaderRow + m, m, 1);
        for (int row = EightModuleTempRow; row < EightModuleTempRow + EightModuleCount; ++row)
            numberRow(table, row, PairsPerRow * (row - EightModuleTempRow) + 1, PairsPerRow);
    }
}

// ---------------------------------------------------------------- a block

void BmsView::showBlock(const QByteArray& block, int round)
{
    Ui::MainWindow& ui = this->ui();
    // Everything below is written from this one decoded copy. Both rounds pass through here, and
    // only fillCellValues tells them apart.
    const BmsData::Values v = BmsData::decode(block);

    ui.label_BMS_CellVoltage_Max->setText(v.maxCellVoltage);
    ui.label_BMS_CellVoltage_Min->setText(v.minCellVoltage);
    ui.label_BMS_CellTemp_Max->setText(v.maxCellTemp);
    ui.label_BMS_CellTemp_Min->setText(v.minCellTemp);
    ui.label_BMS_Battery_voltage->setText(v.batteryVoltage);
    ui.label_BMS_Park_voltage->setText(v.packVoltage);
    // Setting the slider also moves the gauge, through the connection made in the constructor; the
    // gauge is not written directly.
    ui.verticalSlider_BMS->setValue(v.socSlider);
    ui.label_BMS_SOC->setText(v.socLabel);
    ui.label_BMS_Current->setText(v.currentText);

    QTextEdit* events = ui.textEdit_BMS_Event;
    // Emptied first because append adds to what is there. This also removes red lines left by an
    // earlier failed read.
    events->clear();
    for (const QString& line : v.eventLines)
        events->append(line);
    events->setStyleSheet(v.normal ? Styles::BmsEventsNormal : Styles::BmsEventsWarning);

    ui.label_BMS_FW->setText(v.firmware);
    ui.label_BMS_SN->setText(v.serial);
    ui.label_BMS_ParameterTable_A->setText(v.tableA);
    ui.label_BMS_ParameterTable_B->setText(v.tableB);

    const QStringList values = v.texts();
    qCDebug(lcStatus) << values;
    // The texts come as one list, left half first: row 0 takes entry 0 and entry InfoItemRows. It
    // must hold at least twice InfoItemRows entries, since at() requires a valid index.
    for (int row = 0; row < InfoItemRows; ++row) {
        setText(ui.tableWidget_BMSInfo, row, 1, values.at(row));
        setText(ui.tableWidget_BMSInfo, row, 3, values.at(InfoItemRows + row));
    }

    fillCellValues(v.cellVoltages, v.cellTemperatures, round);
    markFaultGrid(v.warning3);
}

void BmsView::setValueItem(int row, int column, int value)
{
    setText(ui().tableWidget_BMS_Cells, row, column, QString::number(value));
}

// Values go into the even columns, next to their number.
void BmsView::fillCellValues(const QVector<int>& voltages, const QVector<int>& temperatures, int round)
{
    const CellTable layout = cellTableOf(m_batteryType);
    // The list is read row by row from its start, whatever row the table part starts at. So the
    // second block's entry 0 lands in SecondBlockRow, beside number 129.
    auto voltageRows = [&](int firstRow, int rows) {
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < PairsPerRow; ++j)
                setValueItem(firstRow + r, 2 * j + 2, voltages.at(PairsPerRow * r + j));
    };
    // The row width is a parameter because the five-module layout puts fewer sensors in a row than
    // cells; the index has to step by the same width that numbered them.
    auto temperatureRows = [&](int firstRow, int rows, int perRow) {
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < perRow; ++j)
                setValueItem(firstRow + r, 2 * j + 2, temperatures.at(perRow * r + j));
    };

    if (layout == CellTable::FiveModules) {
        if (round != 0) {
            // The second block: its first 32 cells are cells 129..160.
            voltageRows(SecondBlockRow, SecondBlockRows);
        } else {
            voltageRows(0, FirstBlockCellRows);
            // Cells 129..160 come with the module's second block; until then no value of an earlier
            // read, perhaps of another module, stands beside these.
            for (int r = SecondBlockRow; r < SecondBlockRow + SecondBlockRows; ++r)
                for (int j = 0; j < PairsPerRow; ++j)
                    setText(ui().tableWidget_BMS_Cells, r, 2 * j + 2, QString());
            // Written for the first block only, so temperatures stay as they are when the second
            // block arrives.
            temperatureRows(FiveModuleTempRow, CellRows - FiveModuleTempRow, FiveModuleTempsPerRow);
        }
    } else if (layout == CellTable::LowVoltage) {
        // The round is not looked at in this layout or the next: any block fills the table from
        // row 0.
        voltageRows(0, LowVoltageCellRows);
        temperatureRows(LowVoltageTempRow, 1, PairsPerRow);
    } else {
        voltageRows(0, EightModuleCellRows);
        temperatureRows(EightModuleTempRow, EightModuleCount, PairsPerRow);
    }
}
