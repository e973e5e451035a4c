#include "tableexport.h"

#include <QFile>
#include <QIODevice>
#include <QTextCodec>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/filenames.h"

namespace {
const char* const ExportCodec = "GB2312";
const QChar Separator = QLatin1Char('\t');
const QChar LineBreak = QLatin1Char('\n');
const QChar Replacement = QLatin1Char('_');
constexpr int ExportChunkBytes = 64 * 1024;

void appendFieldLine(QString& text, const QStringList& fields, int columns)
{
    for (int column = 0; column < columns; ++column) {
        if (column < fields.size())
            text += fields.at(column);
        text += Separator;
    }
}

// Appends `text` in `codec`, an ASCII-compatible encoding without state: runs of ASCII characters
// are copied as they are and only the other runs go through the codec, which takes ten times as
// long per character.
// Returns how many characters the codec could not hold (written as its replacement, "?").
int appendEncoded(QByteArray& bytes, QTextCodec* codec, const QString& text)
{
    int replaced = 0;
    const QChar* data = text.constData();
    const int size = text.size();
    for (int start = 0; start < size;) {
        int end = start;
        const bool ascii = data[start].unicode() < 0x80;
        while (end < size && (data[end].unicode() < 0x80) == ascii)
            ++end;
        if (ascii) {
            const int at = bytes.size();
            bytes.resize(at + end - start);
            char* out = bytes.data() + at;
            for (int i = start; i < end; ++i)
                *out++ = static_cast<char>(data[i].unicode());
        } else {
            QTextCodec::ConverterState state;
            bytes += codec->fromUnicode(data + start, end - start, &state);
            replaced += state.invalidChars;
        }
        start = end;
    }
    return replaced;
}

// Copies `length` UTF-16 units to `out` as bytes when every one is ASCII; false at the first that is
// not (`out` then partly written). Sixteen at a time where SSE2 is there (every x86-64).
bool copyAscii(const ushort* data, int length, char* out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= length; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8));
        const __m128i outside = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) != 0xFFFF)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < length; ++i) {
        if (data[i] >= 0x80)
            return false;
        out[i] = static_cast<char>(data[i]);
    }
    return true;
}

// Appends a line break and the first `count` of `fields`, each followed by a tab, then tabs up to
// `columns`, when every character is ASCII; false (nothing appended) otherwise. One resize per line.
bool appendAsciiLine(QByteArray& bytes, const QString* const* fields, int count, int columns)
{
    int size = 1 + columns;
    for (int f = 0; f < count; ++f)
        size += fields[f]->size();
    const int at = bytes.size();
    bytes.resize(at + size);
    char* out = bytes.data() + at;
    *out++ = '\n';
    for (int f = 0; f < count; ++f) {
        const int length = fields[f]->size();
        if (!copyAscii(fields[f]->utf16(), length, out)) {
            bytes.resize(at);
            return false;
        }
        out += length;
        *out++ = '\t';
    }
    for (int column = count; column < columns; ++column)
        *out++ = '\t';
    return true;
}

// Appends one field as appendEncoded does a line, its no-break spaces written as blanks first. A field
// of ASCII characters is copied as it is.
int appendEncodedField(QByteArray& bytes, QTextCodec* codec, const QString& field)
{
    const int at = bytes.size();
    bytes.resize(at + field.size());
    if (copyAscii(field.utf16(), field.size(), bytes.data() + at))
        return 0;
    bytes.resize(at);
    QString blanks = field;
    blanks.replace(QChar::Nbsp, QLatin1Char(' '));
    return appendEncoded(bytes, codec, blanks);
}
} // namespace

QString TableExporter::text(const TableContent& table)
{
    const int columns = table.headers.size();
    // Built in one string of the right size: a list of lines joined at the end took ten times as
    // long as the encoding.
    int size = table.rows.size() * (columns + 1) + columns;
    for (const QString& header : table.headers)
        size += header.size();
    for (const QStringList& row : table.rows) {
        for (int column = 0; column < columns && column < row.size(); ++column)
            size += row.at(column).size();
    }
    QString text;
    text.reserve(size);
    appendFieldLine(text, table.headers, columns);
    for (const QStringList& row : table.rows) {
        text += LineBreak;
        appendFieldLine(text, row, columns);
    }
    // Lines went through a plain-text document once, which writes no-break spaces as blanks.
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

void TableExporter::noteReplaced(int row, int characters)
{
    if (characters <= 0)
        return;
    m_replaced += characters;
    m_replacedRows.append(row);
}

QTextCodec* TableExporter::prepare(QIODevice* device)
{
    m_error.clear();
    m_replaced = 0;
    m_replacedRows.clear();
    if (!device) {
        m_error = QStringLiteral("no device");
        return nullptr;
    }
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_error = device->errorString();
        return nullptr;
    }
    if (!device->isWritable()) {
        m_error = QStringLiteral("the device is not open for writing");
        return nullptr;
    }
    QTextCodec* codec = QTextCodec::codecForName(ExportCodec);
    if (!codec)
        m_error = QStringLiteral("the %1 encoding is not available").arg(QLatin1String(ExportCodec));
    return codec;
}

bool TableExporter::writeChunk(QIODevice* device, QByteArray& bytes, bool last)
{
    if (bytes.size() < ExportChunkBytes && !last)
        return true;
    if (device->write(bytes) != bytes.size()) {
        m_error = device->errorString();
        if (m_error.isEmpty() || m_error == QLatin1String("Unknown error"))
            m_error = QStringLiteral("the data could not be written");
        return false;
    }
    bytes.resize(0);
    return true;
}

