/*
 * Formats frames and link events as single time-stamped lines and writes them to a device. The
 * static functions build the text alone; frame() and event() hand it to writeLine(), which adds
 * the line feed. Without a device the lines are dropped.
 */
#include "trace.h"

#include <QIODevice>

namespace {
const char* const TimeFormat = "hh:mm:ss.zzz";
const char* const SentMark = "->";
const char* const ReceivedMark = "<-";
const char* const EventMark = "!!";

QString timeText(const QDateTime& time)
{
    return time.toString(QLatin1String(TimeFormat));
}
} // namespace

TraceWriter::TraceWriter(QIODevice* device) : m_device(device) {}

QString TraceWriter::frameLine(const QDateTime& time, bool sent, const QByteArray& bytes)
{
    QString line = timeText(time) + QLatin1Char(' ') + QLatin1String(sent ? SentMark : ReceivedMark);
    // The blank is added together with the bytes, so an empty frame ends at its mark.
    if (!bytes.isEmpty())
        line += QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper());
    return line;
}

QString TraceWriter::eventLine(const QDateTime& time, const QString& text)
{
    QString oneLine = text;
    // The pair goes first: replaced one by one, its two characters would leave two blanks for one
    // line break.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return timeText(time) + QLatin1Char(' ') + QLatin1String(EventMark) + QLatin1Char(' ') + oneLine;
}

void TraceWriter::frame(const QDateTime& time, bool sent, const QByteArray& bytes)
{
    writeLine(frameLine(time, sent, bytes));
}

void TraceWriter::event(const QDateTime& time, const QString& text)
{
    writeLine(eventLine(time, text));
}

void TraceWriter::writeLine(const QString& line)
{
    if (!m_device)
        return;
    m_device->write((line + QLatin1Char('\n')).toUtf8());
}
