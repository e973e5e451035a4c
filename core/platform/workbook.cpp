#include "workbook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QSet>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QTime>
#include <QVector>
#include <QXmlStreamReader>

#include "core/platform/eightbitpath.h"

#include <freexl.h>
#include <zip.h>

#include <QBuffer>
#include <QTextDecoder>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// What the user reads when a file cannot be read.
namespace Texts {
const char* const CannotOpen = "The file %1 cannot be opened: %2";
const char* const Damaged = "The workbook %1 is damaged or incomplete: %2";
const char* const NoWorksheet = "The workbook %1 has no worksheet.";
const char* const NotAWorkbook = "The file %1 is neither a workbook nor a text table.";
const char* const Protected = "The workbook %1 is protected by a password.";
const char* const TemporaryFile = "The workbook cannot be stored for reading: %1";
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

QString message(const char* text, const QString& arg)
{
    return QString::fromLatin1(text).arg(arg);
}

QString message(const char* text, const QString& arg1, const QString& arg2)
{
    return QString::fromLatin1(text).arg(arg1, arg2);
}

const QByteArray ZipMagic("PK\x03\x04", 4);
const QByteArray OleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// ---------------------------------------------------------------------------------------------
// Cell texts

// "yyyy-MM-dd HH:mm:ss", written directly: QDateTime's formatting asks for the local time zone on
// every call.
QString dateTimeText(int year, int month, int day, int hour, int minute, int second)
{
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                                   minute, second);
    return QString::fromLatin1(text, size);
}

QString dateTimeText(const QDate& date, const QTime& time)
{
    return dateTimeText(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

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

class RangeBuilder
{
public:
    // Adds a cell; false when it breaks a limit (the error() says which), and the read stops there.
    // Every limit is checked before the cell is kept: a stray cell far off the table costs nothing.
    bool set(int row, int column, const QString& text)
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

    bool refused() const { return m_refusal != Refusal::None; }

    // Why a cell was refused, for the user.
    QString error(const QString& name) const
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

    // A cell of more than a cell's characters, found by the reader before it was whole.
    void refuseCellText() { refuse(Refusal::CellText); }

    // The used range.
    void take(QList<QStringList>& rows)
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

    bool refuse(Refusal refusal)
    {
        m_refusal = refusal;
        m_cells.clear();
        m_cells.squeeze();
        return false;
    }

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

// ---------------------------------------------------------------------------------------------
// Office Open XML workbooks

// Follows the markup of an XML stream to bound what QXmlStreamReader holds at once: it keeps a whole
// text, CDATA section, comment, processing instruction or tag in memory before it reports it, however
// long (a cell of a billion characters unpacks from a megabyte). The run counted starts at a '<' and
// ends at the next '<' outside comments, CDATA sections and processing instructions.
class XmlTokenGuard
{
public:
    // Room for a cell's characters written as character references.
    static constexpr qint64 MaxTokenBytes = 1024 * 1024;

    // False once a run has grown beyond MaxTokenBytes.
    bool feed(const char* data, qint64 size)
    {
        qint64 i = 0;
        while (i < size) {
            if (m_state == State::Content || m_state == State::Tag) {
                // The bulk of every part: scan to the next byte that changes the state.
                const char wanted = m_state == State::Content ? '<' : '>';
                const void* found = std::memchr(data + i, wanted, size_t(size - i));
                const qint64 at = found ? static_cast<const char*>(found) - data : size;
                m_run += at - i;
                i = at;
                if (m_run > MaxTokenBytes)
                    return false;
                if (!found)
                    break;
                if (m_state == State::Content) {
                    m_run = 0;
                    m_state = State::Open;
                } else {
                    m_state = State::Content;
                }
                ++m_run;
                ++i;
                continue;
            }
            const char c = data[i++];
            ++m_run;
            switch (m_state) {
            case State::Open:
                m_state = c == '!' ? State::Bang : c == '?' ? State::Instruction : c == '>' ? State::Content : State::Tag;
                m_opening.clear();
                m_tail[0] = m_tail[1] = 0;
                break;
            case State::Bang: {
                m_opening += c;
                const QByteArray comment("--");
                const QByteArray cdata("[CDATA[");
                if (m_opening == comment)
                    m_state = State::Comment;
                else if (m_opening == cdata)
                    m_state = State::CData;
                else if (!comment.startsWith(m_opening) && !cdata.startsWith(m_opening))
                    m_state = c == '>' ? State::Content : State::Tag; // a declaration
                break;
            }
            case State::Comment:
            case State::CData:
            case State::Instruction: {
                const bool closed = c == '>' && ((m_state == State::Comment && m_tail[0] == '-' && m_tail[1] == '-') ||
                                                 (m_state == State::CData && m_tail[0] == ']' && m_tail[1] == ']') ||
                                                 (m_state == State::Instruction && m_tail[1] == '?'));
                m_tail[0] = m_tail[1];
                m_tail[1] = c;
                if (closed)
                    m_state = State::Content;
                break;
            }
            default:
                break;
            }
            if (m_run > MaxTokenBytes)
                return false;
        }
        return true;
    }

private:
    enum class State
    {
        Content,     // text between tags
        Open,        // just after '<'
        Bang,        // after "<!": a comment, a CDATA section or a declaration
        Tag,         // a tag or declaration, up to '>'
        Comment,     // up to "-->"
        CData,       // up to "]]>"
        Instruction, // up to "?>"
    };
    State m_state = State::Content;
    qint64 m_run = 0;
    QByteArray m_opening;
    char m_tail[2] = {0, 0};
};

// One entry of the archive as a sequential device, decompressed as it is read. It stops with an
// error when the read is cancelled, when the entry unpacks to more than MaxPartBytes (whatever size
// the archive states), and when a single piece of its markup grows too long (XmlTokenGuard).
class ZipEntryDevice : public QIODevice
{
public:
    enum class Stop
    {
        None,
        ZipError,
        Canceled,
        TooLarge,
        TokenTooLong,
    };

    // Unbuffered: a buffered sequential device stops QXmlStreamReader after the first 16 KiB.
    ZipEntryDevice(zip_file_t* file, WorkbookReadControl* control) : m_file(file), m_control(control)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~ZipEntryDevice() override
    {
        close();
        zip_fclose(m_file);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_end; }

    Stop stop() const { return m_stop; }
    QString zipError() const { return m_zipError; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_end)
            return 0;
        if (isCanceled(m_control))
            return stopWith(Stop::Canceled);
        const zip_int64_t count = zip_fread(m_file, data, static_cast<zip_uint64_t>(maxSize));
        if (count < 0) {
            m_zipError = QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(m_file)));
            return stopWith(Stop::ZipError);
        }
        if (count == 0)
            m_end = true;
        m_read += count;
        if (m_read > WorkbookLimits::MaxPartBytes)
            return stopWith(Stop::TooLarge);
        if (!m_guard.feed(data, count))
            return stopWith(Stop::TokenTooLong);
        if (m_control)
            m_control->addDone(count);
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 stopWith(Stop stop)
    {
        m_stop = stop;
        m_end = true;
        return -1;
    }

    zip_file_t* m_file;
    WorkbookReadControl* m_control;
    XmlTokenGuard m_guard;
    qint64 m_read = 0;
    bool m_end = false;
    Stop m_stop = Stop::None;
    QString m_zipError;
};

struct Relationship
{
    QString type;
    QString target; // full part name inside the archive, without a leading '/'
};

bool typeIs(const QString& type, const char* kind)
{
    return type.endsWith(QLatin1Char('/') + QLatin1String(kind));
}

// Part names are case-insensitive; relationship targets are relative to the folder of the part that
// names them, or absolute from the package root ("/xl/worksheets/sheet1.xml").
QString resolvePartName(const QString& folder, const QString& target)
{
    QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (part != QLatin1String(".")) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1Char('/'));
}

