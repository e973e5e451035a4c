#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Reading a workbook back: the used range of its first worksheet, as rows of cell texts.
//
// The reader is chosen by the first bytes of the file, never by its name:
//   PK 03 04                  Office Open XML workbook (.xlsx), read from the zip entry as a stream
//   D0 CF 11 E0 A1 B1 1A E1   legacy binary workbook (.xls)
//   anything else             delimited text: our own exports are tab-separated GB2312 text, whatever
//                             extension the user gave them
//
// Cell texts come as a spreadsheet gives them: whole numbers without ".0", other numbers in their
// shortest exact form, dates and times as "yyyy-MM-dd HH:mm:ss" (a time of day alone on the calendar's
// day zero, 1899-12-30, or on 1904-01-01 in workbooks counting from 1904). The used range is the smallest
// rectangle holding every non-empty cell; every row has the width of that rectangle; a range too large
// to be held is an error.
//
// Hostile files are refused while they are read, before memory is spent on them: a cell of more than
// MaxCellCharacters characters, a cell beyond MaxRows rows or MaxColumns columns (a spreadsheet's own
// limits), an xlsx part that unpacks to more than MaxPartBytes, a text table larger than MaxTextBytes.
namespace WorkbookLimits {
constexpr int MaxCellCharacters = 32767;
constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
constexpr qint64 MaxPartBytes = qint64(1) << 30;
constexpr qint64 MaxTextBytes = qint64(1) << 30;
} // namespace WorkbookLimits

enum class WorkbookFormat
{
    Unknown,
    Xlsx,
    Xls,
    Text,
};

struct WorkbookReadResult
{
    QList<QStringList> rows;
    // Empty when the file was read; otherwise why it could not be read, for the user.
    QString error;
    WorkbookFormat format = WorkbookFormat::Unknown;
    // The read was cancelled through its WorkbookReadControl (error then says so).
    bool canceled = false;

    bool ok() const { return error.isEmpty(); }
};

// Watches a read running on another thread: how far it got, and a request to stop. Every member may be
// called from any thread.
class WorkbookReadControl
{
public:
    void cancel() { m_canceled = true; }
    bool isCanceled() const { return m_canceled; }

    // Progress in units of the reader's own choosing (bytes of the file or of its parts, rows of a
    // legacy workbook): `done` of `total`; total is 0 while unknown.
    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }
    void setTotal(qint64 total) { m_total = total; }
    void setDone(qint64 done) { m_done = done; }
    void addDone(qint64 count) { m_done += count; }

private:
    std::atomic<bool> m_canceled{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
};

// The format the first bytes of a file announce.
WorkbookFormat detectWorkbookFormat(const QByteArray& head);

// Reads a workbook file; with a control, reports progress to it and stops soon after it is cancelled.
// Thread-safe: reads may run on several threads at once.
WorkbookReadResult readWorkbook(const QString& path, WorkbookReadControl* control = nullptr);
// Reads a workbook held in memory (a legacy workbook goes through a temporary file).
WorkbookReadResult readWorkbookData(const QByteArray& data);

// Where the file-format readers above sit: a platform that can automate an installed spreadsheet
// application may put a reader of its own in their place.
class WorkbookReader
{
public:
    virtual ~WorkbookReader() = default;
    virtual WorkbookReadResult read(const QString& path, WorkbookReadControl* control = nullptr) = 0;
};

// The reader of this platform (the file-format readers).
std::unique_ptr<WorkbookReader> createWorkbookReader();
