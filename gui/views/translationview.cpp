// The Translation page. The file is read and its rows decoded by core/history/translationjob.h; this
// view asks for the file, shows the progress and writes the rows to the tables.

#include "translationview.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTimer>

#include "core/history/historytexts.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "core/history/translationjob.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "gui/support/savetable.h"
#include "gui/support/styles.h"
#include "gui/widgets/visiblerows.h"

namespace {
void setupTable(QTableWidget* table, const QStringList& headers)
{
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setColumnWidth(0, 200);
    table->setColumnWidth(1, 50);
    table->setColumnWidth(2, 250);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setStyleSheet(Styles::TableHeader);
    table->setStyleSheet(Styles::TableSelection);
}

// Row `row` of a translation table becomes `texts`, one per column from column 0; the columns after
// them lose what an earlier translation left there.
void writeTranslatedRow(QTableWidget* table, int row, const QStringList& texts)
{
    for (int column = 0; column < table->columnCount(); ++column) {
        if (column < texts.size())
            table->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        else
            delete table->takeItem(row, column);
    }
}

// Writes rows decoded by a TranslationJob into `table` from its top, one table row per data row, the
// last one included; an empty entry leaves its row as it is.
void showTranslatedRows(QTableWidget* table, const QVector<QStringList>& rows)
{
    table->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isEmpty())
            writeTranslatedRow(table, i, rows.at(i));
    }
}

// The look of a result table after a translation filled it.
void finishTranslatedTable(QTableWidget* table)
{
    // Rows fit their contents as resizeRowsToContents() would fit them, measured as they come into
    // view: measuring all of a long file's rows at once took seconds.
    VisibleRowSizer::install(table, VisibleRowSizer::OnRequest)->invalidate();
    table->setAlternatingRowColors(true);
    table->setPalette(Styles::alternateRows());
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

TranslationView::TranslationView(const ViewContext& context) : LinkView(context)
{
    Ui::MainWindow& ui = this->ui();
    ui.comboBox_Trans->clear();
    ui.comboBox_Trans->addItems({QStringLiteral("Solvik HV"), QStringLiteral("Solvik LV")});
    setupTable(ui.table_Trans, TableColumns::BmuTranslation);
    setupTable(ui.tableWidget_Trans_BMS, TableColumns::BmsTranslation);
}

TranslationView::~TranslationView()
{
    if (m_job)
        m_job->disconnect(this);
    m_job.reset();
}

void TranslationView::setBusy(bool busy)
{
    const QString& style = busy ? Styles::BusyButton : Styles::ActiveButton;
    for (QPushButton* button : {ui().Btn_TransFromFile, ui().pushBtn_Trans_to_Excel}) {
        button->setStyleSheet(style);
        button->setEnabled(!busy);
    }
    // Clear sends nothing: it keeps working, only its look follows the others.
    ui().Btn_clear->setStyleSheet(style);
}

void TranslationView::translateFile()
{
    if (m_job)
        return; // one file at a time; its dialog is modal
    QWidget* window = context().window;
    const QString path = FileDialog::getOpenFileName(window, tr(HistoryTexts::TransFileCaption), QString(),
                                                     tr(HistoryTexts::TransFileFilter));
    if (path.isEmpty())
        return;

    // The file is read and its rows are decoded on the job's thread; the window stays responsive,
    // behind a modal progress dialog whose Cancel stops the work.
    const TranslationLog log = ui().radioBtn_BMU->isChecked()   ? TranslationLog::Bmu
                               : ui().radioBtn_BMS->isChecked() ? TranslationLog::Bms
                                                                : TranslationLog::None;
    m_job = std::make_unique<TranslationJob>(path, log, ui().comboBox_Trans->currentText());
    TranslationJob* job = m_job.get();

    auto* dialog = new QProgressDialog(tr(HistoryTexts::TransProgressLabel), tr(HistoryTexts::ProgressCancel),
                                       0, TranslationJob::ProgressSteps, window);
    dialog->setObjectName(QStringLiteral("progressDialog_Trans"));
    dialog->setWindowTitle(tr(HistoryTexts::ProgressTitle));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(HistoryTexts::TransProgressShowMs);
    dialog->setValue(0);
    m_progress = dialog;
    connect(dialog, &QProgressDialog::canceled, job, &TranslationJob::cancel);
    auto* poll = new QTimer(dialog);
    connect(poll, &QTimer::timeout, dialog, [dialog, job] { dialog->setValue(job->progress()); });
    poll->start(HistoryTexts::TransProgressPollMs);

    connect(job, &TranslationJob::finished, this, &TranslationView::showTranslation);
    job->start();
}

void TranslationView::showTranslation()
{
    const std::unique_ptr<TranslationJob> job = std::move(m_job);
    delete m_progress;
    if (!job)
        return;
    QWidget* window = context().window;
    TranslationOutcome& outcome = job->outcome();
    // Cancelled: nothing is shown, the tables keep what they show.
    if (outcome.workbook.canceled)
        return;
    if (!outcome.workbook.ok()) {
        // Nothing was read: the tables keep what they show.
        MessageBox::warning(window, tr(HistoryTexts::UnreadableFileTitle), outcome.workbook.error);
        return;
    }
    if (outcome.dataRows == 0) {
        MessageBox::warning(window, tr(HistoryTexts::RemindTitle),
                            tr(HistoryTexts::NoDataRows).arg(QDir::toNativeSeparators(job->path())));
        return;
    }
    if (outcome.wrongDataFile) {
        MessageBox::warning(nullptr, tr(HistoryTexts::RemindTitle), tr(HistoryTexts::WrongDataFile));
        return;
    }

    QTableWidget* table = nullptr;
    if (job->log() == TranslationLog::Bmu)
        table = ui().table_Trans;
    else if (job->log() == TranslationLog::Bms)
        table = ui().tableWidget_Trans_BMS;
    if (!table) {
        MessageBox::warning(nullptr, tr(HistoryTexts::RemindTitle), tr(HistoryTexts::ChooseBmuOrBmsFirst));
        return;
    }
    WaitCursor wait;
    showTranslatedRows(table, outcome.rows);
    outcome.rows.clear();
    finishTranslatedTable(table);
}

void TranslationView::showBmuTable(bool checked)
{
    if (checked)
        ui().stackedWidget_Trans->setCurrentIndex(0);
}

void TranslationView::showBmsTable(bool checked)
{
    if (checked)
        ui().stackedWidget_Trans->setCurrentIndex(1);
}

void TranslationView::clearTable()
{
    // Items and header labels go; the row and column counts stay.
    if (ui().radioBtn_BMU->isChecked())
        ui().table_Trans->clear();
    else if (ui().radioBtn_BMS->isChecked())
        ui().tableWidget_Trans_BMS->clear();
}

void TranslationView::exportTable()
{
    const bool bmu = ui().radioBtn_BMU->isChecked();
    const bool bms = !bmu && ui().radioBtn_BMS->isChecked();
    if (!bmu && !bms)
        return;
    saveTable(context().window, bms ? ui().tableWidget_Trans_BMS : ui().table_Trans,
              translationExportName(bms, ui().label_SN->text(), QDateTime::currentDateTime()));
}