QString folderOf(const QString& partName)
{
    const int slash = partName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : partName.left(slash + 1);
}

QString relationshipsPartOf(const QString& partName)
{
    const int slash = partName.lastIndexOf(QLatin1Char('/'));
    return folderOf(partName) + QStringLiteral("_rels/") + partName.mid(slash + 1) + QStringLiteral(".rels");
}

// Appends the text of the element the reader stands on, its children's included, as
// QXmlStreamReader::readElementText(IncludeChildElements) gives it; false as soon as `text` grows beyond
// a cell's characters. The reader ends on the element's end.
bool appendElementText(QXmlStreamReader& xml, QString& text)
{
    int depth = 1;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            text += xml.text();
            if (text.size() > WorkbookLimits::MaxCellCharacters)
                return false;
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return true; // the reader's error, if any, is reported by its caller
}

// The text of a rich-text element (<si> or <is>): its <t> texts, directly or within runs, without the
// phonetic guides; false when it has more than a cell's characters. The reader stands on the element's
// start and ends on its end.
bool richText(QXmlStreamReader& xml, QString& text)
{
    int depth = 1;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("t")) {
                if (!appendElementText(xml, text))
                    return false;
            } else if (xml.name() == QLatin1String("rPh") || xml.name() == QLatin1String("phoneticPr"))
                xml.skipCurrentElement();
            else
                ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (--depth == 0)
                break;
        }
    }
    return true;
}

// "AB12" → column 27 (0-based) and row 11 (0-based); -1 for a part that is missing.
void splitCellReference(const QStringRef& ref, int& column, int& row)
{
    int i = 0;
    int letters = 0;
    for (; i < ref.size(); ++i) {
        const ushort c = ref.at(i).toUpper().unicode();
        if (c < 'A' || c > 'Z' || letters > 0xFFFFFF)
            break;
        letters = letters * 26 + (c - 'A' + 1);
    }
    column = letters - 1;
    bool ok = false;
    const int number = ref.mid(i).toInt(&ok);
    row = ok ? number - 1 : -1;
}

class XlsxReader
{
public:
    XlsxReader(zip_t* archive, const QString& name, WorkbookReadControl* control)
        : m_archive(archive), m_name(name), m_control(control)
    {
    }

    WorkbookReadResult read()
    {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xlsx;

        QString workbookPart = QStringLiteral("xl/workbook.xml");
        QHash<QString, Relationship> packageRels;
        if (!readRelationships(QStringLiteral("_rels/.rels"), QString(), packageRels))
            return failed(result);
        for (const Relationship& rel : qAsConst(packageRels)) {
            if (typeIs(rel.type, "officeDocument"))
                workbookPart = rel.target;
        }

        QStringList sheetIds;
        if (!readWorkbookPart(workbookPart, sheetIds))
            return failed(result);
        QHash<QString, Relationship> workbookRels;
        if (!readRelationships(relationshipsPartOf(workbookPart), folderOf(workbookPart), workbookRels))
            return failed(result);

        QString sheetPart;
        for (const QString& id : qAsConst(sheetIds)) {
            const auto rel = workbookRels.constFind(id);
            if (rel != workbookRels.constEnd() && typeIs(rel->type, "worksheet")) {
                sheetPart = rel->target;
                break;
            }
        }
        if (sheetPart.isEmpty()) {
            result.error = message(Texts::NoWorksheet, m_name);
            return result;
        }
        if (m_control) {
            // Progress: the unpacked bytes of the parts that hold cells.
            qint64 total = partSize(sheetPart);
            for (const Relationship& rel : qAsConst(workbookRels)) {
                if (typeIs(rel.type, "sharedStrings") || typeIs(rel.type, "styles"))
                    total += partSize(rel.target);
            }
            m_control->setTotal(total);
            m_control->setDone(0);
        }
        for (const Relationship& rel : qAsConst(workbookRels)) {
            if (typeIs(rel.type, "sharedStrings") && !readSharedStrings(rel.target))
                return failed(result);
            if (typeIs(rel.type, "styles") && !readStyles(rel.target))
                return failed(result);
        }

        RangeBuilder range;
        if (!readSheet(sheetPart, range))
            return failed(result);
        takeRange(range, result, m_name);
        return result;
    }

private:
    WorkbookReadResult failed(WorkbookReadResult& result)
    {
        result.error = m_error;
        result.canceled = m_canceled;
        result.rows.clear();
        return result;
    }

