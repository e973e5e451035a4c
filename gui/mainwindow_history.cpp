// History pages of the main window: result tables, retrieval steps, export and translation.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QPalette>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>

#include "gui/support/messagebox.h"
#include "gui/support/windowtexts.h"
#include "gui/support/exporttable.h"
#include "gui/views/history.h"
#include "core/history/historytexts.h"
#include "core/history/records.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "core/history/translationjob.h"
#include "gui/widgets/visiblerows.h"
#include "gui/support/filedialog.h"
#include "core/platform/workbook/workbook.h"

namespace {
constexpr int HistorySources = 1 + HistoryRecord::MaxModules; // the BMU and its modules

void setupResultTable(QTableWidget* table, const QStringList& headers, int width0, int width1, int width2)
{
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setColumnWidth(0, width0);
    table->setColumnWidth(1, width1);
    table->setColumnWidth(2, width2);
    table->horizontalHeader()->setStretchLastSection(true);
}

// Proposes `defaultName` in the desktop folder and writes the table to the file the user chose.
void saveTable(QWidget* parent, const QTableWidget* table, const QString& defaultName)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString fileName =
        FileDialog::getSaveFileName(parent, QObject::tr(HistoryTexts::SaveCaption), desktop + defaultName,
                                    QObject::tr(HistoryTexts::SaveFilter));
    exportTable(table, fileName);
}
} // namespace

void MainWindow::setupHistoryTables()
{
    historyTables.clear();
    historyTables.append(ui->tableWidget_HistoryInfo_BMU);
    for (int module = 1; module < HistorySources; ++module)
        historyTables.append(
            findChild<QTableWidget*>(QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(module)));
    for (QTableWidget* table : qAsConst(historyTables)) {
        setupResultTable(table, TableColumns::History, 200, 50, 200);
        // Rows fit their contents, measured as they come into view (a ResizeToContents header
        // measured every row after every block).
        VisibleRowSizer::install(table, VisibleRowSizer::FollowContents);
    }

    ui->comboBox_ReadHistoryInfo->clear();
    ui->comboBox_ReadHistoryInfo->addItem(QStringLiteral("BMU"));

    ui->comboBox_Trans->clear();
    ui->comboBox_Trans->addItems({QStringLiteral("Solvik HV"), QStringLiteral("Solvik LV")});
    setupResultTable(ui->table_Trans, TableColumns::BmuTranslation, 200, 50, 250);
    setupResultTable(ui->tableWidget_Trans_BMS, TableColumns::BmsTranslation, 200, 50, 250);
    for (QTableWidget* table : {ui->table_Trans, ui->tableWidget_Trans_BMS}) {
        table->horizontalHeader()->setStyleSheet(WindowTexts::TableHeaderStyle);
        table->setStyleSheet(WindowTexts::TableSelectionStyle);
    }
}

// ---------------------------------------------------------------- retrieval

void MainWindow::on_Btn_HistoryInfo_clicked()
{
    if (linkReserved())
        return;
    const QString text = ui->lineEdit_His_Data_Qty->text();
    static const QRegularExpression plainNumber(QStringLiteral("^\\d+$"));
    historyQtyValid = plainNumber.match(text).hasMatch();
    bool fits = false;
    const uint records = historyQtyValid ? text.toUInt(&fits, 10) : 0;
    if (!historyQtyValid || !fits || records == 0) {
        MessageBox::warning(this, tr(HistoryTexts::QtyErrorTitle), tr(HistoryTexts::QtyError));
        return;
    }

    const uint perBlock = HistoryTexts::RecordsPerBlock;
    const int blocks = static_cast<int>(records / perBlock + (records % perBlock ? 1 : 0));

    // A Read started while another one runs starts over with a dialog of its own.
    delete historyProgress;
    historyProgress = new QProgressDialog(tr(HistoryTexts::ProgressLabel), tr(HistoryTexts::ProgressCancel),
                                          0, blocks, this);
    historyProgress->setWindowModality(Qt::WindowModal);
    historyProgress->setMinimumDuration(HistoryTexts::ProgressMinimumMs);
    historyProgress->setWindowTitle(tr(HistoryTexts::ProgressTitle));
    historyProgress->setValue(0);
    connect(historyProgress, &QProgressDialog::canceled, m_link, &GatewayLink::cancelHistory);
    historyProgress->show();
    if (historyProgress->wasCanceled()) {
        historyProgress->cancel();
        historyProgress->close();
        return;
    }

    history->startEventRows();
    const int source = qMax(0, ui->comboBox_ReadHistoryInfo->currentIndex());
    m_eventsRead[source].clear(); // the service report holds each log's last read
    m_link->readHistory(source, blocks);
}

