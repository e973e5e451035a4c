#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/history/records.h"

class QIODevice;
class QTextCodec;

// The texts of a table as it is exported: one header label per column and the rows, each with one
// text per column (empty for a cell without an item).
struct TableContent
{
    QStringList headers;
    QList<QStringList> rows;
};

// Writes tables as tab-separated text in GB2312, the form a spreadsheet application opens:
// the header line and every row carry each field followed by a tab, lines are separated by line
// feeds (CR LF where the device is in text mode on Windows) and the last line has no line break.
class TableExporter
{
public:
    // Writes to an open device; a device that is not open yet is opened for writing in text mode.
    bool write(QIODevice* device, const TableContent& table);
    // Creates or truncates the file.
    bool write(const QString& fileName, const TableContent& table);
    // The same file for a history table, written from its decoded rows (date and time, code,
    // description, log data under `headers`) instead of texts read back from a table: byte for byte
    // what the table holding those rows exports.
    bool write(QIODevice* device, const QStringList& headers, const QList<HistoryRow>& rows);
    bool write(const QString& fileName, const QStringList& headers, const QList<HistoryRow>& rows);
    // Why the last write failed.
    QString errorString() const { return m_error; }
    // The last write's characters that the encoding cannot hold: each written as "?", as the format has
    // always had it. Their count, the rows that held them (1-based; 0 the header), and a sentence that
    // says so for people ("3 character(s) cannot be written in GB2312 ... (row 2, 7)"), empty when none.
    int replacedCharacters() const { return m_replaced; }
    const QList<int>& rowsWithReplacements() const { return m_replacedRows; }
    QString replacementNote() const;
    static constexpr int ReplacedRowsNamed = 10;

    // The text written, before encoding.
    static QString text(const TableContent& table);

private:
    // Opens `device` if needed and checks that it takes text; the export codec, or null (m_error says why).
    QTextCodec* prepare(QIODevice* device);
    // Writes `bytes` when they fill a chunk or `last`; false (m_error says why) when the device fails.
    bool writeChunk(QIODevice* device, QByteArray& bytes, bool last);
    // Opens, writes through `writeTo` and closes the file, reporting every failure.
    template <typename WriteTo> bool writeFile(const QString& fileName, WriteTo writeTo);

    void noteReplaced(int row, int characters);

    QString m_error;
    int m_replaced = 0;
    QList<int> m_replacedRows;
};

// A text from the device (serial number, module name) made safe to be part of a file name: path
// separators, "..", control characters and :*?"<>| are replaced by '_'; a Windows device name or a
// dot or blank at the end gets a '_' (FileNames::withoutDeviceName).
QString safeFileNamePart(const QString& text);

// "yyyy-MM-dd HHmmss", the time stamp of default export names.
QString exportTimeStamp(const QDateTime& when);

// Default export names, each beginning with '/' so that they can follow a folder; never a Windows
// device name, never ending in a dot or a blank.
// History table of a log source (0 = BMU, n = BMS module n).
QString historyExportName(int source, const QString& serial, const QDateTime& when);
// Cell table of one BMS.
QString cellsExportName(const QString& bmsName, const QString& bmsSerial, const QDateTime& when);
// Translation result of a BMU or a BMS history file.
QString translationExportName(bool bms, const QString& serial, const QDateTime& when);
