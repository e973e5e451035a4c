#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/platform/csv.h"

class QIODevice;

// Writes CSV records to a device one at a time, each flushed as soon as it is written, so that a row
// is on the disk (or in the pipe) before the next one is made: the form `watch` writes.
class CsvWriter
{
public:
    // The device is opened for writing when it is not open yet; it is not owned.
    explicit CsvWriter(QIODevice* device, const QByteArray& lineEnd = Csv::LineEnd);

    bool writeRecord(const QStringList& fields);
    // The header line and then the values of each row, padded or cut to the header's width.
    bool writeHeader(const QStringList& headers);
    bool writeRow(const QStringList& values);
    // The width of the rows when the header is already there (appending to a file).
    void setColumns(int columns) { m_columns = columns; }

    // Why the last write failed.
    QString errorString() const { return m_error; }

private:
    QIODevice* m_device;
    QByteArray m_lineEnd;
    int m_columns = -1;
    QString m_error;
};