    zip_int64_t locate(const QString& partName) const
    {
        const QByteArray name = partName.toUtf8();
        const zip_int64_t index = zip_name_locate(m_archive, name.constData(), 0);
        return index >= 0 ? index : zip_name_locate(m_archive, name.constData(), ZIP_FL_NOCASE);
    }

    // The unpacked size the archive states for a part; 0 when unknown.
    qint64 partSize(const QString& partName) const
    {
        const zip_int64_t index = locate(partName);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (index < 0 || zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE))
            return 0;
        return qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(WorkbookLimits::MaxPartBytes) + 1));
    }

    bool partTooLarge(const QString& partName)
    {
        m_error = QString::fromLatin1(Texts::PartTooLarge).arg(m_name, partName).arg(WorkbookLimits::MaxPartBytes);
        return false;
    }

    bool cellTooLong()
    {
        m_error = QString::fromLatin1(Texts::CellTooLong).arg(m_name).arg(WorkbookLimits::MaxCellCharacters);
        return false;
    }

    bool fail(const QString& what)
    {
        m_error = message(Texts::Damaged, m_name, what);
        return false;
    }

    // Opens a part; a missing part gives no device and no error.
    // A part that states an unpacked size beyond the limit is not opened: an error.
    std::unique_ptr<ZipEntryDevice> openPart(const QString& partName)
    {
        const zip_int64_t index = locate(partName);
        if (index < 0)
            return nullptr;
        if (partSize(partName) > WorkbookLimits::MaxPartBytes) {
            partTooLarge(partName);
            return nullptr;
        }
        zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
        if (!file) {
            fail(QStringLiteral("%1: %2").arg(partName, QString::fromLocal8Bit(zip_strerror(m_archive))));
            return nullptr;
        }
        return std::make_unique<ZipEntryDevice>(file, m_control);
    }

    bool finish(QXmlStreamReader& xml, const ZipEntryDevice& device, const QString& partName)
    {
        switch (device.stop()) {
        case ZipEntryDevice::Stop::None:
            break;
        case ZipEntryDevice::Stop::ZipError:
            return fail(QStringLiteral("%1: %2").arg(partName, device.zipError()));
        case ZipEntryDevice::Stop::Canceled:
            m_canceled = true;
            m_error = message(Texts::Canceled, m_name);
            return false;
        case ZipEntryDevice::Stop::TooLarge:
            return partTooLarge(partName);
        case ZipEntryDevice::Stop::TokenTooLong:
            return cellTooLong();
        }
        if (xml.hasError())
            return fail(
                QStringLiteral("%1, line %2: %3").arg(partName).arg(xml.lineNumber()).arg(xml.errorString()));
        return true;
    }

    bool readRelationships(const QString& partName, const QString& folder, QHash<QString, Relationship>& rels)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement ||
                xml.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            rels.insert(attributes.value(QLatin1String("Id")).toString(),
                        {attributes.value(QLatin1String("Type")).toString(),
                         resolvePartName(folder, attributes.value(QLatin1String("Target")).toString())});
        }
        return finish(xml, *device, partName);
    }

    bool readWorkbookPart(const QString& partName, QStringList& sheetIds)
    {
        auto device = openPart(partName);
        if (!device) {
            if (m_error.isEmpty())
                m_error = message(Texts::NotAWorkbook, m_name);
            return false;
        }
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringRef flag = attributes.value(QLatin1String("date1904"));
                m_date1904 = flag == QLatin1String("1") || flag == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet")) {
                // r:id, whatever prefix the relationships namespace was given.
                for (const QXmlStreamAttribute& attribute : attributes) {
                    if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
                        sheetIds.append(attribute.value().toString());
                }
            }
        }
        return finish(xml, *device, partName);
    }

    bool readSharedStrings(const QString& partName)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
                QString text;
                if (!richText(xml, text))
                    return finish(xml, *device, partName) && cellTooLong();
                m_sharedStrings.append(text);
            }
        }
        return finish(xml, *device, partName);
    }

    bool readStyles(const QString& partName)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QHash<int, bool> customDate;
        bool inCellFormats = false;
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("cellXfs"))
                inCellFormats = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                customDate.insert(attributes.value(QLatin1String("numFmtId")).toInt(),
                                  isDateFormatCode(attributes.value(QLatin1String("formatCode")).toString()));
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellFormats = true;
            } else if (inCellFormats && xml.name() == QLatin1String("xf")) {
                const int id = attributes.value(QLatin1String("numFmtId")).toInt();
                m_dateStyles.append(customDate.contains(id) ? customDate.value(id) : isBuiltInDateFormat(id));
            }
        }
        return finish(xml, *device, partName);
    }

    bool readSheet(const QString& partName, RangeBuilder& range)
    {
        auto device = openPart(partName);
        if (!device) {
            if (m_error.isEmpty())
                m_error = message(Texts::NoWorksheet, m_name);
            return false;
        }
        QXmlStreamReader xml(device.get());
        int row = -1;
        int column = -1;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("row")) {
                bool ok = false;
                const int number = xml.attributes().value(QLatin1String("r")).toInt(&ok);
                row = ok ? number - 1 : row + 1;
                column = -1;
            } else if (xml.name() == QLatin1String("c")) {
                if (!readCell(xml, row, column, range))
                    break;
            }
        }
        if (!finish(xml, *device, partName))
            return false;
        if (range.refused()) {
            m_error = range.error(m_name);
            return false;
        }
        return true;
    }

    // False when the cell is refused (the range says why).
    bool readCell(QXmlStreamReader& xml, int& row, int& column, RangeBuilder& range)
    {
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringRef ref = attributes.value(QLatin1String("r"));
        if (ref.isEmpty()) {
            ++column;
        } else {
            int refColumn = -1;
            int refRow = -1;
            splitCellReference(ref, refColumn, refRow);
            column = refColumn >= 0 ? refColumn : column + 1;
            if (refRow >= 0)
                row = refRow;
        }
        const QStringRef type = attributes.value(QLatin1String("t"));
        const int style = attributes.value(QLatin1String("s")).toInt();

        QString value;
        QString inlineText;
        bool hasInline = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("v")) {
                value.clear();
                if (!appendElementText(xml, value)) {
                    range.refuseCellText();
                    return false;
                }
            } else if (xml.name() == QLatin1String("is")) {
                inlineText.clear();
                if (!richText(xml, inlineText)) {
                    range.refuseCellText();
                    return false;
                }
                hasInline = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        return range.set(row, column, cellText(type, style, value, hasInline ? inlineText : value));
    }

    QString cellText(const QStringRef& type, int style, const QString& value, const QString& inlineText) const
    {
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            return ok ? m_sharedStrings.value(index) : QString();
        }
        if (type == QLatin1String("inlineStr"))
            return inlineText;
        if (type == QLatin1String("str") || type == QLatin1String("e"))
            return value;
        if (type == QLatin1String("b"))
            return value.isEmpty()                         ? QString()
                   : value.trimmed() == QLatin1String("0") ? QStringLiteral("FALSE")
                                                           : QStringLiteral("TRUE");
        if (type == QLatin1String("d"))
            return value.isEmpty() ? QString() : isoDateText(value.trimmed());
        if (value.isEmpty())
            return {};
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok)
            return value;
        if (m_dateStyles.value(style)) {
            const QString date = serialDateText(number, m_date1904);
            if (!date.isEmpty())
                return date;
        }
        return numberText(number);
    }

    zip_t* m_archive;
    QString m_name;
    WorkbookReadControl* m_control;
    QString m_error;
    bool m_canceled = false;
    bool m_date1904 = false;
    QStringList m_sharedStrings;
    QVector<bool> m_dateStyles;
};