void MainWindow::decodeHistoryBlock(const QByteArray& block, int source)
{
    history->clearDecodedRows();
    if (source == 0)
        history->decodeBmuRecords(block, m_state.isHighVoltage());
    else
        history->decodeBmsRecords(block);
    history->showDecodedRows();
}

void MainWindow::showHistoryStopped(int block, int blocksTotal)
{
    // The BMU moves on by itself with every block asked for, so a block cannot be asked for again:
    // the read ends here, with the blocks read so far in the table.
    if (historyProgress)
        historyProgress->cancel();
    MessageBox::warning(this, tr(HistoryTexts::ReadStoppedTitle),
                        tr(HistoryTexts::ReadStopped)
                            .arg(block)
                            .arg(blocksTotal)
                            .arg((block - 1) * HistoryTexts::RecordsPerBlock));
}

void MainWindow::showHistorySourceEmpty(int)
{
    const QString source = ui->comboBox_ReadHistoryInfo->currentText();
    if (historyProgress)
        historyProgress->cancel();
    MessageBox::information(this, tr(HistoryTexts::RemindTitle), tr(HistoryTexts::SourceEmpty).arg(source));
}

void MainWindow::showHistoryProgress(int blocksDone, int)
{
    // Cancel takes effect in the link, between two blocks.
    if (historyProgress && !historyProgress->wasCanceled())
        historyProgress->setValue(blocksDone);
}

void MainWindow::on_Btn_HistoryInfo_Clear_clicked()
{
    const int source = ui->comboBox_ReadHistoryInfo->currentIndex();
    if (source >= 0 && source < historyTables.size())
        historyTables[source]->setRowCount(0);
}

void MainWindow::on_comboBox_ReadHistoryInfo_currentIndexChanged(int)
{
    ui->stackedWidget->setCurrentIndex(ui->comboBox_ReadHistoryInfo->currentIndex());
}

// ---------------------------------------------------------------- export

void MainWindow::on_pushButton_2_clicked()
{
    const int source = qMax(0, ui->comboBox_ReadHistoryInfo->currentIndex());
    if (source >= historyTables.size())
        return;
    saveTable(this, historyTables.at(source),
              historyExportName(source, ui->label_SN->text(), QDateTime::currentDateTime()));
}

void MainWindow::on_Btn_CellInfo_Export_clicked()
{
    saveTable(this, ui->tableWidget_BMS_Cells,
              cellsExportName(ui->comboBox_BMSInfo->currentText(), ui->label_BMS_SN->text(),
                              QDateTime::currentDateTime()));
}

void MainWindow::on_pushBtn_Trans_to_Excel_clicked()
{
    const bool bmu = ui->radioBtn_BMU->isChecked();
    const bool bms = !bmu && ui->radioBtn_BMS->isChecked();
    if (!bmu && !bms)
        return;
    saveTable(this, bms ? ui->tableWidget_Trans_BMS : ui->table_Trans,
              translationExportName(bms, ui->label_SN->text(), QDateTime::currentDateTime()));
}

// ---------------------------------------------------------------- translation from file

namespace {
// The look of a result table after a translation filled it.
void finishTranslatedTable(QTableWidget* table)
{
    // Rows fit their contents as resizeRowsToContents() would fit them, measured as they come into
    // view: measuring all of a long file's rows at once took seconds.
    VisibleRowSizer::install(table, VisibleRowSizer::OnRequest)->invalidate();
    table->setAlternatingRowColors(true);
    table->setPalette(QPalette(Qt::gray));
}

// The busy cursor while a file is read or translated.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
} // namespace

