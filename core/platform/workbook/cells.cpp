// The workbook readers' shared part: cell texts as a spreadsheet shows them (numbers, dates and times),
// the used range, and the texts of their errors.

#include "core/platform/workbook/workbookparts.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace WorkbookParts {

QString message(const char* text, const QString& arg)
{
    return QString::fromLatin1(text).arg(arg);
}

QString message(const char* text, const QString& arg1, const QString& arg2)
{
    return QString::fromLatin1(text).arg(arg1, arg2);
}

namespace {

// "yyyy-MM-dd HH:mm:ss", written directly: QDateTime's formatting asks for the local time zone on
// every call.
QString dateTimeText(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 0 || year > 9999) {
        char text[48];
        const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                                       hour, minute, second);
        return QString::fromLatin1(text, size);
    }
    // Written digit by digit: snprintf took a third of the time of reading a workbook of dates.
    QString text(19, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&out](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[i] = QLatin1Char(char('0' + value % 10));
        out += digits;
    };
    const auto sign = [&out](char c) { *out++ = QLatin1Char(c); };
    put(year, 4);
    sign('-');
    put(month, 2);
    sign('-');
    put(day, 2);
    sign(' ');
    put(hour, 2);
    sign(':');
    put(minute, 2);
    sign(':');
    put(second, 2);
    return text;
}

