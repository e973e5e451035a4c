/*
 * Turns a table of strings into tab-separated GB2312 text, writes it out, and builds the names of
 * export files. Writing by file name opens the file and hands it to the device overload, which
 * gets its text from text(); both return false on failure and leave the reason in m_error. The
 * name functions clean serials and names with safeFileNamePart() and return a name with a leading
 * slash, ready to follow a directory path.
 */
#include "tableexport.h"

#include <QDebug>
#include <QFile>
#include <QIODevice>
#include <QTextCodec>
#include <QTextStream>

namespace {
const char* const ExportCodec = "GB2312";
const QChar Separator = QLatin1Char('\t');
const QChar LineBreak = QLatin1Char('\n');
const QChar Replacement = QLatin1Char('_');

// Gives every line the same number of fields: value() yields an empty string for a missing one,
// and surplus ones are dropped. A tab follows the last field too, so "a", "b" in 3 columns becomes
// a, tab, b, tab, tab.
QString fieldLine(const QStringList& fields, int columns)
{
    QString line;
    for (int column = 0; column < columns; ++column) {
        line += fields.value(column);
        line += Separator;
    }
    // Lines went through a plain-text document once, which writes no-break spaces as blanks.
    line.replace(QChar::Nbsp, QLatin1Char(' '));
    return line;
}
} // namespace

// The headers set the column count for the rows as well. Line breaks stand between lines, not
// after the last, so a table without rows is just its header line.
QString TableExporter::text(const TableContent& table)
{
    const int columns = table.headers.size();
    QStringList lines;
    lines.reserve(table.rows.size() + 1);
    lines.append(fieldLine(table.headers, columns));
    for (const QStringList& row : table.rows)
        lines.append(fieldLine(row, columns));
    return lines.join(LineBreak);
}

// A closed device is opened here and left open for the caller to close. One that is already open
// keeps its mode and position.
bool TableExporter::write(QIODevice* device, const TableContent& table)
{
    m_error.clear();
    if (!device) {
        m_error = QStringLiteral("no device");
        return false;
    }
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_error = device->errorString();
        return false;
    }
    // A device that came in open skipped the open() above and may be read-only.
    if (!device->isWritable()) {
        m_error = QStringLiteral("the device is not open for writing");
        return false;
    }
    QTextCodec* codec = QTextCodec::codecForName(ExportCodec);
    if (!codec) {
        m_error = QStringLiteral("the %1 encoding is not available").arg(QLatin1String(ExportCodec));
        return false;
    }
    qDebug() << "行，列数量" << table.rows.size() << table.headers.size();
    QTextStream stream(device);
    // Must come before the text is streamed, or the stream would encode it with its default codec.
    stream.setCodec(codec);
    stream << text(table);
    // The stream buffers its output, so a failed write may show in status() only after this.
    stream.flush();
    if (stream.status() != QTextStream::Ok) {
        m_error = device->errorString();
        // QIODevice answers "Unknown error" when no error text was set, which would tell the user
        // nothing.
        if (m_error.isEmpty() || m_error == QLatin1String("Unknown error"))
            m_error = QStringLiteral("the data could not be written");
        return false;
    }
    return true;
}

// An existing file is emptied on opening, so its old contents are gone even if a later step fails.
bool TableExporter::write(const QString& fileName, const TableContent& table)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_error = file.errorString();
        return false;
    }
    if (!write(&file, table))
        return false;
    // QFile has a buffer of its own: a full disk may show only here, after the stream reported
    // success.
    if (!file.flush()) {
        m_error = file.errorString();
        return false;
    }
    file.close();
    // Closing can fail as well, and close() returns nothing, so the error is read afterwards.
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return false;
    }
    return true;
}

// Replaces character for character, so the length stays the same: "../x" first becomes ".._x",
// then "___x".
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
    return safe;
}

// The time has no colons, which Windows file names do not allow: 14:05:09 becomes 140509.
QString exportTimeStamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
}

// Source 0 is the BMU, a higher one the module number: source 3 with serial "A/1" gives "/A_1+BMS3
// Historical Data+" and the time stamp. The strings go into a single arg() call, which fills the
// places in one pass, so a "%1" inside a serial is not replaced in turn.
QString historyExportName(int source, const QString& serial, const QDateTime& when)
{
    if (source <= 0)
        return QStringLiteral("/%1+BMU Historical Data+%2")
            .arg(safeFileNamePart(serial), exportTimeStamp(when));
    return QStringLiteral("/%2+BMS%1 Historical Data+%3")
        .arg(QString::number(source), safeFileNamePart(serial), exportTimeStamp(when));
}

// The places are numbered by argument, not by position: the serial, %2, comes before the name.
QString cellsExportName(const QString& bmsName, const QString& bmsSerial, const QDateTime& when)
{
    return QStringLiteral("/%2+%1 Cells Information %3")
        .arg(safeFileNamePart(bmsName), safeFileNamePart(bmsSerial), exportTimeStamp(when));
}

QString translationExportName(bool bms, const QString& serial, const QDateTime& when)
{
    const QString pattern =
        bms ? QStringLiteral("/BMS Historical Info (%1)%2") : QStringLiteral("/BMU Historical Info (%1)%2");
    return pattern.arg(safeFileNamePart(serial), exportTimeStamp(when));
}
