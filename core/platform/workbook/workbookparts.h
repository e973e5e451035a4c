#pragma once

// What the workbook readers share, inside core/platform/workbook/: the texts of their errors, cell texts
// as a spreadsheet shows them, the used range, and each format's entry points for the front
// (workbook.cpp), which picks one by the file's first bytes.

#include <QDate>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include "core/platform/workbook/workbook.h"

namespace WorkbookParts {

// What the user reads when a file cannot be read.
namespace Texts {
const char* const CannotOpen = "The file %1 cannot be opened: %2";
const char* const Damaged = "The workbook %1 is damaged or incomplete: %2";
const char* const NoWorksheet = "The workbook %1 has no worksheet.";
const char* const NotAWorkbook = "The file %1 is neither a workbook nor a text table.";
const char* const Protected = "The workbook %1 is protected by a password.";
// %2 the reason (the reader program is missing or cannot be started).
const char* const NoReader = "The workbook %1 cannot be read: %2";
const char* const TooLarge = "The used range of the workbook %1 is too large: %2 rows, %3 columns.";
// %2 the limit.
const char* const CellTooLong = "The workbook %1 holds a cell of more than %2 characters.";
const char* const TooManyRows = "The workbook %1 has more than %2 rows.";
const char* const TooManyColumns = "The workbook %1 has more than %2 columns.";
// %2 the part of the archive, %3 the limit in bytes.
const char* const PartTooLarge = "The workbook %1 is too large: %2 unpacks to more than %3 bytes.";
const char* const TextTooLarge = "The file %1 is too large for a text table: more than %2 bytes.";
const char* const Canceled = "Reading %1 was cancelled.";
const char* const InMemory = "(data in memory)";
} // namespace Texts

QString message(const char* text, const QString& arg);
QString message(const char* text, const QString& arg1, const QString& arg2);

// ---- cell texts (cells.cpp)

// A number as a spreadsheet hands it over: whole numbers without a fraction, others in their shortest
// exact decimal form.
QString numberText(double value);
// A date serial number (days since the calendar's day zero, the fraction being the time of day) as
// "yyyy-MM-dd HH:mm:ss", rounded to the second; empty when it is not a date the calendar can show.
QString serialDateText(double serial, bool date1904);
// An ISO 8601 date, time or date and time (xlsx cells of type "d"), as the wall-clock time written
// there.
QString isoDateText(const QString& text);
// Built-in number formats that show dates or times (the CJK ones included).
bool isBuiltInDateFormat(int id);
// A custom number format that shows a date or time.
bool isDateFormatCode(const QString& code);

// ---- the used range (cells.cpp)

// ---------------------------------------------------------------------------------------------
// The used range

class RangeBuilder
{
public:
    // Adds a cell; false when it breaks a limit (the error() says which), and the read stops there.
    // Every limit is checked before the cell is kept: a stray cell far off the table costs nothing.
    bool set(int row, int column, const QString& text);

    bool refused() const { return m_refusal != Refusal::None; }

    // Why a cell was refused, for the user.
    QString error(const QString& name) const;

    // A cell of more than a cell's characters, found by the reader before it was whole.
    void refuseCellText() { refuse(Refusal::CellText); }

    // The used range.
    void take(QList<QStringList>& rows);

private:
    enum class Refusal
    {
        None,
        CellText,
        Rows,
        Columns,
        Range,
    };
    struct Cell
    {
        int row;
        int column;
        QString text;
    };
    // Cells of the used range, empty ones included, and cells kept: twice a full sheet of history
    // records (1 048 576 rows of four columns), far more than any history file.
    static constexpr int MaxCells = 8 * 1024 * 1024;

    bool refuse(Refusal refusal);

    QVector<Cell> m_cells;
    bool m_sorted = true;
    Refusal m_refusal = Refusal::None;
    int m_firstRow = 0;
    int m_lastRow = 0;
    int m_firstColumn = 0;
    int m_lastColumn = 0;
    int m_height = 0;
    int m_width = 0;
};

// The rows of the used range, or why a cell was refused.
void takeRange(RangeBuilder& range, WorkbookReadResult& result, const QString& name);
WorkbookReadResult canceledResult(WorkbookFormat format, const QString& name);
bool isCanceled(const WorkbookReadControl* control);

// ---- the formats: `name` is the file as the messages show it

// Office Open XML workbooks (xlsx.cpp).
WorkbookReadResult readXlsxFile(const QString& path, const QString& name, WorkbookReadControl* control);
WorkbookReadResult readXlsxData(const QByteArray& data, const QString& name);
// Legacy binary workbooks (xls.cpp), read by the reader process.
// How that process ended.
enum class XlsReaderEnd
{
    NotStarted, // the file was refused before, or the reader could not be started
    Finished,   // it read the file, or said why it could not
    Stopped,    // by the read: cancelled, or a cell was refused
    OverLimit,  // it took more time or memory than it may
    Crashed,    // it died on the file, or its answer broke off or made no sense
};
WorkbookReadResult readXlsFile(const QString& path, const QString& name, WorkbookReadControl* control);
WorkbookReadResult readXlsData(const QByteArray& data, const QString& name, XlsReaderEnd* end = nullptr);
// With a reader program of the caller's choice.
WorkbookReadResult readXlsWith(const QString& program, const QByteArray& bytes, const QString& name,
                               WorkbookReadControl* control, XlsReaderEnd* end);
// Delimited text (text.cpp).
WorkbookReadResult readTextDevice(QIODevice& device, const QString& name, WorkbookReadControl* control);
WorkbookReadResult readTextData(QByteArray data, const QString& name);

} // namespace WorkbookParts
