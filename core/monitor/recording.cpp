#include "recording.h"

#include "core/platform/csv.h"

#include <QDir>
#include <QIODevice>
#include <QMetaObject>
#include <QTextCodec>

#include <algorithm>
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

// A row longer than this is taken as it stands (a quote not closed would otherwise gather the rest
// of the file into one row): its parse then tells what is wrong.
constexpr int MaxRecordChars = 1 << 20;
// Rows read between two reports of the progress.
constexpr int RowsPerProgress = 256;

// One record of RFC 4180 text into `fields`: `text` is its lines, each with its line end ("\n", a CR
// before it taken as part of it) but perhaps the last; quoted fields may hold line ends. An empty text
// when it parses, else what is wrong, with its line in `line` (the first of the record on entry).
QString parseRecord(const QString& text, QStringList* fields, int* line)
{
    const int end = text.size();
    int i = 0;
    while (true) {
        QString field;
        if (i < end && text.at(i) == QLatin1Char('"')) {
            const int fieldLine = *line;
            ++i;
            while (true) {
                if (i >= end) {
                    *line = fieldLine;
                    return QStringLiteral("a quoted field is not closed");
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
                    ++*line;
                field += c;
                ++i;
            }
        } else {
            const int from = i;
            while (i < end) {
                const QChar c = text.at(i);
                if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                    break;
                if (c == QLatin1Char('"'))
                    return QStringLiteral("a quote inside a field that is not quoted");
                ++i;
            }
            field = text.mid(from, i - from);
        }
        fields->append(field);

        if (i >= end)
            return QString();
        const QChar c = text.at(i);
        if (c == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('\r')) {
            if (i + 1 >= end || text.at(i + 1) != QLatin1Char('\n'))
                return QStringLiteral("a carriage return outside quotes");
            ++i;
        }
        if (text.at(i) != QLatin1Char('\n'))
            return QStringLiteral("text after the closing quote of a field");
        if (i + 1 < end) // not reached: the lines of a record end where its quotes are closed
            return QStringLiteral("a line end inside a row");
        return QString();
    }
}

// The warnings of a sample in one field: "; " between them, a backslash before each backslash and each
// "; " inside one.
QString joinWarnings(const QStringList& warnings)
{
    QString field;
    for (int w = 0; w < warnings.size(); ++w) {
        if (w > 0)
            field += WarningSeparator;
        const QString& text = warnings.at(w);
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\') ||
                (c == QLatin1Char(';') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' ')))
                field += QLatin1Char('\\');
            field += c;
        }
    }
    return field;
}

// The inverse of joinWarnings; a field without a backslash is split at each "; " as it always was.
QStringList splitWarnings(const QString& field)
{
    if (field.isEmpty())
        return {};
    if (!field.contains(QLatin1Char('\\')))
        return field.split(WarningSeparator);
    QStringList warnings;
    QString text;
    for (int i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (c == QLatin1Char('\\') && i + 1 < field.size()) {
            text += field.at(++i);
        } else if (c == QLatin1Char(';') && i + 1 < field.size() && field.at(i + 1) == QLatin1Char(' ')) {
            warnings << text;
            text.clear();
            ++i;
        } else {
            text += c;
        }
    }
    warnings << text;
    return warnings;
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
    s->warnings = splitWarnings(f.at(WarningsColumn));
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
    f << joinWarnings(s.warnings);
    return Csv::record(f);
}

LoadResult load(QIODevice& device)
{
    RecordingReader reader(device);
    QVector<MonitorSample> samples;
    MonitorSample sample;
    while (reader.next(&sample))
        samples.append(sample);
    LoadResult result;
    static_cast<ReadResult&>(result) = reader.result();
    if (result.ok)
        result.samples = std::move(samples);
    return result;
}

LoadResult load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(0, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return load(file);
}

ReadResult readTrends(QIODevice& device, TrendStore& store, WorkbookReadControl* control)
{
    store.clear();
    RecordingReader reader(device);
    if (control)
        control->setTotal(device.isSequential() ? 0 : device.size());
    MonitorSample sample;
    while (reader.next(&sample)) {
        store.append(sample);
        if (!control)
            continue;
        if (control->isCanceled()) {
            store.clear();
            ReadResult canceled = reader.result();
            canceled.canceled = true;
            canceled.error = QStringLiteral("cancelled");
            return canceled;
        }
        if (reader.result().rows % RowsPerProgress == 0)
            control->setDone(reader.bytesRead());
    }
    if (control)
        control->setDone(reader.bytesRead());
    if (!reader.result().ok)
        store.clear();
    return reader.result();
}

