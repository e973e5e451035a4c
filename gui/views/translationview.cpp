// The Translation page. The file is read and its rows decoded by core/history/translationjob.h; this
// view asks for the file, shows the progress and writes the rows to the tables.

#include "translationview.h"

#include "ui_mainwindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSignalBlocker>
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
// An empty text gets no item: the table shows and exports a cell without one as empty, and a BMS log's
// rows are mostly empty cells (making items for them was a third of the filling).
void writeTranslatedRow(QTableWidget* table, int row, const QStringList& texts)
{
    for (int column = 0; column < table->columnCount(); ++column) {
        if (column < texts.size() && !texts.at(column).isEmpty())
            table->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        else if (table->item(row, column))
            delete table->takeItem(row, column);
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
    if (m_job || m_fill.table)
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
    m_progressPoll = poll;

    connect(job, &TranslationJob::finished, this, &TranslationView::showTranslation);
    job->start();
}

void TranslationView::showTranslation()
{
    const std::unique_ptr<TranslationJob> job = std::move(m_job);
    // The job is done: its progress is no longer polled; the dialog stays while the table fills.
    delete m_progressPoll;
    QPointer<QProgressDialog> dialog = m_progress;
    const auto closeDialog = qScopeGuard([&] {
        if (!m_fill.table)
            delete dialog;
    });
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
    // Written in slices behind the progress dialog, so that the window keeps answering: a million rows
    // in one go held it for seconds. Cancel keeps the rows written so far.
    m_fill = Fill{table, std::move(outcome.rows), 0, false};
    outcome.rows.clear();
    // Nothing of the table is drawn until it is full (the dialog is in front of it meanwhile).
    table->setUpdatesEnabled(false);
    table->setRowCount(m_fill.rows.size());
    if (dialog) {
        dialog->setLabelText(tr(HistoryTexts::TransFillLabel));
        dialog->setRange(0, m_fill.rows.size());
        dialog->setValue(0);
        connect(dialog, &QProgressDialog::canceled, this, [this] { m_fill.cancelled = true; });
    }
    QTimer::singleShot(0, this, &TranslationView::fillSlice);
}

void TranslationView::fillSlice()
{
    if (!m_fill.table)
        return;
    QElapsedTimer slice;
    slice.start();
    const int count = m_fill.rows.size();
    // The model tells no one of each item: nothing draws the table until it is full, and the whole
    // table is announced changed once at the end (endFill). The row count was set before.
    const QSignalBlocker quiet(m_fill.table->model());
    while (m_fill.next < count && !m_fill.cancelled) {
        // The clock is read every few rows: a row takes microseconds.
        for (const int end = std::min(count, m_fill.next + 64); m_fill.next < end; ++m_fill.next) {
            if (!m_fill.rows.at(m_fill.next).isEmpty())
                writeTranslatedRow(m_fill.table, m_fill.next, m_fill.rows.at(m_fill.next));
        }
        if (slice.elapsed() >= FillSliceMs)
            break;
    }
    if (m_progress)
        m_progress->setValue(m_fill.next);
    if (m_fill.next < count && !m_fill.cancelled) {
        QTimer::singleShot(0, this, &TranslationView::fillSlice);
        return;
    }
    endFill();
}

void TranslationView::endFill()
{
    QAbstractItemModel* model = m_fill.table->model();
    if (m_fill.next > 0 && model->columnCount() > 0)
        emit model->dataChanged(model->index(0, 0), model->index(m_fill.next - 1, model->columnCount() - 1));
    if (m_fill.cancelled)
        m_fill.table->setRowCount(m_fill.next);
    m_fill.table->setUpdatesEnabled(true);
    finishTranslatedTable(m_fill.table);
    m_fill = Fill();
    delete m_progress;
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
