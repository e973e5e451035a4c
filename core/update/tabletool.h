#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/update/parametertable.h"

// The threshold table tool: a parameter table kept as a sheet becomes the table file that the
// parameter-table update loads.
//
// Every row of the sheet's used range but the last one holds six table values, in columns D, F, H, J, L
// and N. Each is read as a decimal integer (a text that is not a number reads as 0), negative values
// as their 16-bit two's complement, and written as four lower-case hex digits and a blank. Column N of
// the last converted row is taken verbatim: it must already be four hex digits. The hex text, the CRC
// text of its bytes and the Base64 of the whole are the file; its name carries the battery type, the
// size code and the version, the first two values of the last converted row.
namespace TableTool {

constexpr int ValueColumns[] = {3, 5, 7, 9, 11, 13}; // D, F, H, J, L, N
constexpr int RowValues = 6;
constexpr int TableRows = ParameterTable::TableBytes / (2 * RowValues); // 89 rows of values
constexpr int SheetRows = TableRows + 1;                                // and the last, never converted
constexpr int MinValue = -32768;
constexpr int MaxValue = 65535;
constexpr int MaxVersion = 255; // the version travels as one byte each in the start frame

// A cell read as a table value.
struct CellValue
{
    enum Reading
    {
        Value,      // `word` holds it; a text that is not a number reads as 0
        NotWhole,   // a number with a fraction
        OutOfRange, // a whole number outside -32768 .. 65535
    };
    Reading reading = Value;
    bool number = false; // the text is a number at all
    quint16 word = 0;
};
CellValue readCell(const QString& text);

// Four lower-case hex digits and a blank: "00ff ".
QString valueText(quint16 word);

// The table as hex text, before its CRC: six value texts for every row but the last, the very last
// value replaced by the verbatim column-N text of the last converted row and a blank. A used range of
// one row converts nothing and gives a single blank. `error` names the row and column of the first cell
// that cannot be written, and `text` is then empty.
struct WorkingText
{
    QString text;
    QString error;
};
WorkingText workingText(const QList<QStringList>& rows);

// The table file of a sheet for `batteryType`. Refused (with `error` saying why, nothing else set)
// unless the sheet gives exactly the 1068 bytes of a table, every value fits and the version is two
// whole numbers 0 .. 255.
struct TableFile
{
    QString fileName;   // "KRB-TAB-1-2.5.bin"
    QByteArray content; // Base64 of the hex text and its CRC text
    QByteArray table;   // the table bytes the file carries, without CRC
    int main = 0;       // version
    int sub = 0;
    QString error;

    bool ok() const { return error.isEmpty(); }
};
TableFile makeTableFile(const QList<QStringList>& rows, const QString& batteryType);

// Writes `content` as `fileName` into `folder`, creating the folder when it is missing. The file is
// replaced whole or not at all. Returns why it could not be written, empty on success.
QString writeTableFile(const QString& folder, const QString& fileName, const QByteArray& content);

} // namespace TableTool