WorkbookReadResult readXlsxArchive(zip_t* archive, const QString& name, WorkbookReadControl* control)
{
    XlsxReader reader(archive, name, control);
    WorkbookReadResult result = reader.read();
    zip_discard(archive);
    return result;
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// libzip opens files by UTF-8 names on Windows, by the local 8-bit (UTF-8) ones elsewhere.
QByteArray zipFileName(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

WorkbookReadResult readXlsxFile(const QString& path, const QString& name, WorkbookReadControl* control)
{
    int code = 0;
    zip_t* archive = zip_open(zipFileName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xlsx;
        result.error = message(Texts::Damaged, name, zipErrorText(code));
        return result;
    }
    return readXlsxArchive(archive, name, control);
}

WorkbookReadResult readXlsxData(const QByteArray& data, const QString& name)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Xlsx;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        result.error = message(Texts::Damaged, name, QString::fromLocal8Bit(zip_error_strerror(&error)));
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    return readXlsxArchive(archive, name, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Legacy binary workbooks

QString freexlErrorText(int code)
{
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("file not found");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("not enough memory");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("the file holds no workbook");
    case FREEXL_UNSUPPORTED_CHARSET:
        return QStringLiteral("unsupported character set");
    case FREEXL_CRAFTED_FILE:
        return QStringLiteral("the file is severely damaged");
    default:
        break;
    }
    if (code <= FREEXL_INVALID_CFBF_HEADER && code >= FREEXL_CFBF_ILLEGAL_FAT_ENTRY)
        return QStringLiteral("the file structure is broken (error %1)").arg(code);
    if (code <= FREEXL_BIFF_INVALID_BOF && code >= FREEXL_BIFF_UNSELECTED_SHEET)
        return QStringLiteral("the workbook records are broken (error %1)").arg(code);
    return QStringLiteral("error %1").arg(code);
}

// freexl 1.0.6 takes a legacy workbook on trust. Damaged files make it read far past its buffers, free
// what it never allocated, crash or allocate gigabytes: a directory outside the file, a directory entry
// whose name length exceeds its 64-byte field, a stream larger than the file or whose chain of sectors
// loops or ends early (it also reads a small stream as one run of mini sectors), a "Root Entry" whose
// stated size it allocates at once (1.3 GB from a 6 KB file), a DIFAT chain that loops, a FORMAT,
// BOUNDSHEET or LABEL string longer than its record, a record running past the end of the workbook
// stream, and a second DIMENSIONS record in a sheet. Every size and count it trusts is therefore
// bounded by the file's own size, and the file is checked first against what every well-formed
// workbook holds.
namespace Cfb {
constexpr int HeaderBytes = 512;
constexpr int EntryBytes = 128;
constexpr int MaxNameBytes = 64;
constexpr int MiniSectorBytes = 64;
constexpr quint32 MiniStreamCutoff = 4096;
constexpr quint32 LastSector = 0xFFFFFFFA; // above: free, end of chain and special sectors
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr int HeaderDifatEntries = 109;
constexpr int RootEntry = 5;
} // namespace Cfb

namespace Biff {
constexpr quint16 Bof = 0x0809;
constexpr quint16 BoundSheet = 0x0085;
constexpr quint16 Format = 0x041E;
constexpr quint16 Label = 0x0204;
constexpr quint16 Dimensions = 0x0200;
constexpr quint16 SharedStrings = 0x00FC;
constexpr quint16 Continue = 0x003C;
constexpr quint32 MaxRows = 65536;
constexpr quint32 MaxColumns = 256;
constexpr quint16 Biff8 = 0x0600;
} // namespace Biff

quint32 le8(const QByteArray& bytes, qint64 at)
{
    return at >= 0 && at < bytes.size() ? quint8(bytes.at(int(at))) : 0;
}

quint32 le16(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 2 > bytes.size())
        return 0;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint32(b[0]) | quint32(b[1]) << 8;
}

quint32 le32(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return Cfb::LastSector + 1;
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

// Whether every string that starts at `at` of a record (character count of `countBytes` bytes, then in
// BIFF8 an options byte whose bit 0 means two bytes a character) lies within the record.
bool biffStringFits(const QByteArray& record, int at, int countBytes, bool biff8)
{
    const qint64 count = countBytes == 1 ? le8(record, at) : le16(record, at);
    qint64 bytes = at + countBytes + count;
    if (biff8)
        bytes += 1 + ((le8(record, at + countBytes) & 1) ? count : 0);
    return bytes <= record.size();
}

// freexl reads the shared strings (an SST record and the CONTINUE records after it) by offsets taken
// from the strings themselves: a string's length, its option fields and the bytes of rich-text runs
// and extended data it skips. Nothing checks them against the record, so a skip that runs past the
// next record, or a string header beyond the record's end, makes it read far outside its buffer. This
// walk follows it string by string and refuses a table on which it would read beyond a record.
class SharedStringWalk
{
public:
    enum Result
    {
        Fits,    // freexl stays within the record
        Fails,   // freexl refuses the table itself, reading nothing more
        Outside, // freexl would read outside the record
    };

    Result feed(const QByteArray& record)
    {
        const qint64 size = record.size();
        qint64 at = 0;
        if (!m_started) {
            m_started = true;
            if (size < 8)
                return Outside; // the count lies beyond the record
            m_count = le32(record, 4);
            if (m_count > MaxStrings)
                return Fails;
            at = 8;
        } else if (m_chars > 0) {
            // The rest of a string cut at the previous record's end: an options byte, then characters.
            if (at + 1 > size)
                return Outside;
            const bool wide = le8(record, at) & 1;
            ++at;
            const qint64 chars = m_chars - m_charsDone;
            if (!wide && at + chars > size)
                return Fails; // checked byte by byte there
            if (wide && at + 2 * chars > size)
                return Outside;
            at += wide ? 2 * chars : chars;
            at += m_skip;
            m_skip = at >= size ? quint32(at - size) : 0; // freexl keeps it where the next string resets it
            m_nextSkip = 0;
            m_chars = 0;
            m_charsDone = 0;
            ++m_index;
        }
        for (quint32 i = m_index; i < m_count; ++i) {
            if (at >= size)
                return Fits;
            at += m_nextSkip;
            // Character count, options byte, then a run count (bit 3) and an extended size (bit 2).
            if (at + 3 > size)
                return Outside;
            const qint64 chars = le16(record, at);
            const quint32 options = le8(record, at + 2);
            at += 3;
            quint32 runs = 0;
            quint32 extended = 0;
            if (options & 0x08) {
                if (at + 2 > size)
                    return Outside;
                runs = le16(record, at);
                at += 2;
            }
            if (options & 0x04) {
                if (at + 4 > size)
                    return Outside;
                extended = le32(record, at);
                at += 4;
            }
            const bool wide = options & 1;
            m_skip = extended + runs * 4; // unsigned arithmetic, as there
            m_chars = chars;
            m_charsDone = 0;
            const qint64 bytes = wide ? 2 * chars : chars;
            if (bytes > size - at) {
                m_charsDone = wide ? (size - at) / 2 : size - at;
                return Fits; // the characters go on in the next record
            }
            if (chars == 0)
                return Fails;
            at += bytes + m_skip;
            m_nextSkip = at >= size ? quint32(at - size) : 0;
            m_chars = 0;
            m_skip = 0;
            m_index = i + 1;
        }
        return Fits;
    }

private:
    static constexpr quint32 MaxStrings = 1024 * 1024; // freexl's own limit
    bool m_started = false;
    quint32 m_count = 0;
    quint32 m_index = 0;     // strings read whole
    qint64 m_chars = 0;      // characters of a string cut at a record's end
    qint64 m_charsDone = 0;  // of them, read before the cut
    quint32 m_skip = 0;      // rich-text and extended bytes after the current string
    quint32 m_nextSkip = 0;  // of them, what runs into the next record
};

bool biffRecordsFit(const QByteArray& stream)
{
    bool biff8 = true;
    bool dimensions = false; // seen in the current sheet
    quint16 previous = 0;    // type of the last record that was not a CONTINUE
    SharedStringWalk sharedStrings;
    bool sharedStringsDone = false; // freexl refused the table and reads no further
    for (qint64 at = 0; at + 4 <= stream.size();) {
        const quint16 type = quint16(le16(stream, at));
        const int length = int(le16(stream, at + 2));
        if (at + 4 + length > stream.size())
            return false; // a record that runs past the end of the stream
        const QByteArray record = stream.mid(int(at) + 4, length);
        at += 4 + length;
        if (type == Biff::SharedStrings || (type == Biff::Continue && previous == Biff::SharedStrings)) {
            if (!sharedStringsDone) {
                const SharedStringWalk::Result walked = sharedStrings.feed(record);
                if (walked == SharedStringWalk::Outside)
                    return false;
                sharedStringsDone = walked == SharedStringWalk::Fails;
            }
        }
        if (type != Biff::Continue)
            previous = type;
        switch (type) {
        case Biff::Bof:
            biff8 = le16(record, 0) == Biff::Biff8;
            dimensions = false;
            break;
        case Biff::Dimensions: {
            // Once a sheet, within the limits of the format: freexl sizes its cell table by it.
            const quint32 lastRow = biff8 ? le32(record, 4) : le16(record, 2);
            const quint32 lastColumn = le16(record, biff8 ? 10 : 6);
            if (dimensions || lastRow > Biff::MaxRows || lastColumn > Biff::MaxColumns)
                return false;
            dimensions = true;
            break;
        }
        case Biff::Format:
            if (!biffStringFits(record, 2, biff8 ? 2 : 1, biff8))
                return false;
            break;
        case Biff::BoundSheet:
            if (!biffStringFits(record, 6, 1, biff8))
                return false;
            break;
        case Biff::Label:
            if (!biffStringFits(record, 6, 2, biff8))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool compoundFileFits(const QByteArray& file)
{
    using namespace Cfb;
    if (file.size() < HeaderBytes)
        return true; // too short for freexl to get anywhere
    const quint32 shift = le16(file, 0x1E);
    if (shift != 9 && shift != 12) // 512 or 4096 bytes a sector in every compound file
        return false;
    const qint64 sectorBytes = qint64(1) << shift;
    const qint64 sectorCount = file.size() / sectorBytes; // counting the header: an upper bound
    // The directory must start inside the file.
    if (le32(file, 0x30) >= sectorCount)
        return false;
    const auto sectorAt = [&](quint32 sector) { return (qint64(sector) + 1) * sectorBytes; };
    const auto inFile = [&](quint32 sector) { return sectorAt(sector) + sectorBytes <= file.size(); };

    // The FAT, read as freexl reads it: every header slot that is not free, whatever count the header
    // states, then the DIFAT chain for as many sectors as the header states or up to its end mark.
    // Every FAT sector is a sector of the file, listed once: freexl makes a list entry for each of
    // its 128 or 1024 slots, so a DIFAT chain that loops would have it allocate without end.
    QVector<quint32> fatSectors;
    for (int i = 0; i < HeaderDifatEntries; ++i) {
        const quint32 sector = le32(file, 0x4C + 4 * i);
        if (sector != FreeSector)
            fatSectors.append(sector);
    }
    const quint32 difatCount = le32(file, 0x48);
    if (difatCount > sectorCount)
        return false;
    const int perSector = int(sectorBytes / 4);
    QSet<quint32> difatPassed;
    for (quint32 difat = le32(file, 0x44), blocks = 0; blocks < difatCount; ++blocks) {
        if (difatPassed.contains(difat) || !inFile(difat))
            return false;
        difatPassed.insert(difat);
        bool endOfChain = false;
        quint32 next = FreeSector;
        for (int i = 0; i < perSector && !endOfChain; ++i) {
            const quint32 entry = le32(file, sectorAt(difat) + 4 * i);
            if (entry == EndOfChain)
                endOfChain = true;
            else if (i == perSector - 1)
                next = entry;
            else if (entry != FreeSector)
                fatSectors.append(entry);
        }
        if (endOfChain)
            break;
        difat = next;
    }
    if (fatSectors.size() > sectorCount ||
        !std::all_of(fatSectors.cbegin(), fatSectors.cend(), inFile) ||
        QSet<quint32>(fatSectors.cbegin(), fatSectors.cend()).size() != fatSectors.size())
        return false;
    QVector<quint32> fat;
    for (const quint32 sector : fatSectors) {
        for (int i = 0; i < perSector; ++i)
            fat.append(le32(file, sectorAt(sector) + 4 * i));
    }
    // The bytes of a chain of sectors, at most `size` of them. A chain that comes back to a sector it
    // passed is damaged (freexl would go round it).
    bool looped = false;
    const auto chain = [&](quint32 sector, qint64 size) {
        QByteArray bytes;
        QSet<quint32> passed;
        while (sector < LastSector && bytes.size() < size) {
            if (passed.contains(sector) || passed.size() >= sectorCount) {
                looped = true;
                break;
            }
            passed.insert(sector);
            if (sectorAt(sector) >= file.size())
                break; // beyond the end of the file
            bytes += file.mid(int(sectorAt(sector)), int(sectorBytes));
            sector = sector < quint32(fat.size()) ? fat.at(int(sector)) : LastSector + 1;
        }
        return bytes.left(int(qMin<qint64>(size, bytes.size())));
    };

    // freexl reads a workbook stream up to the header's cut-off size (inclusive) from the mini stream,
    // and takes the cut-off from the header only when there is a mini FAT.
    const bool hasMiniFat = le32(file, 0x40) > 0;
    if (hasMiniFat && le32(file, 0x38) != MiniStreamCutoff)
        return false;
    const quint32 cutoff = hasMiniFat ? MiniStreamCutoff : 0;

    const QByteArray directory = chain(le32(file, 0x30), sectorCount * sectorBytes);
    QVector<QByteArray> workbooks;
    QByteArray miniStream;
    for (int at = 0; at + EntryBytes <= directory.size(); at += EntryBytes) {
        const QByteArray entry = directory.mid(at, EntryBytes);
        const int nameBytes = int(le16(entry, 0x40));
        if (nameBytes > MaxNameBytes)
            return false;
        const int type = quint8(entry.at(0x42));
        const quint32 start = le32(entry, 0x74);
        const quint32 size = le32(entry, 0x78);
        // The name ends at its first NUL, whatever length the entry states.
        QString name =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()), nameBytes / 2);
        name.truncate(name.indexOf(QChar(0)) < 0 ? name.size() : name.indexOf(QChar(0)));
        // freexl goes by the names, whatever type and place an entry has: it takes the mini stream from
        // any entry named "Root Entry" and allocates its size at once. The root is the first entry and
        // the only one of that name; the streams freexl loads whole (the mini stream, the workbook) lie
        // within the file.
        if (name.compare(QLatin1String("Root Entry"), Qt::CaseInsensitive) == 0) {
            if (at != 0 || type != RootEntry || qint64(size) > file.size())
                return false;
            miniStream = chain(start, size);
        }
        if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("Book"), Qt::CaseInsensitive) != 0)
            continue;
        if (qint64(size) > file.size())
            return false;
        // A stream's chain of sectors holds every byte of it.
        if (size > cutoff) {
            workbooks.append(chain(start, size));
            if (quint32(workbooks.last().size()) < size)
                return false;
            continue;
        }
        // A small stream lies in 64-byte sectors of the mini stream, chained by the mini FAT.
        const QByteArray miniFat = chain(le32(file, 0x3C), qint64(le32(file, 0x40)) * sectorBytes);
        QByteArray bytes;
        quint32 sector = start;
        QSet<quint32> passed;
        while (sector < LastSector && bytes.size() < int(size)) {
            if (passed.contains(sector) || passed.size() > miniFat.size() / 4)
                return false;
            passed.insert(sector);
            if (qint64(sector) * MiniSectorBytes >= miniStream.size())
                return false; // beyond the end of the mini stream
            bytes += miniStream.mid(int(sector) * MiniSectorBytes, MiniSectorBytes);
            sector = le32(miniFat, qint64(sector) * 4);
        }
        if (quint32(bytes.size()) < size)
            return false;
        workbooks.append(bytes.left(int(size)));
        // freexl reads a small stream as one run of the mini stream, from its very start, for as many
        // bytes as the stream has: check that run too, and check it from the stream's first sector.
        if (qint64(size) > miniStream.size())
            return false;
        workbooks.append(miniStream.left(int(size)));
        const qint64 first = qint64(start) * MiniSectorBytes;
        workbooks.append(first < miniStream.size() ? miniStream.mid(int(first), int(size)) : QByteArray());
    }
    return !looped && std::all_of(workbooks.cbegin(), workbooks.cend(), biffRecordsFit);
}

QString xlsCellText(const FreeXL_CellValue& cell)
{
    switch (cell.type) {
    case FREEXL_CELL_INT:
        return QString::number(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return numberText(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return QString::fromUtf8(cell.value.text_value);
    case FREEXL_CELL_DATE:
        return QString::fromUtf8(cell.value.text_value) + QStringLiteral(" 00:00:00");
    case FREEXL_CELL_DATETIME:
        return QString::fromUtf8(cell.value.text_value);
    case FREEXL_CELL_TIME:
        return QStringLiteral("1899-12-30 ") + QString::fromUtf8(cell.value.text_value);
    default:
        return {};
    }
}

WorkbookReadResult readXlsFile(const QString& path, const QString& name, WorkbookReadControl* control)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Xls;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        if (!compoundFileFits(bytes)) {
            result.error = message(Texts::Damaged, name, freexlErrorText(FREEXL_CRAFTED_FILE));
            return result;
        }
    }
    file.close();
    // freexl opens the file by its name in the local 8-bit encoding (the ANSI code page on Windows).
    const EightBitPath local(path, bytes, QTextCodec::codecForLocale());
    if (local.name().isEmpty()) {
        result.error = message(Texts::CannotOpen, name, local.error());
        return result;
    }
    const void* handle = nullptr;
    const int opened = freexl_open(local.name().constData(), &handle);
    if (opened != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        result.error = message(Texts::Damaged, name, freexlErrorText(opened));
        return result;
    }
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        result.error = message(Texts::Protected, name);
        return result;
    }
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0 ||
        freexl_select_active_worksheet(handle, 0) != FREEXL_OK) {
        freexl_close(handle);
        result.error = message(Texts::NoWorksheet, name);
        return result;
    }
    // Counts of rows and columns, whatever the library's own documentation says.
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_worksheet_dimensions(handle, &rowCount, &columnCount) != FREEXL_OK) {
        freexl_close(handle);
        result.error = message(Texts::Damaged, name, QStringLiteral("no worksheet dimensions"));
        return result;
    }
    RangeBuilder range;
    if (control)
        control->setTotal(rowCount);
    for (unsigned int row = 0; row < rowCount && !range.refused(); ++row) {
        if (isCanceled(control)) {
            freexl_close(handle);
            return canceledResult(WorkbookFormat::Xls, name);
        }
        for (unsigned short column = 0; column < columnCount; ++column) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(handle, row, column, &cell) == FREEXL_OK &&
                !range.set(static_cast<int>(row), column, xlsCellText(cell)))
                break;
        }
        if (control)
            control->setDone(row + 1);
    }
    freexl_close(handle);
    takeRange(range, result, name);
    return result;
}

