// The Balance page: the balance of each BMS read, as a table, a summary and a chart.

#include "balanceview.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

#include "core/session/sessionrecord.h"
#include "core/status/balancetexts.h"
#include "gui/support/styles.h"
#include "gui/support/windowtexts.h"
#include "gui/widgets/balancechart.h"

namespace {
// The order must match BalanceTexts::Columns, which supplies the column count and the captions.
// fillStackRow() also relies on ModuleColumn to DeltaColumn being consecutive.
enum Column
{
    ModuleColumn,
    CellsColumn,
    VMaxColumn,
    VMinColumn,
    DeltaColumn,
    TMaxColumn,
    TMinColumn
};

const QColor NoticeColour(0xff, 0xd5, 0x4f);
const QColor WarningColour(0xe5, 0x39, 0x35);

QString valueAt(const Balance::Extreme& e, const QString& pattern)
{
    return e.valid ? pattern.arg(e.value).arg(e.number) : BalanceTexts::MissingValue;
}
} // namespace

BalanceView::BalanceView(SessionRecord& record, const Balance::Thresholds& thresholds, QWidget* parent)
    : QWidget(parent), m_record(record), m_thresholds(thresholds)
{
    setObjectName(QStringLiteral("tab_Balance"));
    auto* layout = new QVBoxLayout(this);
    // The table over the chart: both get the page's whole width (up to 160 bars, seven columns).
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter_Balance"));

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(left);
    m_table->setObjectName(QStringLiteral("tableWidget_Balance"));
    m_summary = new QLabel(left);
    m_summary->setObjectName(QStringLiteral("label_BalanceSummary"));
    m_summary->setFont(QFont(QStringLiteral("Arial"), 11));
    leftLayout->addWidget(m_table, 1);
    leftLayout->addWidget(m_summary);

    // A QSplitter takes in its child widgets by itself; the addWidget() calls below settle the
    // order. The stretch factors go by that index: 0 is the table side, 1 the chart.
    m_chart = new BalanceChart(splitter);
    splitter->addWidget(left);
    splitter->addWidget(m_chart);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    // From here on the page is driven by this signal: each finished read goes through showRead()
    // to showBalance().
    connect(&m_record, &SessionRecord::bmsReadFinished, this, &BalanceView::showRead);

    // The columns must exist before they are labelled, as labels beyond the column count are
    // ignored.
    m_table->setColumnCount(BalanceTexts::Columns.size());
    m_table->setHorizontalHeaderLabels(BalanceTexts::Columns);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setStyleSheet(Styles::TableHeader);
    m_table->setStyleSheet(Styles::TableSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Comes last because it needs the table, the summary and the chart, and measures the header
    // with its style sheet already set.
    clear();
}

void BalanceView::clear()
{
    m_table->setRowCount(0);
    fitTableHeight();
    m_summary->setText(BalanceTexts::NotRead);
    // Drops the colour that an earlier notice or warning may have left on the summary.
    m_summary->setStyleSheet(QString());
    m_chart->clear();
}

void BalanceView::showRead(const BmsRead& read)
{
    // A read that ended before its first block leaves the last balance in view.
    if (read.block.isEmpty())
        return;
    // `read` merely decides whether to go on; the cell values come from the session record, so
    // that must already hold this read when the signal arrives.
    m_result = Balance::compute(m_record.cellReading(), m_thresholds);
    showBalance(m_result);
}

void BalanceView::showBalance(const Balance::Result& result)
{
    // One row per module and one for the stack below them: three modules give four rows, with the
    // stack in row 3.
    m_table->setRowCount(result.modules.size() + 1);
    int cells = 0;
    int slotCount = 0;
    for (int i = 0; i < result.modules.size(); ++i) {
        fillModuleRow(i, result.modules.at(i));
        cells += result.modules.at(i).cells;
        slotCount += result.modules.at(i).cellSlots;
    }
    // Leaves the two temperature cells of the stack row unset; the loop further down fills them.
    fillStackRow(result.modules.size(), result.stack, cells, slotCount);
    fitTableHeight();
    // The stack's warmest and coolest sensor, named by module.
    Balance::Extreme hottest;
    Balance::Extreme coolest;
    // The first valid extreme is taken as it is, later ones only when strictly beyond it, so on a
    // tie the earlier module is named: maxima of 31, 34 and 34 name the second module.
    for (const Balance::ModuleRow& module : result.modules) {
        if (module.temperatureMax.valid && (!hottest.valid || module.temperatureMax.value > hottest.value))
            hottest = module.temperatureMax;
        if (module.temperatureMin.valid && (!coolest.valid || module.temperatureMin.value < coolest.value))
            coolest = module.temperatureMin;
    }
    auto sensor = [](const Balance::Extreme& e) {
        return e.valid ? BalanceTexts::AtStackSensor.arg(e.value).arg(e.module).arg(e.number)
                       : BalanceTexts::MissingValue;
    };
    const int stackRow = result.modules.size();
    for (const auto& [column, e] :
         {std::make_pair(int(TMaxColumn), hottest), std::make_pair(int(TMinColumn), coolest)}) {
        setCell(stackRow, column, sensor(e));
        // setCell() has just put in a new item with the default font, so the bold type has to be
        // applied after it.
        QFont bold = m_table->item(stackRow, column)->font();
        bold.setBold(true);
        m_table->item(stackRow, column)->setFont(bold);
    }

    m_summary->setText(Balance::summaryLines(result).join(QLatin1Char('\n')));
    // Taking the maximum needs the levels to rise from Normal over Notice to Warning. A module
    // that is not present counts as Normal. With modules at Normal and Notice and a valid stack at
    // Warning, the summary turns red.
    Balance::Level worst = Balance::Level::Normal;
    for (const Balance::ModuleRow& module : result.modules)
        worst = std::max(worst, module.present() ? module.level : Balance::Level::Normal);
    if (result.stack.valid())
        worst = std::max(worst, result.stack.level);
    m_summary->setStyleSheet(worst == Balance::Level::Warning  ? QStringLiteral("color: #c62828;")
                             : worst == Balance::Level::Notice ? QStringLiteral("color: #8d6e00;")
                                                               : QString());
    m_chart->setResult(result);
}

// The table as tall as its rows, so that the chart below gets the rest of the page.
void BalanceView::fitTableHeight()
{
    // Header, upper and lower frame edge, then the rows: a header of 24, a frame of 1 and four
    // rows of 30 give 24 + 2 + 120 = 146 pixels.
    int height = m_table->horizontalHeader()->sizeHint().height() + 2 * m_table->frameWidth();
    for (int row = 0; row < m_table->rowCount(); ++row)
        height += m_table->rowHeight(row);
    // The scroll bar takes its room from inside the table and would otherwise cover part of the
    // last row.
    if (m_table->horizontalScrollBar()->isVisible())
        height += m_table->horizontalScrollBar()->height();
    // This fixes the minimum and the maximum height alike, so the table does not follow its rows
    // by itself: call this again after each change of the row count, as clear() and showBalance()
    // do.
    m_table->setFixedHeight(height);
}

void BalanceView::setCell(int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(column == ModuleColumn ? Qt::AlignLeft | Qt::AlignVCenter
                                                  : Qt::AlignRight | Qt::AlignVCenter);
    // The table takes ownership and deletes the item that was in this cell, so a pointer fetched
    // earlier is no longer valid, and its font and colours are gone too.
    m_table->setItem(row, column, item);
}

// When `valid` is false, `deltaMv` and `level` are ignored and the cell shows the missing-value
// text without any highlight.
void BalanceView::setDelta(int row, int deltaMv, Balance::Level level, bool valid)
{
    if (!valid) {
        setCell(row, DeltaColumn, BalanceTexts::MissingValue);
        return;
    }
    const QString number = QString::number(deltaMv);
    // The level is marked in the text as well as by colour: 35 at Normal stays "35", at Notice it
    // is put into NoticeMark.
    setCell(row, DeltaColumn,
            level == Balance::Level::Warning  ? BalanceTexts::WarningMark.arg(number)
            : level == Balance::Level::Notice ? BalanceTexts::NoticeMark.arg(number)
                                              : number);
    // Nothing to undo for Normal: setCell() replaced the item, so no highlight of an earlier read
    // remains.
    if (level == Balance::Level::Normal)
        return;
    QTableWidgetItem* item = m_table->item(row, DeltaColumn);
    item->setBackground(level == Balance::Level::Warning ? WarningColour : NoticeColour);
    item->setForeground(level == Balance::Level::Warning ? Qt::white : Qt::black);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
}

void BalanceView::fillModuleRow(int row, const Balance::ModuleRow& module)
{
    setCell(row, ModuleColumn, QString::number(module.module));
    // A plain count when every slot has a cell (16 of 16 shows "16"); otherwise both numbers go
    // into CellsCount, for example 14 and 16.
    setCell(row, CellsColumn,
            module.cells == module.cellSlots
                ? QString::number(module.cells)
                : BalanceTexts::CellsCount.arg(module.cells).arg(module.cellSlots));
    setCell(row, VMaxColumn, valueAt(module.voltageMax, BalanceTexts::AtCell));
    setCell(row, VMinColumn, valueAt(module.voltageMin, BalanceTexts::AtCell));
    setDelta(row, module.deltaMv, module.level, module.present());
    setCell(row, TMaxColumn, valueAt(module.temperatureMax, BalanceTexts::AtSensor));
    setCell(row, TMinColumn, valueAt(module.temperatureMin, BalanceTexts::AtSensor));
}

// `cells` and `slotCount` are the sums over the module rows. The row must already exist, because
// items set outside the table's row count are not kept and the bold loop below would find none.
void BalanceView::fillStackRow(int row, const Balance::StackRow& stack, int cells, int slotCount)
{
    setCell(row, ModuleColumn, BalanceTexts::StackRow);
    setCell(row, CellsColumn,
            cells == slotCount ? QString::number(cells) : BalanceTexts::CellsCount.arg(cells).arg(slotCount));
    auto named = [](const Balance::Extreme& e) {
        return e.valid ? BalanceTexts::AtStackCell.arg(e.value).arg(Balance::cellName(e))
                       : BalanceTexts::MissingValue;
    };
    setCell(row, VMaxColumn, named(stack.highest));
    setCell(row, VMinColumn, named(stack.lowest));
    setDelta(row, stack.deltaMv, stack.level, stack.valid());
    // Runs after the cells are set, since it changes the items that setCell() and setDelta()
    // created. Just the font is touched, so a highlighted delta keeps its colours.
    for (int column = ModuleColumn; column <= DeltaColumn; ++column) {
        QTableWidgetItem* item = m_table->item(row, column);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
}