ReadResult readTrends(const QString& path, TrendStore& store, WorkbookReadControl* control)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        store.clear();
        return failure(0, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return readTrends(file, store, control);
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

RecordingReader::RecordingReader(QIODevice& device)
    : m_device(device), m_utf8(QTextCodec::codecForName("UTF-8"))
{
}

bool RecordingReader::next(MonitorSample* sample)
{
    if (m_ended)
        return false;
    QStringList fields;
    int line = 0;
    if (!m_started) {
        m_started = true;
        if (!m_device.isOpen() && !m_device.open(QIODevice::ReadOnly))
            return fail(0, m_device.errorString());
        if (!readRecord(&fields, &line, true))
            return failed() ? false : fail(1, QStringLiteral("the file is empty"));
        if (fields != Recording::columns())
            return fail(line, QStringLiteral("not a recording: the header is not that of a recording"));
        fields.clear();
    }
    if (!readRecord(&fields, &line, false)) {
        m_ended = true;
        m_result.ok = !failed();
        return false;
    }
    if (fields.size() != ColumnCount)
        return fail(line,
                    QStringLiteral("%1 fields where a row has %2").arg(fields.size()).arg(int(ColumnCount)));
    *sample = MonitorSample();
    const QString error = parseRow(fields, sample);
    if (!error.isEmpty())
        return fail(line, error);
    if (m_result.rows > 0 && sample->time.msecsTo(m_lastTime) > DayMs)
        return fail(line, QStringLiteral("the time goes back more than a day"));
    m_lastTime = sample->time;
    ++m_result.rows;
    return true;
}

RecordingReader::Line RecordingReader::readLine(QByteArray* line)
{
    *line = m_device.readLine();
    if (line->isEmpty())
        return Line::None;
    m_bytesRead += line->size();
    if (m_line == 0 && line->startsWith("\xEF\xBB\xBF"))
        line->remove(0, 3);
    return line->endsWith('\n') ? Line::Whole : Line::Last;
}

bool RecordingReader::readRecord(QStringList* fields, int* firstLine, bool header)
{
    QString text;
    int quotes = 0;
    int blankLine = 0;
    QByteArray bytes;
    while (true) {
        const Line kind = readLine(&bytes);
        if (kind == Line::None) {
            // Line ends at the very end give no row; a quote still open at the end is a fault.
            if (text.isEmpty())
                return false;
            break;
        }
        ++m_line;
        if (text.isEmpty() &&
            std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\n' || c == '\r'; })) {
            if (blankLine == 0)
                blankLine = m_line;
            continue;
        }
        if (blankLine > 0) {
            // An empty line with more after it: a row of one empty field, where the row is refused.
            *fields = QStringList{QString()};
            *firstLine = blankLine;
            return true;
        }
        if (kind == Line::Last && !header) {
            // The row a crash cut off, left out whatever it holds.
            m_result.lastRowCutOff = true;
            return false;
        }
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString decoded = m_utf8->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return fail(m_line, QStringLiteral("the text is not UTF-8"));
        if (text.isEmpty())
            *firstLine = m_line;
        text += decoded;
        quotes += bytes.count('"');
        if (quotes % 2 == 0 || kind == Line::Last || text.size() > MaxRecordChars)
            break;
    }
    int line = *firstLine;
    const QString error = parseRecord(text, fields, &line);
    if (!error.isEmpty())
        return fail(line, error);
    return true;
}

bool RecordingReader::fail(int line, const QString& error)
{
    m_result.ok = false;
    m_result.errorLine = line;
    m_result.error = error;
    m_ended = true;
    return false;
}

RecordingOpenJob::RecordingOpenJob(const QString& path, qint64 windowMs, QObject* parent)
    : QObject(parent), m_path(path), m_trends(windowMs)
{
}

RecordingOpenJob::~RecordingOpenJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingOpenJob::start()
{
    m_thread = std::thread([this] {
        m_result = Recording::readTrends(m_path, m_trends, &m_control);
        // Back on the job's own thread; dropped if the job is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_thread.joinable())
                    m_thread.join();
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

void RecordingOpenJob::cancel()
{
    m_control.cancel();
}

int RecordingOpenJob::progress() const
{
    const qint64 total = m_control.total();
    return total > 0 ? int(std::min(m_control.done(), total) * ProgressSteps / total) : 0;
}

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