QString dateTimeText(const QDate& date, const QTime& time)
{
    return dateTimeText(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

} // namespace

// A number as a spreadsheet hands it over: whole numbers without a fraction, others in their shortest
// exact decimal form.
QString numberText(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A date serial number (days since the calendar's day zero, the fraction being the time of day),
// rounded to the second; empty when it is not a date the calendar can show.
QString serialDateText(double serial, bool date1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0)
        return {};
    const qint64 seconds = std::llround(serial * 86400.0);
    const qint64 days = seconds / 86400;
    const int secondOfDay = static_cast<int>(seconds % 86400);
    const QTime time(secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 0) {
        // A time of day alone: day zero as spreadsheet automation reports it.
        date = QDate(1899, 12, 30);
    } else if (days < 60) {
        date = QDate(1899, 12, 31).addDays(days);
    } else if (days == 60) {
        // The 29 February 1900 of the 1900 calendar, a day that never was.
        return dateTimeText(1900, 2, 29, time.hour(), time.minute(), time.second());
    } else {
        date = QDate(1899, 12, 30).addDays(days);
    }
    return dateTimeText(date, time);
}

// An ISO 8601 date, time or date and time (cells of type "d"), as the wall-clock time written there:
// a zone suffix is ignored.
QString isoDateText(const QString& text)
{
    const int t = text.indexOf(QLatin1Char('T'));
    const QString datePart = t < 0 ? text : text.left(t);
    QString timePart = t < 0 ? QString() : text.mid(t + 1);
    for (int i = 0; i < timePart.size(); ++i) {
        const QChar c = timePart.at(i);
        if (c == QLatin1Char('Z') || c == QLatin1Char('+') || c == QLatin1Char('-')) {
            timePart.truncate(i);
            break;
        }
    }
    QDate date;
    QTime time(0, 0);
    if (datePart.contains(QLatin1Char(':'))) {
        date = QDate(1899, 12, 30);
        time = QTime::fromString(datePart, Qt::ISODateWithMs);
    } else {
        date = QDate::fromString(datePart, Qt::ISODate);
        if (!timePart.isEmpty())
            time = QTime::fromString(timePart, Qt::ISODateWithMs);
    }
    if (!date.isValid() || !time.isValid())
        return text;
    return dateTimeText(date, time);
}

// Built-in number formats that show dates or times (the CJK ones included).
bool isBuiltInDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A custom number format shows a date or time when its first section, without quoted text, escaped
// characters, fill and padding characters and bracketed colours or locales, holds a date or time
// code (y, m, d, h, s), or when it counts elapsed time ([h], [mm], [ss]).
bool isDateFormatCode(const QString& code)
{
    QString bare;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char(';'))
            break;
        if (c == QLatin1Char('"')) {
            const int end = code.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                break;
            i = end;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            const int end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                break;
            const QString inner = code.mid(i + 1, end - i - 1).toLower();
            if (!inner.isEmpty() && std::all_of(inner.cbegin(), inner.cend(), [](QChar ch) {
                    return ch == QLatin1Char('h') || ch == QLatin1Char('m') || ch == QLatin1Char('s');
                }))
                return true;
            i = end;
        } else {
            bare += c.toLower();
        }
    }
    if (bare.trimmed() == QLatin1String("general"))
        return false;
    for (const QChar c : qAsConst(bare)) {
        if (c == QLatin1Char('y') || c == QLatin1Char('m') || c == QLatin1Char('d') ||
            c == QLatin1Char('h') || c == QLatin1Char('s'))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The used range

bool RangeBuilder::set(int row, int column, const QString& text)
{
    if (text.isEmpty() || row < 0 || column < 0)
        return true;
    if (row >= WorkbookLimits::MaxRows)
        return refuse(Refusal::Rows);
    if (column >= WorkbookLimits::MaxColumns)
        return refuse(Refusal::Columns);
    if (text.size() > WorkbookLimits::MaxCellCharacters)
        return refuse(Refusal::CellText);
    if (m_cells.isEmpty()) {
        m_firstRow = m_lastRow = row;
        m_firstColumn = m_lastColumn = column;
    } else {
        const Cell& last = m_cells.constLast();
        if (row < last.row || (row == last.row && column <= last.column))
            m_sorted = false;
        m_firstRow = std::min(m_firstRow, row);
        m_lastRow = std::max(m_lastRow, row);
        m_firstColumn = std::min(m_firstColumn, column);
        m_lastColumn = std::max(m_lastColumn, column);
    }
    m_height = m_lastRow - m_firstRow + 1;
    m_width = m_lastColumn - m_firstColumn + 1;
    if (qint64(m_width) * m_height > MaxCells || m_cells.size() >= MaxCells)
        return refuse(Refusal::Range);
    m_cells.append({row, column, text});
    return true;
}

QString RangeBuilder::error(const QString& name) const
{
    switch (m_refusal) {
    case Refusal::CellText:
        return QString::fromLatin1(Texts::CellTooLong).arg(name).arg(WorkbookLimits::MaxCellCharacters);
    case Refusal::Rows:
        return QString::fromLatin1(Texts::TooManyRows).arg(name).arg(WorkbookLimits::MaxRows);
    case Refusal::Columns:
        return QString::fromLatin1(Texts::TooManyColumns).arg(name).arg(WorkbookLimits::MaxColumns);
    case Refusal::Range:
        return QString::fromLatin1(Texts::TooLarge).arg(name).arg(m_height).arg(m_width);
    case Refusal::None:
        break;
    }
    return {};
}

void RangeBuilder::take(QList<QStringList>& rows)
{
    rows.clear();
    if (m_cells.isEmpty() || refused())
        return;
    if (!m_sorted) {
        // Out of order or repeated positions: the cell written last wins.
        std::stable_sort(m_cells.begin(), m_cells.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
    }
    QStringList empty;
    empty.reserve(m_width);
    for (int i = 0; i < m_width; ++i)
        empty.append(QString());
    rows.reserve(m_height);
    for (int row = m_firstRow; row <= m_lastRow; ++row)
        rows.append(empty);
    for (Cell& cell : m_cells)
        rows[cell.row - m_firstRow][cell.column - m_firstColumn] = std::move(cell.text);
    m_cells.clear();
}

bool RangeBuilder::refuse(Refusal refusal)
{
    m_refusal = refusal;
    m_cells.clear();
    m_cells.squeeze();
    return false;
}

// The rows of the used range, or why a cell was refused.
void takeRange(RangeBuilder& range, WorkbookReadResult& result, const QString& name)
{
    if (range.refused())
        result.error = range.error(name);
    else
        range.take(result.rows);
}

WorkbookReadResult canceledResult(WorkbookFormat format, const QString& name)
{
    WorkbookReadResult result;
    result.format = format;
    result.canceled = true;
    result.error = message(Texts::Canceled, name);
    return result;
}

bool isCanceled(const WorkbookReadControl* control)
{
    return control && control->isCanceled();
}

} // namespace WorkbookParts
