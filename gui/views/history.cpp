/*
 * Keeps decoded history as flat text lists, four texts per record and three per BMS event, and
 * cuts them into table rows only when they are shown. For a read, startEventRows comes first, then
 * clearDecodedRows, a decode call and showDecodedRows for each block; showing empties the event
 * list but not the record list. For a saved file, translateRows walks parallel lists filled from
 * outside and puts each record into recordCode and recordBytes, the state that the decoders
 * without arguments work on.
 */
#include "history.h"

#include "gui/support/windowtexts.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>

#include "gui/support/messagebox.h"
#include "core/history/bmswarnings.h"
#include "core/history/historytexts.h"
#include "core/history/logtranslate.h"
#include "core/history/records.h"
#include "core/history/translationjob.h"

namespace {
// Texts per record and per event in the flat lists. Both must match what fields() yields, because
// showDecodedRows divides by them: 80 texts make 20 rows, and row 2 starts at text 8.
constexpr int RowFields = 4;
constexpr int EventFields = 3;

// The list must hold at least first + count texts, since at() does not accept an index past the
// end. The table owns the new items and deletes those they replace.
void setRow(QTableWidget* table, int row, const QStringList& texts, int first, int count)
{
    for (int column = 0; column < count; ++column)
        table->setItem(row, column, new QTableWidgetItem(texts.at(first + column)));
}

// Row `row` of a translation table becomes `texts`, one per column from column 0; the columns after
// them lose what an earlier translation left there.
void writeTranslatedRow(QTableWidget* table, int row, const QStringList& texts)
{
    if (!table)
        return;
    // takeItem gives up the table's ownership, so the item is deleted here; for an empty cell it
    // returns null, which delete accepts.
    for (int column = 0; column < table->columnCount(); ++column) {
        if (column < texts.size())
            table->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        else
            delete table->takeItem(row, column);
    }
}

bool isChecked(const QRadioButton* button)
{
    return button && button->isChecked();
}
} // namespace

History::History(QComboBox* sourceBox, const QList<QTableWidget*>& tables, QTableWidget* eventsTable,
                 QObject* parent)
    : QObject(parent), m_sourceBox(sourceBox), m_tables(tables), m_eventsTable(eventsTable)
{
}

void History::decodeBmuRecords(const QByteArray& block, bool highVoltage)
{
    for (const HistoryRow& row : decodeBmuBlock(block.left(HistoryRecord::BlockSize), highVoltage))
        m_decodedRows += row.fields();
}

void History::decodeBmsRecords(const QByteArray& block)
{
    const QByteArray records = block.left(HistoryRecord::BlockSize);
    // Only whole records are decoded. With 30-byte records, 65 bytes give records at 0 and 30, and
    // the last 5 bytes are skipped.
    for (int at = 0; at + HistoryRecord::Size <= records.size(); at += HistoryRecord::Size) {
        const QByteArray record = records.mid(at, HistoryRecord::Size);
        // The leading :: picks the free function; without it the name would resolve to the member
        // decodeBmsRecord, which takes no arguments.
        m_decodedRows += ::decodeBmsRecord(record).fields();
        for (const EventRow& event : bmsEventRows(record))
            m_eventRows += event.fields();
    }
}

void History::showDecodedRows()
{
    // value() gives null for an index outside the list, such as -1 for an empty source box, and
    // then no record rows are shown.
    QTableWidget* table = m_tables.value(m_sourceBox->currentIndex());
    if (table) {
        const int first = table->rowCount();
        const int rows = m_decodedRows.size() / RowFields;
        table->setRowCount(first + rows);
        if (m_decodedRows.isEmpty()) {
            MessageBox::information(qobject_cast<QWidget*>(parent()), QString(),
                                    tr(HistoryTexts::NoInformation));
        } else {
            for (int g = 0; g < rows; ++g)
                setRow(table, first + g, m_decodedRows, g * RowFields, RowFields);
        }
    }

    // A Read that brings no events never gets in here, so the events of the earlier Read stay in
    // the table.
    if (m_eventRows.size() >= EventFields) {
        const int rows = m_eventRows.size() / EventFields;
        // The first event rows of a Read replace whatever an earlier Read left in the table.
        if (m_nextEventRow == 0) {
            m_eventsTable->clearContents();
            m_eventsTable->setRowCount(WindowTexts::EventTableRows);
        }
        // Every event row of one Read stays: the table grows when the rows so far do not suffice.
        if (m_eventsTable->rowCount() < m_nextEventRow + rows)
            m_eventsTable->setRowCount(m_nextEventRow + rows);
        for (int i = 0; i < rows; ++i)
            setRow(m_eventsTable, m_nextEventRow + i, m_eventRows, i * EventFields, EventFields);
        // The next block continues below: after 5 events in rows 0 to 4, its first one goes to row
        // 5.
        m_nextEventRow += rows;
        m_eventRows.clear();
    }
}