WorkbookReadResult readXlsData(const QByteArray& data, const QString& name)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/veyra-workbook-XXXXXX.xls"));
    if (!file.open() || file.write(data) != data.size() || !file.flush()) {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xls;
        result.error = message(Texts::TemporaryFile, file.errorString());
        return result;
    }
    return readXlsFile(file.fileName(), name, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Delimited text

// Control characters other than tab, line breaks, form feed and the old end-of-file mark do not
// occur in text tables.
template <typename Char> bool looksBinary(const Char* begin, const Char* end)
{
    for (const Char* p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned>(*p);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A)
            return true;
    }
    return false;
}

// Fields separated by the delimiter, lines by LF, CR LF or CR. A field that begins with a double
// quote runs to the closing quote (delimiters and line breaks included); "" inside it is one quote;
// what follows the closing quote up to the delimiter belongs to the field too. The text comes in
// pieces as it is decoded: no more than one field is held besides the cells.
class TableSplitter
{
public:
    TableSplitter(QChar delimiter, RangeBuilder& range) : m_delimiter(delimiter), m_range(range) {}

    // False when a cell is refused (the range says why).
    bool feed(const QChar* chars, int size)
    {
        const QChar quote = QLatin1Char('"');
        int i = 0;
        while (i < size) {
            const QChar c = chars[i];
            switch (m_state) {
            case State::AfterCr:
                m_state = State::FieldStart;
                if (c == QLatin1Char('\n')) {
                    ++i;
                    continue;
                }
                break; // the character starts a field
            case State::FieldStart:
                if (c == quote) {
                    m_state = State::Quoted;
                    ++i;
                    continue;
                }
                m_state = State::Unquoted;
                break;
            case State::Quoted: {
                int end = i;
                while (end < size && chars[end] != quote)
                    ++end;
                if (!append(chars + i, end - i))
                    return false;
                i = end;
                if (i < size) {
                    m_state = State::QuoteInQuoted;
                    ++i;
                }
                continue;
            }
            case State::QuoteInQuoted:
                if (c == quote) {
                    if (!append(&c, 1))
                        return false;
                    m_state = State::Quoted;
                    ++i;
                    continue;
                }
                m_state = State::Unquoted;
                break;
            case State::Unquoted: {
                int end = i;
                while (end < size && chars[end] != m_delimiter && chars[end] != QLatin1Char('\n') &&
                       chars[end] != QLatin1Char('\r'))
                    ++end;
                if (!append(chars + i, end - i))
                    return false;
                i = end;
                if (i == size)
                    continue;
                if (!endField())
                    return false;
                if (chars[i] == m_delimiter) {
                    ++m_column;
                    m_state = State::FieldStart;
                } else {
                    ++m_row;
                    m_column = 0;
                    m_state = chars[i] == QLatin1Char('\r') ? State::AfterCr : State::FieldStart;
                }
                ++i;
                continue;
            }
            }
        }
        return true;
    }

