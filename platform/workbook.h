#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

    bool ok() const { return error.isEmpty(); }
};

// The format the first bytes of a file announce.
WorkbookFormat detectWorkbookFormat(const QByteArray& head);

// Reads a workbook file.
WorkbookReadResult readWorkbook(const QString& path);
// Reads a workbook held in memory (a legacy workbook goes through a temporary file).
WorkbookReadResult readWorkbookData(const QByteArray& data);

// Where the file-format readers above sit: a platform that can automate an installed spreadsheet
// application may put a reader of its own in their place.
class WorkbookReader
{
public:
    virtual ~WorkbookReader() = default;
    virtual WorkbookReadResult read(const QString& path) = 0;
};

// The reader of this platform (the file-format readers).
std::unique_ptr<WorkbookReader> createWorkbookReader();
