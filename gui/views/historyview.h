#pragma once

// The History and Events pages of Diagnosis: the log source list and its result tables, the history
// read with its progress dialog, Clear and Export, and the BMS events table the BMS logs' records fill.
// Listens to: the session record's main information (the source list); the link's history blocks,
// progress, a read stopped or a source found empty.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>

#include "core/history/records.h"
#include "gui/views/linkview.h"

class QProgressDialog;
class QTableWidget;

class HistoryView : public LinkView
{
    Q_OBJECT

public:
    explicit HistoryView(const ViewContext& context);

    void setBusy(bool busy) override;

    // The designed controls of the pages (MainWindow forwards their slots here).
    void read();
    void clearTable();
    void exportTable();
    void showSource();

    // A block of 20 records as the session record decoded it (SessionRecord::historyBlockTaken) into
    // the current source's table, its BMS events into the events table.
    void showBlock(const BlockRecords& block);

    // The steps of showBlock. Adds a decoded block's records to decodedRows() and its event rows to
    // eventRows().
    void addRecords(const BlockRecords& block);
    // Appends decodedRows() to the result table of the current source and writes eventRows() to the
    // events table, below the event rows already written by the same Read.
    void showDecodedRows();
    // A new Read begins: its first event rows go to the top of the events table.
    void startEventRows();
    void clearDecodedRows()
    {
        m_decodedRows.clear();
        m_pendingRows.clear();
    }
    // Four texts per record: Date&Time, Code, Description, Log Data.
    const QStringList& decodedRows() const { return m_decodedRows; }
    // Three texts per event row: Date&Time, Fault Level, Details.
    const QStringList& eventRows() const { return m_eventRows; }

private:
    void setupTables();
    void showProgress(int blocksDone);
    void showStopped(int block, int blocksTotal);
    void showSourceEmpty();

    QList<QTableWidget*> m_tables;        // the result tables in source order: the BMU, then BMS1, BMS2, ..
    QPointer<QProgressDialog> m_progress; // the dialog of the last Read

    QStringList m_decodedRows;
    QList<HistoryRow> m_pendingRows;      // the records of decodedRows(), as decoded
    QList<QList<HistoryRow>> m_shownRows; // by table: the records it shows, which its export writes
    QStringList m_eventRows;
    int m_nextEventRow = 0; // where the next event row of the current Read goes
};