    // The last field.
    bool finish() { return endField(); }

private:
    enum class State
    {
        FieldStart,
        Quoted,
        QuoteInQuoted,
        Unquoted,
        AfterCr,
    };

    bool append(const QChar* chars, int size)
    {
        if (m_field.size() + size > WorkbookLimits::MaxCellCharacters) {
            m_range.refuseCellText();
            return false;
        }
        m_field.append(chars, size);
        return true;
    }

    bool endField()
    {
        const bool kept = m_range.set(m_row, m_column, m_field);
        m_field.clear();
        return kept;
    }

    QChar m_delimiter;
    RangeBuilder& m_range;
    State m_state = State::FieldStart;
    int m_row = 0;
    int m_column = 0;
    QString m_field;
};

// Read in pieces of this size: the whole file is never held.
constexpr qint64 TextChunkBytes = 1024 * 1024;

// Reads a text table from a device, in two passes over it: the first finds the encoding (a byte order
// mark; else UTF-8 when every byte sequence is valid UTF-8, else GB18030, a superset of GB2312, for our
// own exports), checks that it is text and finds the delimiter of the first line (tab if it has one,
// else comma, else semicolon); the second decodes and splits it piece by piece.
WorkbookReadResult readTextDevice(QIODevice& device, const QString& name, WorkbookReadControl* control)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Text;
    const auto cannotRead = [&] {
        result.format = WorkbookFormat::Unknown;
        result.error = message(Texts::CannotOpen, name, device.errorString());
        return result;
    };
    const qint64 size = device.size();
    if (size > WorkbookLimits::MaxTextBytes) {
        result.error = QString::fromLatin1(Texts::TextTooLarge).arg(name).arg(WorkbookLimits::MaxTextBytes);
        return result;
    }
    if (control) {
        control->setTotal(2 * size);
        control->setDone(0);
    }

    const QByteArray head = device.peek(3);
    const char* bomCodec = nullptr;
    int bom = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        bomCodec = "UTF-8";
        bom = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        bomCodec = "UTF-16LE";
        bom = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        bomCodec = "UTF-16BE";
        bom = 2;
    }
    const QTextCodec* codec = QTextCodec::codecForName(bomCodec ? bomCodec : "UTF-8");

    // First pass.
    std::unique_ptr<QTextDecoder> decoder(
        bomCodec ? codec->makeDecoder(QTextCodec::IgnoreHeader) : codec->makeDecoder());
    bool firstLineDone = false;
    bool hasTab = false;
    bool hasComma = false;
    const auto scanFirstLine = [&](auto begin, auto end) {
        for (auto p = begin; p != end && !firstLineDone; ++p) {
            const auto c = static_cast<unsigned>(*p);
            firstLineDone = c == '\n' || c == '\r';
            hasTab = hasTab || c == '\t';
            hasComma = hasComma || c == ',';
        }
    };
    if (device.skip(bom) != bom)
        return cannotRead();
    qint64 read = bom;
    while (true) {
        if (isCanceled(control))
            return canceledResult(WorkbookFormat::Text, name);
        const QByteArray chunk = device.read(TextChunkBytes);
        if (chunk.isEmpty()) {
            const auto* file = qobject_cast<const QFileDevice*>(&device);
            if (file && file->error() != QFileDevice::NoError)
                return cannotRead();
            break;
        }
        read += chunk.size();
        if (read > WorkbookLimits::MaxTextBytes) {
            result.error = QString::fromLatin1(Texts::TextTooLarge).arg(name).arg(WorkbookLimits::MaxTextBytes);
            return result;
        }
        bool binary = false;
        if (bomCodec) {
            const QString text = decoder->toUnicode(chunk);
            binary = looksBinary(text.utf16(), text.utf16() + text.size());
            scanFirstLine(text.utf16(), text.utf16() + text.size());
        } else {
            const auto* bytes = reinterpret_cast<const uchar*>(chunk.constData());
            binary = looksBinary(bytes, bytes + chunk.size());
            // Line breaks, tabs and commas never occur inside a UTF-8 or GB18030 character.
            scanFirstLine(bytes, bytes + chunk.size());
            if (!decoder->hasFailure())
                decoder->toUnicode(chunk);
        }
        if (binary) {
            result.format = WorkbookFormat::Unknown;
            result.error = message(Texts::NotAWorkbook, name);
            return result;
        }
        if (control)
            control->addDone(chunk.size());
    }
    if (!bomCodec && decoder->hasFailure())
        codec = QTextCodec::codecForName("GB18030"); // our own exports: GB2312, read as its superset
    const QChar delimiter = QLatin1Char(hasTab ? '\t' : hasComma ? ',' : ';');

    // Second pass.
    if (!device.seek(0) || device.skip(bom) != bom)
        return cannotRead();
    decoder.reset(bomCodec ? codec->makeDecoder(QTextCodec::IgnoreHeader) : codec->makeDecoder());
    RangeBuilder range;
    TableSplitter splitter(delimiter, range);
    if (control)
        control->setDone(size);
    bool kept = true;
    while (kept) {
        if (isCanceled(control))
            return canceledResult(WorkbookFormat::Text, name);
        const QByteArray chunk = device.read(TextChunkBytes);
        if (chunk.isEmpty())
            break;
        const QString text = decoder->toUnicode(chunk);
        kept = splitter.feed(text.constData(), text.size());
        if (control)
            control->addDone(chunk.size());
    }
    if (kept)
        splitter.finish();
    takeRange(range, result, name);
    return result;
}

