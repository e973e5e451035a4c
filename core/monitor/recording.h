#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include "core/monitor/monitorsample.h"

class QIODevice;

// The recording file: CSV in UTF-8, a header line, then one row per completed Refresh:
// ISO 8601 local time with offset and milliseconds, serial, SOC %, voltage V, current A, power W (with
// the decimals the overview shows: two, one, two),
// temperatures °C (max, min, extra), cell max/min/difference mV and the module of the last BMS read
// (empty when none), the warnings joined by "; ".
namespace Recording {

QStringList columns();
QString headerLine();                           // without the line end
QString formatRow(const MonitorSample& sample); // without the line end

struct LoadResult
{
    bool ok = false;
    QVector<MonitorSample> samples; // empty unless ok: nothing half-loaded
    int errorLine = 0;              // 1-based line of the first fault
    QString error;                  // what is wrong with it, in words
};

// Reads a recording back. A file that is not one (another header), a row with the wrong number of
// fields, a value that does not parse, or a time that goes backwards more than a day fails with the line.
LoadResult load(QIODevice& device);
LoadResult load(const QString& path);

// "Veyra-<serial>-<yyyyMMdd-HHmmss>.csv", the serial made safe as in the export names.
QString defaultFileName(const QString& serial, const QDateTime& when);

} // namespace Recording

// Appends rows to a recording as they come, each flushed to the file at once.
class RecordingWriter
{
public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates (or truncates) `path` and writes the header. False with errorString() when it cannot.
    bool open(const QString& path);
    // Writes and flushes one row. False with errorString() when the row could not be written whole:
    // the file is then closed; the rows written before stay.
    bool append(const MonitorSample& sample);
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    int rows() const { return m_rows; }
    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_error; }

private:
    bool writeLine(const QString& line);

    QFile m_file;
    int m_rows = 0;
    QString m_error;
};