bool TableExporter::write(QIODevice* device, const TableContent& table)
{
    QTextCodec* codec = prepare(device);
    if (!codec)
        return false;
    // Line by line into one reused buffer, written out in pieces: the whole text as one string and
    // then as bytes made fresh memory of three times the file's size, which cost more than the rest.
    const int columns = table.headers.size();
    QString line;
    line.reserve(256);
    QByteArray bytes;
    bytes.reserve(ExportChunkBytes + ExportChunkBytes / 4);
    for (int i = -1; i < table.rows.size(); ++i) {
        line.resize(0);
        if (i >= 0)
            line += LineBreak;
        appendFieldLine(line, i < 0 ? table.headers : table.rows.at(i), columns);
        // Lines went through a plain-text document once, which writes no-break spaces as blanks.
        line.replace(QChar::Nbsp, QLatin1Char(' '));
        noteReplaced(i + 1, appendEncoded(bytes, codec, line));
        if (!writeChunk(device, bytes, i + 1 == table.rows.size()))
            return false;
    }
    return true;
}

bool TableExporter::write(QIODevice* device, const QStringList& headers, const QList<HistoryRow>& rows)
{
    QTextCodec* codec = prepare(device);
    if (!codec)
        return false;
    // Straight from the rows into the buffer: no line, no list of texts per row. A row of ASCII fields
    // (every row read from the BMU) is copied in one piece; any other goes field by field, which gives
    // the bytes of the whole line (the codec keeps no state).
    const int columns = headers.size();
    QByteArray bytes;
    bytes.reserve(ExportChunkBytes + ExportChunkBytes / 4);
    int replaced = 0;
    for (int column = 0; column < columns; ++column) {
        replaced += appendEncodedField(bytes, codec, headers.at(column));
        bytes += '\t';
    }
    noteReplaced(0, replaced);
    if (!writeChunk(device, bytes, rows.isEmpty()))
        return false;
    for (int i = 0; i < rows.size(); ++i) {
        const HistoryRow& row = rows.at(i);
        const QString* const fields[] = {&row.dateTime, &row.code, &row.description, &row.logData};
        constexpr int RowFields = sizeof(fields) / sizeof(fields[0]);
        if (appendAsciiLine(bytes, fields, qMin(columns, RowFields), columns)) {
            if (!writeChunk(device, bytes, i + 1 == rows.size()))
                return false;
            continue;
        }
        bytes += '\n';
        replaced = 0;
        for (int column = 0; column < columns; ++column) {
            if (column < RowFields)
                replaced += appendEncodedField(bytes, codec, *fields[column]);
            bytes += '\t';
        }
        noteReplaced(i + 1, replaced);
        if (!writeChunk(device, bytes, i + 1 == rows.size()))
            return false;
    }
    return true;
}

template <typename WriteTo> bool TableExporter::writeFile(const QString& fileName, WriteTo writeTo)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_error = file.errorString();
        return false;
    }
    if (!writeTo(&file))
        return false;
    if (!file.flush()) {
        m_error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return false;
    }
    return true;
}

bool TableExporter::write(const QString& fileName, const TableContent& table)
{
    return writeFile(fileName, [&](QIODevice* device) { return write(device, table); });
}

bool TableExporter::write(const QString& fileName, const QStringList& headers, const QList<HistoryRow>& rows)
{
    return writeFile(fileName, [&](QIODevice* device) { return write(device, headers, rows); });
}

QString TableExporter::replacementNote() const
{
    if (m_replaced == 0)
        return QString();
    QStringList rows;
    for (int i = 0; i < m_replacedRows.size() && i < ReplacedRowsNamed; ++i)
        rows << (m_replacedRows.at(i) == 0 ? QStringLiteral("the header") : QString::number(m_replacedRows.at(i)));
    if (m_replacedRows.size() > ReplacedRowsNamed)
        rows << QStringLiteral("%1 more").arg(m_replacedRows.size() - ReplacedRowsNamed);
    return QStringLiteral("%1 character(s) cannot be written in %2 and were written as \"?\" (row %3).")
        .arg(m_replaced)
        .arg(QLatin1String(ExportCodec), rows.join(QStringLiteral(", ")));
}

QString safeFileNamePart(const QString& text)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const bool control =
            c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control;
        safe += (control || forbidden.contains(c)) ? Replacement : c;
    }
    // One pass leaves no two dots side by side.
    safe.replace(QStringLiteral(".."), QStringLiteral("__"));
    return FileNames::withoutDeviceName(safe);
}

namespace {
// A default export name after its folder: the name made safe as a whole (a part at its start could
// still make it a device name).
QString exportName(const QString& name)
{
    return QLatin1Char('/') + FileNames::withoutDeviceName(name);
}
} // namespace

QString exportTimeStamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
}

QString historyExportName(int source, const QString& serial, const QDateTime& when)
{
    if (source <= 0)
        return exportName(
            QStringLiteral("%1+BMU Historical Data+%2").arg(safeFileNamePart(serial), exportTimeStamp(when)));
    return exportName(QStringLiteral("%2+BMS%1 Historical Data+%3")
                          .arg(QString::number(source), safeFileNamePart(serial), exportTimeStamp(when)));
}

QString cellsExportName(const QString& bmsName, const QString& bmsSerial, const QDateTime& when)
{
    return exportName(
        QStringLiteral("%2+%1 Cells Information %3")
            .arg(safeFileNamePart(bmsName), safeFileNamePart(bmsSerial), exportTimeStamp(when)));
}

QString translationExportName(bool bms, const QString& serial, const QDateTime& when)
{
    const QString pattern =
        bms ? QStringLiteral("BMS Historical Info (%1)%2") : QStringLiteral("BMU Historical Info (%1)%2");
    return exportName(pattern.arg(safeFileNamePart(serial), exportTimeStamp(when)));
}
