// The History and Events pages. Records are decoded by core/history/records.h; this view writes the
// rows to the tables and drives the read through the link.

#include "historyview.h"

#include "ui_mainwindow.h"

#include <QDateTime>
#include <QHeaderView>
#include <QProgressDialog>
#include <QRegularExpression>

#include "core/history/historytexts.h"
#include "core/history/records.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "core/link/gatewaylink.h"
#include "core/session/sessionrecord.h"
#include "gui/support/messagebox.h"
#include "gui/support/savetable.h"
#include "gui/support/styles.h"
#include "gui/widgets/visiblerows.h"

namespace {
constexpr int HistorySources = 1 + HistoryRecord::MaxModules; // the BMU and its modules
constexpr int RowFields = 4;
constexpr int EventFields = 3;
// Rows the events table starts with (it grows when one Read brings more event rows).
constexpr int EventTableRows = 250;

void setRow(QTableWidget* table, int row, const QStringList& texts, int first, int count)
{
    for (int column = 0; column < count; ++column)
        table->setItem(row, column, new QTableWidgetItem(texts.at(first + column)));
}
} // namespace

HistoryView::HistoryView(const ViewContext& context) : LinkView(context)
{
    setupTables();

    connect(&record(), &SessionRecord::mainInformationTaken, this, [this] {
        ui().comboBox_ReadHistoryInfo->clear();
        ui().comboBox_ReadHistoryInfo->addItems(record().state().overview.historySources);
    });

    GatewayLink* link = &this->link();
    connect(&record(), &SessionRecord::historyBlockTaken, this,
            [this](const BlockRecords& block) { showBlock(block); });
    connect(link, &GatewayLink::historyProgress, this, &HistoryView::showProgress);
    connect(link, &GatewayLink::historyStopped, this, &HistoryView::showStopped);
    connect(link, &GatewayLink::historySourceEmpty, this, &HistoryView::showSourceEmpty);
}

void HistoryView::setupTables()
{
    Ui::MainWindow& ui = this->ui();
    m_tables.clear();
    m_tables.append(ui.tableWidget_HistoryInfo_BMU);
    for (int module = 1; module < HistorySources; ++module)
        m_tables.append(context().window->findChild<QTableWidget*>(
            QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(module)));
    m_shownRows.clear();
    for (int i = 0; i < m_tables.size(); ++i)
        m_shownRows.append(QList<HistoryRow>());
    for (QTableWidget* table : qAsConst(m_tables)) {
        table->setColumnCount(TableColumns::History.size());
        table->setHorizontalHeaderLabels(TableColumns::History);
        table->setColumnWidth(0, 200);
        table->setColumnWidth(1, 50);
        table->setColumnWidth(2, 200);
        table->horizontalHeader()->setStretchLastSection(true);
        // Rows fit their contents, measured as they come into view (a ResizeToContents header
        // measured every row after every block).
        VisibleRowSizer::install(table, VisibleRowSizer::FollowContents);
    }

    ui.comboBox_ReadHistoryInfo->clear();
    ui.comboBox_ReadHistoryInfo->addItem(QStringLiteral("BMU"));
    showSource();

    QTableWidget* events = ui.tableWidget_Events;
    events->setColumnCount(3);
    events->setRowCount(EventTableRows);
    events->setHorizontalHeaderLabels(
        {QStringLiteral("Date&Time"), QStringLiteral("Fault Level"), QStringLiteral("Details")});
    QHeaderView* header = events->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    events->setColumnWidth(0, 250);
    events->setColumnWidth(1, 250);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setStyleSheet(Styles::TableHeader);
    header->setFont(context().window->font());
    events->setStyleSheet(Styles::TableSelection);
    events->setSelectionBehavior(QAbstractItemView::SelectRows);
    events->setEditTriggers(QAbstractItemView::NoEditTriggers);
    events->setAlternatingRowColors(true);
    events->setPalette(Styles::alternateRows());
}

void HistoryView::setBusy(bool busy)
{
    for (QPushButton* button : {ui().Btn_HistoryInfo, ui().Btn_HistoryInfo_Clear, ui().pushButton_2}) {
        button->setStyleSheet(busy ? Styles::BusyButton : Styles::ActiveButton);
        button->setEnabled(!busy);
    }
}

// ---------------------------------------------------------------- the read

