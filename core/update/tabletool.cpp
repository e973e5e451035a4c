/*
 * Turns the cell texts of a sheet into the content of a parameter-table file and, in a separate
 * step, writes it to disk. makeTableFile() checks battery type and row count, lets workingText()
 * convert the cells one by one through readCell() and valueText(), then takes the version from the
 * same rows and packs text and CRC. Failures travel as message texts in the results, and the first
 * one ends the work. The functions share no state, so a caller looks at TableFile::ok() before
 * handing the content to writeTableFile().
 */
#include "tabletool.h"

#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

#include "core/protocol/frame.h"
#include "core/update/firmwareimage.h"
#include "core/update/updatetexts.h"

namespace TableTool {

namespace {

constexpr int HexDigits = 4;
constexpr int LastColumn = ValueColumns[RowValues - 1]; // N: verbatim in the last converted row

// A used range is a rectangle, but a row may still come shorter from a reader: missing cells are empty.
QString cellText(const QStringList& row, int column)
{
    // A missing cell becomes 0 through readCell(), but isFourHexDigits() refuses it in the
    // verbatim place.
    return column < row.size() ? row.at(column) : QString();
}

QString columnName(int column)
{
    // Column 3 gives 'D' and 13 gives 'N'; the sum yields a letter only for columns 0 to 25.
    return QString(QChar(QLatin1Char('A').unicode() + column));
}

bool isFourHexDigits(const QString& text)
{
    if (text.size() != HexDigits)
        return false;
    // Only ASCII digits and letters pass. Both cases do, and the cell keeps its case: "00FF" is
    // stored as typed, where valueText() would write "00ff".
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

QString refusal(const QString& text, int row, int column, const QString& cell)
{
    // One arg() call fills all three places at once, so a cell text that itself contains "%1" is
    // not substituted again.
    return text.arg(QString::number(row + 1), columnName(column), cell);
}

} // namespace

CellValue readCell(const QString& text)
{
    CellValue cell;
    bool ok = false;
    // Plain integers are read exactly here; the floating-point path is for texts such as "12.0" or
    // "1e3", and for integers too long for 64 bits.
    qlonglong value = text.toLongLong(&ok);
    if (!ok) {
        const double number = text.toDouble(&ok);
        if (!ok || std::isnan(number))
            return cell; // not a number: reads as 0
        cell.number = true;
        // The range is tested before the cast below, which is undefined for a double that does not
        // fit. It also comes before the fraction test: 65535.5 is OutOfRange, 40000.5 is NotWhole.
        if (std::isinf(number) || number < MinValue || number > MaxValue) {
            cell.reading = CellValue::OutOfRange;
            return cell;
        }
        if (number != std::trunc(number)) {
            cell.reading = CellValue::NotWhole;
            return cell;
        }
        value = static_cast<qlonglong>(number);
    }
    cell.number = true;
    if (value < MinValue || value > MaxValue) {
        cell.reading = CellValue::OutOfRange;
        return cell;
    }
    // -1 becomes 65535 (ffff) and -32768 becomes 32768 (8000), so -1 and 65535 give the same word.
    cell.word = static_cast<quint16>(value < 0 ? value + 0x10000 : value);
    return cell;
}

QString valueText(quint16 word)
{
    return QStringLiteral("%1 ").arg(word, HexDigits, 16, QLatin1Char('0'));
}

WorkingText workingText(const QList<QStringList>& rows)
{
    WorkingText result;
    const int converted = rows.size() - 1; // the last row is never converted
    if (converted == 0) {
        // No row: only the verbatim column-N text (of no row) and its blank remain.
        result.text = QStringLiteral(" ");
        return result;
    }
    QString text;
    // An empty list makes `converted` -1, hence the max(). A full sheet needs 89 * 6 * 5 = 2670
    // characters.
    text.reserve(std::max(converted, 0) * RowValues * (HexDigits + 1));
    for (int r = 0; r < converted; ++r) {
        const QStringList& row = rows.at(r);
        for (const int column : ValueColumns) {
            const QString cell = cellText(row, column);
            // Only this one cell is hex already: "0100" stays 0100 here, while in any other cell
            // it is decimal 100 and becomes 0064.
            if (r == converted - 1 && column == LastColumn) {
                if (!isFourHexDigits(cell)) {
                    result.error = UpdateTexts::TableToolLastWord.arg(QString::number(r + 1), cell);
                    return result;
                }
                text += cell + QLatin1Char(' ');
                continue;
            }
            const CellValue value = readCell(cell);
            if (value.reading == CellValue::OutOfRange) {
                result.error = refusal(UpdateTexts::TableToolOutOfRange, r, column, cell);
                return result;
            }
            if (value.reading == CellValue::NotWhole) {
                result.error = refusal(UpdateTexts::TableToolNotWhole, r, column, cell);
                return result;
            }
            text += valueText(value.word);
        }
    }
    result.text = text;
    return result;
}

TableFile makeTableFile(const QList<QStringList>& rows, const QString& batteryType)
{
    TableFile file;
    if (ParameterTable::sizeCode(batteryType) < 0) {
        file.error = UpdateTexts::TableToolUnknownType.arg(batteryType);
        return file;
    }
    // This must precede the conversion and the version: it guarantees that rows.at(lastRow)
    // exists.
    if (rows.size() != SheetRows) {
        file.error = UpdateTexts::TableToolRowCount.arg(
            QString::number(rows.size()), QString::number(SheetRows), QString::number(TableRows));
        return file;
    }
    const WorkingText hex = workingText(rows);
    if (!hex.error.isEmpty()) {
        file.error = hex.error;
        return file;
    }

    // The version is the first two values of the last converted row (table values 528 and 529); the
    // start frame carries each as one byte, and the file name must say the same.
    const int lastRow = TableRows - 1;
    int version[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const QString cell = cellText(rows.at(lastRow), ValueColumns[i]);
        const CellValue value = readCell(cell);
        // A text that is no number has word 0 and would pass as version 0, so `number` is tested
        // too. A negative value fails the limit, since -1 reads as 65535.
        if (!value.number || value.word > MaxVersion) {
            file.error = refusal(UpdateTexts::TableToolVersion, lastRow, ValueColumns[i], cell);
            return file;
        }
        version[i] = value.word;
    }

    file.table = toFrame(hex.text);
    file.main = version[0];
    file.sub = version[1];
    file.fileName = ParameterTable::tableFileName(batteryType, file.main, file.sub);
    // The CRC is taken over the table bytes, not over their hex text, and is appended as text
    // after the last blank.
    file.content = (hex.text + Firmware::nameCrcText(file.table)).toLatin1().toBase64();
    return file;
}

QString writeTableFile(const QString& folder, const QString& fileName, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(fileName);
    QDir().mkpath(folder);
    QSaveFile file(path);
    // The order matters: after a short write commit() is not reached, and QSaveFile drops its
    // temporary file, leaving an existing table untouched. A folder that could not be created
    // shows up here as a failed open().
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return UpdateTexts::TableToolWriteFailed.arg(QDir::toNativeSeparators(path), file.errorString());
    return QString();
}

} // namespace TableTool
