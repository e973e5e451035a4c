#include "recording.h"

#include "core/platform/csv.h"

#include <QDir>
#include <QIODevice>
#include <QTextCodec>

#include <cmath>

#include "core/history/tableexport.h"

namespace {

constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;
const QString WarningSeparator = QStringLiteral("; ");

enum Column
{
    TimeColumn,
    SerialColumn,
    SocColumn,
    VoltageColumn,
    CurrentColumn,
    PowerColumn,
    TemperatureMaxColumn,
    TemperatureMinColumn,
    ExtraTemperatureColumn,
    CellMaxColumn,
    CellMinColumn,
    CellDeltaColumn,
    CellModuleColumn,
    WarningsColumn,
    ColumnCount
};

QString decimals(double value, int places)
{
    QString text = QString::number(value, 'f', places);
    // No "-0.0" for a value that rounds to zero.
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0)
        text.remove(0, 1);
    return text;
}

QString oneDecimal(double value)
{
    return decimals(value, 1);
}

// The time with its offset from UTC written out (a local time alone is written without one).
QString isoTime(const QDateTime& time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

struct CsvRecord
{
    QStringList fields;
    int line = 0; // 1-based line the record starts on
};

struct CsvResult
{
    QVector<CsvRecord> records;
    int errorLine = 0;
    QString error;
};

// Splits RFC 4180 text into records. Lines end with "\n" (a CR before it is taken as part of the line
// end); quoted fields may hold line ends. Line ends at the very end of the text give no record.
CsvResult parseCsv(const QString& text)
{
    CsvResult result;
    int end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char('\n') || text.at(end - 1) == QLatin1Char('\r')))
        --end;
    if (end == 0)
        return result;

    int line = 1;
    int i = 0;
    CsvRecord record;
    record.line = line;
    auto fail = [&](const QString& why) {
        result.records.clear();
        result.errorLine = line;
        result.error = why;
        return result;
    };
    while (true) {
        QString field;
        if (i < end && text.at(i) == QLatin1Char('"')) {
            const int fieldLine = line;
            ++i;
            while (true) {
                if (i >= end) {
                    line = fieldLine;
                    return fail(QStringLiteral("a quoted field is not closed"));
                }
                const QChar c = text.at(i);
                if (c == QLatin1Char('"')) {
                    if (i + 1 < end && text.at(i + 1) == QLatin1Char('"')) {
                        field += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
                ++i;
            }
        } else {
            while (i < end) {
                const QChar c = text.at(i);
                if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                    break;
                if (c == QLatin1Char('"'))
                    return fail(QStringLiteral("a quote inside a field that is not quoted"));
                field += c;
                ++i;
            }
        }
        record.fields.append(field);

        if (i >= end) {
            result.records.append(record);
            return result;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('\r')) {
            if (i + 1 >= end || text.at(i + 1) != QLatin1Char('\n'))
                return fail(QStringLiteral("a carriage return outside quotes"));
            ++i;
        }
        if (text.at(i) != QLatin1Char('\n'))
            return fail(QStringLiteral("text after the closing quote of a field"));
        ++i;
        ++line;
        result.records.append(record);
        record = CsvRecord();
        record.line = line;
    }
}

// The line of the first byte that is not UTF-8; 0 when all is.
int firstLineNotUtf8(const QByteArray& bytes)
{
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return 0;
    // A line feed is never part of a longer UTF-8 sequence: each line can be checked alone.
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QTextCodec::ConverterState lineState(QTextCodec::IgnoreHeader);
        codec->toUnicode(lines.at(i).constData(), lines.at(i).size(), &lineState);
        if (lineState.invalidChars > 0 || lineState.remainingChars > 0)
            return i + 1;
    }
    return lines.size();
}