void HistoryView::read()
{
    // While a transfer or a download runs, nothing else may be sent.
    if (link().reserved())
        return;
    QWidget* window = context().window;
    const QString text = ui().lineEdit_His_Data_Qty->text();
    static const QRegularExpression plainNumber(QStringLiteral("^\\d+$"));
    const bool plain = plainNumber.match(text).hasMatch();
    bool fits = false;
    const uint records = plain ? text.toUInt(&fits, 10) : 0;
    if (!plain || !fits || records == 0) {
        MessageBox::warning(window, tr(HistoryTexts::QtyErrorTitle), tr(HistoryTexts::QtyError));
        return;
    }

    const uint perBlock = HistoryTexts::RecordsPerBlock;
    const int blocks = static_cast<int>(records / perBlock + (records % perBlock ? 1 : 0));

    // A Read started while another one runs starts over with a dialog of its own.
    delete m_progress;
    m_progress = new QProgressDialog(tr(HistoryTexts::ProgressLabel), tr(HistoryTexts::ProgressCancel), 0,
                                     blocks, window);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(HistoryTexts::ProgressMinimumMs);
    m_progress->setWindowTitle(tr(HistoryTexts::ProgressTitle));
    m_progress->setValue(0);
    connect(m_progress, &QProgressDialog::canceled, &link(), &GatewayLink::cancelHistory);
    m_progress->show();
    if (m_progress->wasCanceled()) {
        m_progress->cancel();
        m_progress->close();
        return;
    }

    startEventRows();
    const int source = qMax(0, ui().comboBox_ReadHistoryInfo->currentIndex());
    link().readHistory(source, blocks);
}

void HistoryView::showProgress(int blocksDone)
{
    // Cancel takes effect in the link, between two blocks.
    if (m_progress && !m_progress->wasCanceled())
        m_progress->setValue(blocksDone);
}

void HistoryView::showStopped(int block, int blocksTotal)
{
    // The BMU moves on by itself with every block asked for, so a block cannot be asked for again:
    // the read ends here, with the blocks read so far in the table.
    if (m_progress)
        m_progress->cancel();
    MessageBox::warning(context().window, tr(HistoryTexts::ReadStoppedTitle),
                        tr(HistoryTexts::ReadStopped)
                            .arg(block)
                            .arg(blocksTotal)
                            .arg((block - 1) * HistoryTexts::RecordsPerBlock));
}

void HistoryView::showSourceEmpty()
{
    const QString source = ui().comboBox_ReadHistoryInfo->currentText();
    if (m_progress)
        m_progress->cancel();
    MessageBox::information(context().window, tr(HistoryTexts::RemindTitle),
                            tr(HistoryTexts::SourceEmpty).arg(source));
}

// ---------------------------------------------------------------- the tables

void HistoryView::clearTable()
{
    const int source = ui().comboBox_ReadHistoryInfo->currentIndex();
    if (source >= 0 && source < m_tables.size()) {
        m_tables[source]->setRowCount(0);
        m_shownRows[source].clear();
    }
}

void HistoryView::showSource()
{
    ui().stackedWidget->setCurrentIndex(ui().comboBox_ReadHistoryInfo->currentIndex());
}

void HistoryView::exportTable()
{
    const int source = qMax(0, ui().comboBox_ReadHistoryInfo->currentIndex());
    if (source >= m_tables.size())
        return;
    // Written from the records the table shows, not read back from its cells.
    saveRows(context().window, TableColumns::History, m_shownRows.at(source),
             historyExportName(source, ui().label_SN->text(), QDateTime::currentDateTime()));
}

// ---------------------------------------------------------------- decoding a block

void HistoryView::showBlock(const BlockRecords& block)
{
    clearDecodedRows();
    addRecords(block);
    showDecodedRows();
}

void HistoryView::addRecords(const BlockRecords& block)
{
    for (const HistoryRow& row : block.rows)
        m_decodedRows += row.fields();
    m_pendingRows += block.rows;
    for (const EventRow& event : block.events)
        m_eventRows += event.fields();
}

void HistoryView::showDecodedRows()
{
    const int shown = ui().comboBox_ReadHistoryInfo->currentIndex();
    QTableWidget* table = m_tables.value(shown);
    if (table) {
        m_shownRows[shown] += m_pendingRows;
        const int first = table->rowCount();
        const int rows = m_decodedRows.size() / RowFields;
        table->setRowCount(first + rows);
        if (m_decodedRows.isEmpty()) {
            MessageBox::information(context().window, QString(), tr(HistoryTexts::NoInformation));
        } else {
            for (int g = 0; g < rows; ++g)
                setRow(table, first + g, m_decodedRows, g * RowFields, RowFields);
        }
    }

    QTableWidget* events = ui().tableWidget_Events;
    if (m_eventRows.size() >= EventFields) {
        const int rows = m_eventRows.size() / EventFields;
        // The first event rows of a Read replace whatever an earlier Read left in the table.
        if (m_nextEventRow == 0) {
            events->clearContents();
            events->setRowCount(EventTableRows);
        }
        // Every event row of one Read stays: the table grows when the rows so far do not suffice.
        if (events->rowCount() < m_nextEventRow + rows)
            events->setRowCount(m_nextEventRow + rows);
        for (int i = 0; i < rows; ++i)
            setRow(events, m_nextEventRow + i, m_eventRows, i * EventFields, EventFields);
        m_nextEventRow += rows;
        m_eventRows.clear();
    }
}

void HistoryView::startEventRows()
{
    m_nextEventRow = 0;
    m_eventRows.clear();
}