WorkbookReadResult readTextData(QByteArray data, const QString& name)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readTextDevice(buffer, name, nullptr);
}

// ---------------------------------------------------------------------------------------------

class FileFormatReader : public WorkbookReader
{
public:
    WorkbookReadResult read(const QString& path, WorkbookReadControl* control) override
    {
        return readWorkbook(path, control);
    }
};

} // namespace

WorkbookFormat detectWorkbookFormat(const QByteArray& head)
{
    if (head.startsWith(ZipMagic))
        return WorkbookFormat::Xlsx;
    if (head.startsWith(OleMagic))
        return WorkbookFormat::Xls;
    return WorkbookFormat::Text;
}

WorkbookReadResult readWorkbook(const QString& path, WorkbookReadControl* control)
{
    const QString name = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WorkbookReadResult result;
        result.error = message(Texts::CannotOpen, name, file.errorString());
        return result;
    }
    switch (detectWorkbookFormat(file.peek(OleMagic.size()))) {
    case WorkbookFormat::Xlsx:
        file.close();
        return readXlsxFile(path, name, control);
    case WorkbookFormat::Xls:
        file.close();
        return readXlsFile(path, name, control);
    default:
        break;
    }
    return readTextDevice(file, name, control);
}

WorkbookReadResult readWorkbookData(const QByteArray& data)
{
    const QString name = QString::fromLatin1(Texts::InMemory);
    switch (detectWorkbookFormat(data)) {
    case WorkbookFormat::Xlsx:
        return readXlsxData(data, name);
    case WorkbookFormat::Xls:
        return readXlsData(data, name);
    default:
        return readTextData(data, name);
    }
}

std::unique_ptr<WorkbookReader> createWorkbookReader()
{
    return std::make_unique<FileFormatReader>();
}
