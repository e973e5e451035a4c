#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector>

class QComboBox;
class QLabel;
class QRadioButton;
class QTableWidget;

// History decoding: turns 30-byte history records into table rows and BMS event rows, and writes
// them to the History tab and the events table; translates the records of a saved history file for
// the Translation tab. Holds the widgets it writes to, owns none of them.
class History : public QObject
{
    Q_OBJECT

public:
    // The widgets of the Translation tab.
    struct TranslationWidgets
    {
        QComboBox* productLine = nullptr; // comboBox_Trans: "Solvik HV" or "Solvik LV"
        QRadioButton* bmu = nullptr;      // radioBtn_BMU
        QRadioButton* bms = nullptr;      // radioBtn_BMS
        QTableWidget* bmuTable = nullptr; // table_Trans
        QTableWidget* bmsTable = nullptr; // tableWidget_Trans_BMS
    };

    // `sourceBox` picks the log source (0 = BMU, n = BMS module n), `tables` are the result tables
    // in source order, `serialLabel` shows the system serial number, `eventsTable` the BMS events.
    History(QComboBox* sourceBox, const QList<QTableWidget*>& tables, QTableWidget* eventsTable,
            QObject* parent = nullptr);

    // Decode the records of a block read from the BMU's own log / from a BMS module's log into
    // decodedRows(); the BMS decoder also appends the event rows of its records to eventRows().
    // `highVoltage`: the BMU of a high-voltage system (its records carry other event texts).
    void decodeBmuRecords(const QByteArray& block, bool highVoltage);
    void decodeBmsRecords(const QByteArray& block);

    // Appends decodedRows() to the result table of the current source and writes eventRows() to
    // the events table, below the event rows already written by the same Read.
    void showDecodedRows();

    // A new Read begins: its first event rows go to the top of the events table.
    void startEventRows();
    void clearDecodedRows() { m_decodedRows.clear(); }

    // Four texts per record: Date&Time, Code, Description, Log Data.
    const QStringList& decodedRows() const { return m_decodedRows; }
    // Three texts per event row: Date&Time, Fault Level, Details.
    const QStringList& eventRows() const { return m_eventRows; }

    // --- translation of a saved history file

    void setTranslationWidgets(const TranslationWidgets& widgets);

    // Translates every record of the lists below into row i of the result table of the checked log
    // (table_Trans for a BMU log, tableWidget_Trans_BMS for a BMS log). The table must have its rows
    // already; nothing happens while the lists are empty.
    void translateRows();
    // Writes rows decoded by a TranslationJob (translatedRowTexts) into `table` from its top, one table
    // row per entry; an empty entry leaves its row as it is.
    void showTranslatedRows(QTableWidget* table, const QVector<QStringList>& rows);
    // Decoders of the record in recordCode / recordBytes; they append to transDetails.
    void decodeBmuHvRecord();
    void decodeBmuLvRecord();
    void decodeBmsRecord();
    // The snapshot pieces of the LV BMU records 2, 112, 116 and 118 for recordBytes.
    QString formatSnapshotLv() const;
    // The warning and fault words of recordBytes (bytes 0-7) into the four texts below.
    void decodeBmsWarnings();
    // Empties the five lists.
    void clearTransLists();

    // The data rows of the file being translated, one entry per row, in the order of the file:
    // columns A to D (date and time, code, description, event data as hexadecimal text).
    QStringList transDateTimes;
    QStringList transCodes;
    QStringList transDescriptions;
    QStringList transLogData;
    // The detail texts of the record being translated.
    QStringList transDetails;
    // The record being translated: its code and its event data.
    int recordCode = 0;
    QByteArray recordBytes;
    // The texts of the warning and fault words of the last BMS record that carried them.
    QString warning1Text;
    QString warning2Text;
    QString warning3Text;
    QString faultText;

private:
    QComboBox* m_sourceBox;
    QList<QTableWidget*> m_tables;
    QTableWidget* m_eventsTable;
    TranslationWidgets m_trans;

    QStringList m_decodedRows;
    QStringList m_eventRows;
    int m_nextEventRow = 0; // where the next event row of the current Read goes
};