void History::startEventRows()
{
    m_nextEventRow = 0;
    m_eventRows.clear();
}

// ---------------------------------------------------------------- translation of a saved file

void History::setTranslationWidgets(const TranslationWidgets& widgets)
{
    m_trans = widgets;
}

void History::translateRows()
{
    // The date list alone sets the number of records. The other lists are read with value(), so a
    // shorter one gives empty texts instead of an index error.
    const int n = transDateTimes.size();
    if (n == 0)
        return;
    const QString productLine = m_trans.productLine ? m_trans.productLine->currentText() : QString();
    for (int i = 0; i < n; ++i) {
        recordBytes = LogTranslate::translationEventData(transLogData.value(i));
        recordCode = LogTranslate::translationCode(transCodes.value(i));
        const QStringList cells{transDateTimes.at(i), transCodes.value(i), transDescriptions.value(i),
                                transLogData.value(i)};

        if (isChecked(m_trans.bmu)) {
            // Only the two product lines have decoders; for anything else no row is written.
            const QStringList texts = translatedRowTexts(TranslationLog::Bmu, productLine, cells);
            if (texts.isEmpty())
                continue;
            writeTranslatedRow(m_trans.bmuTable, i, texts);
        } else if (isChecked(m_trans.bms)) {
            // Records without warning words leave the four warning texts as the last record that
            // carried them set them.
            if (LogTranslate::carriesBmsWarnings(recordCode))
                decodeBmsWarnings();
            writeTranslatedRow(m_trans.bmsTable, i, translatedRowTexts(TranslationLog::Bms, productLine, cells));
        } else {
            // Neither log chosen: one message for the whole file, not one per row.
            transDetails.clear();
            MessageBox::warning(nullptr, tr(HistoryTexts::TransErrorTitle), tr(HistoryTexts::ChooseBmuOrBms));
            return;
        }
        transDetails.clear();
    }
}

void History::showTranslatedRows(QTableWidget* table, const QVector<QStringList>& rows)
{
    // One table row per data row, the last one included, for BMU and BMS logs alike.
    table->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isEmpty())
            writeTranslatedRow(table, i, rows.at(i));
    }
}

void History::decodeBmuHvRecord()
{
    transDetails << LogTranslate::decodeBmuHvRecord(recordCode, recordBytes);
}

void History::decodeBmuLvRecord()
{
    transDetails << LogTranslate::decodeBmuLvRecord(recordCode, recordBytes);
}

QString History::formatSnapshotLv() const
{
    return LogTranslate::formatSnapshotLv(recordBytes);
}

void History::decodeBmsRecord()
{
    const QString name = m_trans.productLine ? m_trans.productLine->currentText() : QString();
    // A missing box or a name that matches no product line is decoded as Hv.
    const LogTranslate::ProductLine line =
        LogTranslate::productLineFromName(name).value_or(LogTranslate::ProductLine::Hv);
    if (LogTranslate::carriesBmsWarnings(recordCode))
        decodeBmsWarnings();
    transDetails << LogTranslate::decodeBmsRecord(recordCode, recordBytes, line);
}

void History::decodeBmsWarnings()
{
    const BmsWarningTexts texts = ::decodeBmsWarnings(recordBytes);
    warning1Text = texts.warning1;
    warning2Text = texts.warning2;
    warning3Text = texts.warning3;
    faultText = texts.fault;
}

void History::clearTransLists()
{
    transDateTimes.clear();
    transCodes.clear();
    transDescriptions.clear();
    transLogData.clear();
    transDetails.clear();
}