bool parseInt(const QString& text, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

bool parseDouble(const QString& text, double* value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

// One row into a sample; an empty text when it parses, else what is wrong.
QString parseRow(const QStringList& f, MonitorSample* s)
{
    const QStringList names = Recording::columns();
    auto bad = [&](int column) {
        return QStringLiteral("%1: \"%2\" is not a number").arg(names.at(column), f.at(column));
    };

    s->time = QDateTime::fromString(f.at(TimeColumn), Qt::ISODateWithMs);
    if (!s->time.isValid())
        return QStringLiteral("time \"%1\" is not an ISO 8601 time").arg(f.at(TimeColumn));
    if (s->time.timeSpec() == Qt::LocalTime)
        return QStringLiteral("time \"%1\" has no offset from UTC").arg(f.at(TimeColumn));
    s->serial = f.at(SerialColumn);
    if (!parseInt(f.at(SocColumn), &s->socPercent))
        return bad(SocColumn);
    if (!parseDouble(f.at(VoltageColumn), &s->voltageV))
        return bad(VoltageColumn);
    if (!parseDouble(f.at(CurrentColumn), &s->currentA))
        return bad(CurrentColumn);
    if (!parseDouble(f.at(PowerColumn), &s->powerW))
        return bad(PowerColumn);
    if (!parseInt(f.at(TemperatureMaxColumn), &s->temperatureMaxC))
        return bad(TemperatureMaxColumn);
    if (!parseInt(f.at(TemperatureMinColumn), &s->temperatureMinC))
        return bad(TemperatureMinColumn);
    s->hasExtraTemperature = !f.at(ExtraTemperatureColumn).isEmpty();
    if (s->hasExtraTemperature && !parseInt(f.at(ExtraTemperatureColumn), &s->extraTemperatureC))
        return bad(ExtraTemperatureColumn);

    int emptyCells = 0;
    for (int column = CellMaxColumn; column <= CellModuleColumn; ++column)
        emptyCells += f.at(column).isEmpty() ? 1 : 0;
    if (emptyCells != 0 && emptyCells != 4)
        return QStringLiteral("the cell values are incomplete");
    s->hasCells = emptyCells == 0;
    if (s->hasCells) {
        int* const values[] = {&s->cellMaxMv, &s->cellMinMv, &s->cellDeltaMv, &s->cellModule};
        for (int column = CellMaxColumn; column <= CellModuleColumn; ++column) {
            if (!parseInt(f.at(column), values[column - CellMaxColumn]))
                return bad(column);
        }
    }
    if (!f.at(WarningsColumn).isEmpty())
        s->warnings = f.at(WarningsColumn).split(WarningSeparator);
    return QString();
}

Recording::LoadResult failure(int line, const QString& error)
{
    Recording::LoadResult result;
    result.errorLine = line;
    result.error = error;
    return result;
}

} // namespace

namespace Recording {

QStringList columns()
{
    return {
        QStringLiteral("Time"),          QStringLiteral("Serial"),        QStringLiteral("SOC (%)"),
        QStringLiteral("Voltage (V)"),   QStringLiteral("Current (A)"),   QStringLiteral("Power (W)"),
        QStringLiteral("T max (°C)"),    QStringLiteral("T min (°C)"),    QStringLiteral("T extra (°C)"),
        QStringLiteral("Cell max (mV)"), QStringLiteral("Cell min (mV)"), QStringLiteral("Cell delta (mV)"),
        QStringLiteral("Cell module"),   QStringLiteral("Warnings")};
}

QString headerLine()
{
    return Csv::record(columns());
}

QString formatRow(const MonitorSample& s)
{
    QStringList f;
    f.reserve(ColumnCount);
    f << isoTime(s.time) << s.serial << QString::number(s.socPercent) << decimals(s.voltageV, 2)
      << oneDecimal(s.currentA) << decimals(s.powerW, 2) << QString::number(s.temperatureMaxC)
      << QString::number(s.temperatureMinC)
      << (s.hasExtraTemperature ? QString::number(s.extraTemperatureC) : QString());
    if (s.hasCells) {
        f << QString::number(s.cellMaxMv) << QString::number(s.cellMinMv) << QString::number(s.cellDeltaMv)
          << QString::number(s.cellModule);
    } else {
        f << QString() << QString() << QString() << QString();
    }
    f << s.warnings.join(WarningSeparator);
    return Csv::record(f);
}

LoadResult load(QIODevice& device)
{
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly))
        return failure(0, device.errorString());
    QByteArray bytes = device.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (const int line = firstLineNotUtf8(bytes))
        return failure(line, QStringLiteral("the text is not UTF-8"));
    const CsvResult csv = parseCsv(QString::fromUtf8(bytes));
    if (!csv.error.isEmpty())
        return failure(csv.errorLine, csv.error);
    if (csv.records.isEmpty())
        return failure(1, QStringLiteral("the file is empty"));
    if (csv.records.first().fields != columns())
        return failure(1, QStringLiteral("not a recording: the header is not that of a recording"));

    LoadResult result;
    result.samples.reserve(csv.records.size() - 1);
    for (int r = 1; r < csv.records.size(); ++r) {
        const CsvRecord& record = csv.records.at(r);
        if (record.fields.size() != ColumnCount) {
            return failure(record.line, QStringLiteral("%1 fields where a row has %2")
                                            .arg(record.fields.size())
                                            .arg(int(ColumnCount)));
        }
        MonitorSample sample;
        const QString error = parseRow(record.fields, &sample);
        if (!error.isEmpty())
            return failure(record.line, error);
        if (!result.samples.isEmpty() && sample.time.msecsTo(result.samples.last().time) > DayMs)
            return failure(record.line, QStringLiteral("the time goes back more than a day"));
        result.samples.append(sample);
    }
    result.ok = true;
    return result;
}

LoadResult load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(0, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return load(file);
}

QString defaultFileName(const QString& serial, const QDateTime& when)
{
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString part = safeFileNamePart(serial.trimmed());
    if (part.isEmpty())
        return QStringLiteral("Veyra-%1.csv").arg(stamp);
    return QStringLiteral("Veyra-%1-%2.csv").arg(part, stamp);
}

} // namespace Recording

RecordingWriter::~RecordingWriter()
{
    close();
}

bool RecordingWriter::open(const QString& path)
{
    close();
    m_rows = 0;
    m_error.clear();
    m_file.setFileName(path);
    // Binary mode: "\n" line ends on every platform.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), m_file.errorString());
        return false;
    }
    return writeLine(Recording::headerLine());
}

bool RecordingWriter::append(const MonitorSample& sample)
{
    if (!m_file.isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: the recording is not open").arg(QDir::toNativeSeparators(path()));
        return false;
    }
    if (!writeLine(Recording::formatRow(sample)))
        return false;
    ++m_rows;
    return true;
}

void RecordingWriter::close()
{
    if (m_file.isOpen())
        m_file.close();
}

bool RecordingWriter::writeLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    m_file.unsetError();
    const bool written =
        m_file.write(bytes) == bytes.size() && m_file.flush() && m_file.error() == QFileDevice::NoError;
    if (written)
        return true;
    QString reason = m_file.errorString();
    if (m_file.error() == QFileDevice::NoError || reason.isEmpty())
        reason = QStringLiteral("the row could not be written whole");
    m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_file.fileName()), reason);
    m_file.close();
    return false;
}
