#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <thread>

#include "core/monitor/monitorsample.h"
#include "core/monitor/trendstore.h"
#include "core/platform/workbook/workbook.h"

class QIODevice;
class QTextCodec;

// The recording file: CSV in UTF-8, a header line, then one row per completed Refresh, each ended by
// "\n" and written whole at once:
// ISO 8601 local time with offset and milliseconds, serial, SOC %, voltage V, current A, power W (with
// the decimals the overview shows: two, one, two),
// temperatures °C (max, min, extra), cell max/min/difference mV and the module of the last BMS read
// (empty when none), the warnings joined by "; ".
// In the warnings field a backslash takes the character after it as it is: a backslash inside a
// warning is written "\\" and a "; " inside one "\; ", so that only an unescaped "; " separates
// two warnings. The warning texts of the tables hold neither a backslash nor "; ": a recording
// written before the rule (which has no backslash in that field) reads exactly as it did.
// A quoted field may hold a line end, so a row may take more than one line.
// A crash while a row is written loses that row only: it is the last line, without its line end.
// Readers skip it and say so; a row cut off anywhere else is a fault. (A row cut just after a line end
// inside its quotes leaves the file ended by a line end: it is refused as a quoted field not closed.)
namespace Recording {

QStringList columns();
QString headerLine();                           // without the line end
QString formatRow(const MonitorSample& sample); // without the line end

// What reading a recording found.
struct ReadResult
{
    bool ok = false;
    bool canceled = false;      // stopped through its control: error says so
    int rows = 0;               // rows read (when ok: every row of the file)
    bool lastRowCutOff = false; // the last line had no line end: that row was left out
    int errorLine = 0;          // 1-based line of the first fault; 0 when the file could not be read
    QString error;              // what is wrong with it, in words
};

struct LoadResult : ReadResult
{
    QVector<MonitorSample> samples; // empty unless ok: nothing half-loaded
};

// Reads a recording back, every row kept: for files known to be small. A file that is not one (another
// header), a line that is not UTF-8, a row with the wrong number of fields, a value that does not
// parse, or a time that goes backwards more than a day fails with the line.
LoadResult load(QIODevice& device);
LoadResult load(const QString& path);

// Reads a recording as a stream into `store` (emptied first), which keeps what its window holds: the
// memory is bounded by the store, not by the file. The checks of load(); on a fault or a cancel the
// store is emptied. `control`, if given, follows the read by bytes and may cancel it from another
// thread.
ReadResult readTrends(QIODevice& device, TrendStore& store, WorkbookReadControl* control = nullptr);
ReadResult readTrends(const QString& path, TrendStore& store, WorkbookReadControl* control = nullptr);

// "Veyra-<serial>-<yyyyMMdd-HHmmss>.csv", the serial made safe as in the export names.
QString defaultFileName(const QString& serial, const QDateTime& when);

} // namespace Recording

// Reads a recording row by row, a line at a time: it holds one row, never the file.
class RecordingReader
{
public:
    // `device` is opened for reading if it is not open; it must outlive the reader.
    explicit RecordingReader(QIODevice& device);

    // The next row into `sample`: true; false at the end of the rows, or on a fault (then failed()).
    // The header is checked on the first call.
    bool next(MonitorSample* sample);

    bool failed() const { return !m_result.error.isEmpty(); }
    // rows, lastRowCutOff, errorLine and error so far; ok once next() has returned false without a fault.
    const Recording::ReadResult& result() const { return m_result; }
    qint64 bytesRead() const { return m_bytesRead; }

private:
    enum class Line
    {
        Whole, // ended by its line end
        Last,  // the last of the file, without a line end
        None,  // the end of the file
    };
    Line readLine(QByteArray* line);
    // The next record's fields and first line; false at the end of the records or on a fault. A
    // header is taken also from a last line without its line end.
    bool readRecord(QStringList* fields, int* firstLine, bool header);
    bool fail(int line, const QString& error);

    QIODevice& m_device;
    QTextCodec* m_utf8;
    Recording::ReadResult m_result;
    qint64 m_bytesRead = 0;
    int m_line = 0; // lines read
    bool m_started = false;
    bool m_ended = false;
    QDateTime m_lastTime;
};

// Opens a recording into a trend store on a thread of its own, so that the window stays responsive;
// no widget is touched. finished() comes on the thread that made the job, after the work ends,
// cancelled or not. Destroying the job cancels it and waits for its thread.
class RecordingOpenJob : public QObject
{
    Q_OBJECT

public:
    explicit RecordingOpenJob(const QString& path, qint64 windowMs = TrendStore::DefaultWindowMs,
                              QObject* parent = nullptr);
    ~RecordingOpenJob() override;

    void start();
    // Stops the read soon (it looks at the request every row); finished() follows.
    void cancel();
    // How far the read got through the file, 0 to ProgressSteps.
    int progress() const;
    static constexpr int ProgressSteps = 1000;

    const QString& path() const { return m_path; }
    // Valid once finished() has come.
    const Recording::ReadResult& result() const { return m_result; }
    TrendStore& trends() { return m_trends; }

signals:
    void finished();

private:
    const QString m_path;
    WorkbookReadControl m_control;
    Recording::ReadResult m_result;
    TrendStore m_trends;
    std::thread m_thread;
};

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
