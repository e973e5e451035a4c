#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/history/records.h"

class QIODevice;

// Writers of result tables (history logs read from the BMU, translated history files): a text table
// for people, one JSON document, RFC 4180 CSV, and the window's tab-separated GB2312 export.

// The file format an output file's name asks for (by its extension, in any case).
enum class TableFileFormat
{
    None, // any other extension: a usage error
    Tsv,  // the window's export (TableExporter)
    Csv,
};
TableFileFormat tableFileFormat(const QString& path);

// How the JSON value of a column is made of its text.
enum class JsonValue
{
    Text,   // the text; "" for an empty cell
    Number, // a plain decimal number (after taking off the unit) as a number; an empty cell as null;
            // any other text as it is
};

struct ResultColumn
{
    QString header; // the window's column header: text table, CSV, TSV
    QString key;    // snake_case JSON key, with the SI unit in its name where the value has one
    JsonValue value = JsonValue::Text;
    QString unit; // taken off the end of the text before it is read as a number ("%")
};

struct ResultTable
{
    QList<ResultColumn> columns;
    // One text per column; a shorter row has empty cells at its end.
    QList<QStringList> rows;

    QStringList headers() const;
};

// The history table of the window: Date&Time, Code, Description, Log Data.
ResultTable historyTable(const QList<HistoryRow>& rows);
// The columns of a translated BMU history file (table_Trans) and BMS history file (tableWidget_Trans_BMS).
QList<ResultColumn> bmuTranslationColumns();
QList<ResultColumn> bmsTranslationColumns();

// `head` with one object per row, keyed by the columns' keys, under "rows".
QJsonObject tableDocument(QJsonObject head, const ResultTable& table);
// {"source": "bmu"|"bms3", "rows": [{"date_time", "code", "description", "log_data"}]}.
QJsonObject historyDocument(const QString& source, const QList<HistoryRow>& rows);

class TableWriter
{
public:
    // Columns padded to their widest text, two blanks apart, a line of dashes under the headers.
    bool writeText(QIODevice* device, const ResultTable& table);
    // Indented, ending in a line feed.
    bool writeJson(QIODevice* device, const QJsonObject& document);
    // RFC 4180: the header record, then one record per row (see Csv).
    bool writeCsv(QIODevice* device, const ResultTable& table);
    // The window's export of the same table, byte for byte (TableExporter).
    bool writeTsv(QIODevice* device, const ResultTable& table);
    // Writes a .tsv or .csv file, by its name; the file appears whole or not at all.
    bool writeFile(const QString& path, const ResultTable& table);

    // Why the last write failed.
    QString errorString() const { return m_error; }
    // After a .tsv: which characters GB2312 could not hold (TableExporter::replacementNote); empty: none.
    QString note() const { return m_note; }

private:
    bool writeBytes(QIODevice* device, const QByteArray& bytes);
    bool openForWriting(QIODevice* device, bool text);

    QString m_error;
    QString m_note;
};