void MainWindow::on_Btn_TransFromFile_clicked()
{
    if (m_translationJob)
        return; // one file at a time; its dialog is modal
    const QString path = FileDialog::getOpenFileName(this, tr(HistoryTexts::TransFileCaption), QString(),
                                                     tr(HistoryTexts::TransFileFilter));
    if (path.isEmpty())
        return;

    // The file is read and its rows are decoded on the job's thread; the window stays responsive,
    // behind a modal progress dialog whose Cancel stops the work.
    const TranslationLog log = ui->radioBtn_BMU->isChecked()   ? TranslationLog::Bmu
                               : ui->radioBtn_BMS->isChecked() ? TranslationLog::Bms
                                                               : TranslationLog::None;
    m_translationJob = std::make_unique<TranslationJob>(path, log, ui->comboBox_Trans->currentText());
    TranslationJob* job = m_translationJob.get();

    auto* dialog = new QProgressDialog(tr(HistoryTexts::TransProgressLabel), tr(HistoryTexts::ProgressCancel), 0,
                                       TranslationJob::ProgressSteps, this);
    dialog->setObjectName(QStringLiteral("progressDialog_Trans"));
    dialog->setWindowTitle(tr(HistoryTexts::ProgressTitle));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(HistoryTexts::TransProgressShowMs);
    dialog->setValue(0);
    m_translationProgress = dialog;
    connect(dialog, &QProgressDialog::canceled, job, &TranslationJob::cancel);
    auto* poll = new QTimer(dialog);
    connect(poll, &QTimer::timeout, dialog, [dialog, job] { dialog->setValue(job->progress()); });
    poll->start(HistoryTexts::TransProgressPollMs);

    connect(job, &TranslationJob::finished, this, &MainWindow::showTranslation);
    job->start();
}

void MainWindow::showTranslation()
{
    const std::unique_ptr<TranslationJob> job = std::move(m_translationJob);
    delete m_translationProgress;
    if (!job)
        return;
    TranslationOutcome& outcome = job->outcome();
    // Cancelled: nothing is shown, the tables keep what they show.
    if (outcome.workbook.canceled)
        return;
    if (!outcome.workbook.ok()) {
        // Nothing was read: the tables keep what they show.
        MessageBox::warning(this, tr(HistoryTexts::UnreadableFileTitle), outcome.workbook.error);
        return;
    }
    if (outcome.dataRows == 0) {
        MessageBox::warning(this, tr(HistoryTexts::RemindTitle),
                            tr(HistoryTexts::NoDataRows).arg(QDir::toNativeSeparators(job->path())));
        return;
    }
    if (outcome.wrongDataFile) {
        MessageBox::warning(nullptr, tr(HistoryTexts::RemindTitle), tr(HistoryTexts::WrongDataFile));
        history->clearTransLists();
        return;
    }

    QTableWidget* table = nullptr;
    if (job->log() == TranslationLog::Bmu)
        table = ui->table_Trans;
    else if (job->log() == TranslationLog::Bms)
        table = ui->tableWidget_Trans_BMS;
    if (!table) {
        MessageBox::warning(nullptr, tr(HistoryTexts::RemindTitle), tr(HistoryTexts::ChooseBmuOrBmsFirst));
        history->clearTransLists();
        return;
    }
    {
        WaitCursor wait;
        history->showTranslatedRows(table, outcome.rows);
        outcome.rows.clear();
        if (outcome.hasBmsWarnings) {
            history->warning1Text = outcome.bmsWarnings.warning1;
            history->warning2Text = outcome.bmsWarnings.warning2;
            history->warning3Text = outcome.bmsWarnings.warning3;
            history->faultText = outcome.bmsWarnings.fault;
        }
        finishTranslatedTable(table);
    }
    history->clearTransLists();
}

void MainWindow::on_radioBtn_BMU_toggled(bool checked)
{
    if (checked)
        ui->stackedWidget_Trans->setCurrentIndex(0);
}

void MainWindow::on_radioBtn_BMS_toggled(bool checked)
{
    if (checked)
        ui->stackedWidget_Trans->setCurrentIndex(1);
}

void MainWindow::on_Btn_clear_clicked()
{
    // Items and header labels go; the row and column counts stay.
    if (ui->radioBtn_BMU->isChecked())
        ui->table_Trans->clear();
    else if (ui->radioBtn_BMS->isChecked())
        ui->tableWidget_Trans_BMS->clear();
}
