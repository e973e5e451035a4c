// History pages of the main window: result tables, retrieval steps, export and translation.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QTableWidget>

#include "app/windowtexts.h"

namespace {
constexpr int HistorySources = 65; // the BMU and up to 64 BMS modules

// The column count has to be set first, because a width given to a column that does not exist yet
// is ignored. Columns after the third keep the default width, except the last, which stretches
// over the space left.
void setupResultTable(QTableWidget* table, const QStringList& headers, int width0, int width1, int width2)
{
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setColumnWidth(0, width0);
    table->setColumnWidth(1, width1);
    table->setColumnWidth(2, width2);
    table->horizontalHeader()->setStretchLastSection(true);
}
} // namespace

// Keeps one index for a source throughout: 0 is the BMU and n is BMS module n, so entry 64 is the
// last module. The Clear button looks its table up by the combo box index, so the append order
// here must match the order of the box entries.
void MainWindow::setupHistoryTables()
{
    // Emptied first, so that a second call does not append the tables again and shift the indexes.
    historyTables.clear();
    historyTables.append(ui->tableWidget_HistoryInfo_BMU);
    // The tables are found by object name, from tableWidget_HistoryInfo_BMS_1 to _64. The form
    // must hold them all, since findChild gives null for a missing name and the loop below uses
    // the pointers unchecked.
    for (int module = 1; module < HistorySources; ++module)
        historyTables.append(
            findChild<QTableWidget*>(QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(module)));
    const QStringList headers{QStringLiteral("Date&Time"), QStringLiteral("Code"), QStringLiteral("Description"),
                              QStringLiteral("Log Data")};
    for (QTableWidget* table : qAsConst(historyTables)) {
        setupResultTable(table, headers, 200, 50, 200);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    }

    // The first item added to an empty box becomes current, so the BMU is selected afterwards.
    ui->comboBox_ReadHistoryInfo->clear();
    ui->comboBox_ReadHistoryInfo->addItem(QStringLiteral("BMU"));

    ui->comboBox_Trans->clear();
    ui->comboBox_Trans->addItems({QStringLiteral("Solvik HV"), QStringLiteral("Solvik LV")});
    setupResultTable(ui->table_Trans,
                     {QStringLiteral("Date&Time"), QStringLiteral("Code"), QStringLiteral("Description"),
                      QStringLiteral("Details")},
                     200, 50, 250);
    // 18 columns, of which the first three get a set width and Remarks stretches.
    setupResultTable(
        ui->tableWidget_Trans_BMS,
        {QStringLiteral("Date&Time"), QStringLiteral("Code"), QStringLiteral("Description"),
         QStringLiteral("Warning 1"), QStringLiteral("Warning 2"), QStringLiteral("Warning 3"),
         QStringLiteral("Fault"), QStringLiteral("Switch Status"), QStringLiteral("SOC"), QStringLiteral("SOH"),
         QStringLiteral("Bat_V (V)"), QStringLiteral("Output_V (V)"), QStringLiteral("Current(A)"),
         QStringLiteral("Cell_Max_V(mV)"), QStringLiteral("Cell_Min_V(mV)"), QStringLiteral("Cell_Max_T(℃)"),
         QStringLiteral("Cell_Min_T(℃)"), QStringLiteral("Remarks")},
        200, 50, 250);
    for (QTableWidget* table : {ui->table_Trans, ui->tableWidget_Trans_BMS}) {
        table->horizontalHeader()->setStyleSheet(WindowTexts::TableHeaderStyle);
        table->setStyleSheet(WindowTexts::TableSelectionStyle);
    }
}

// Retrieval, live decoding, export and translation are filled in with the history work.

void MainWindow::appendHistoryChunk() {}

void MainWindow::decodeHistoryBlock() {}

void MainWindow::historyProgressStep() {}

void MainWindow::on_Btn_HistoryInfo_clicked() {}

// Removes the rows of the selected source and keeps its headers. The index is -1 while the box is
// empty, hence the lower bound; the upper one covers a box with more entries than there are
// tables.
void MainWindow::on_Btn_HistoryInfo_Clear_clicked()
{
    const int source = ui->comboBox_ReadHistoryInfo->currentIndex();
    if (source >= 0 && source < historyTables.size())
        historyTables[source]->setRowCount(0);
}

// Pages of the stack must stand in the order of the box entries. An index without a page, such as
// -1 while the box is being cleared, leaves the current page showing.
void MainWindow::on_comboBox_ReadHistoryInfo_currentIndexChanged(int)
{
    ui->stackedWidget->setCurrentIndex(ui->comboBox_ReadHistoryInfo->currentIndex());
}

void MainWindow::on_pushButton_2_clicked() {}

void MainWindow::on_Btn_CellInfo_Export_clicked() {}

void MainWindow::on_Btn_TransFromFile_clicked() {}

void MainWindow::on_radioBtn_BMU_toggled(bool) {}

void MainWindow::on_radioBtn_BMS_toggled(bool) {}

void MainWindow::on_pushBtn_Trans_to_Excel_clicked() {}

void MainWindow::on_Btn_clear_clicked() {}
