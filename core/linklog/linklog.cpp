#include "linklog.h"

#include <QDateTime>
#include <QIODevice>

#include "core/link/linkevents.h"
#include "core/linklog/linklogtexts.h"

namespace {
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 WriteMultiple = 0x10;
constexpr quint8 ExceptionFlag = 0x80;

quint8 byteAt(const QByteArray& bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

int word(const QByteArray& bytes, int i)
{
    return byteAt(bytes, i) << 8 | byteAt(bytes, i + 1);
}

QString hex(int value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString hexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
} // namespace

LinkLog::LinkLog(int capacity) : m_capacity(qMax(1, capacity)) {}

void LinkLog::addSent(const QByteArray& frame, qint64 timeMs)
{
    ++m_counters.framesSent;
    append(Entry{timeMs, Kind::Sent, Link::Event::Connected, frame, QString()});
}

void LinkLog::addReceived(const QByteArray& frame, qint64 timeMs)
{
    ++m_counters.replies;
    append(Entry{timeMs, Kind::Received, Link::Event::Connected, frame, QString()});
}

void LinkLog::addEvent(Link::Event event, const QString& detail, qint64 timeMs)
{
    using Link::Event;
    switch (event) {
    case Event::Connected:
        if (!m_reconnecting)
            m_counters = Counters();
        m_reconnecting = false;
        break;
    case Event::Reconnect:
        m_reconnecting = true;
        ++m_counters.reconnects;
        break;
    case Event::GaveUp:
        m_reconnecting = false;
        break;
    case Event::BadCrc:
        ++m_counters.crcErrors;
        break;
    case Event::Timeout:
        ++m_counters.timeouts;
        break;
    case Event::Retry:
        ++m_counters.retries;
        break;
    default:
        break;
    }
    Entry entry{timeMs, Kind::Event, event, QByteArray(), detail};
    // The bad frame and the stray one are bytes: they go into the bytes column.
    if (event == Event::BadCrc || event == Event::Unexpected) {
        entry.bytes = QByteArray::fromHex(detail.toLatin1());
        entry.detail.clear();
    }
    append(std::move(entry));
}

void LinkLog::append(Entry entry)
{
    m_entries.push_back(std::move(entry));
    while (int(m_entries.size()) > m_capacity) {
        m_entries.pop_front();
        ++m_first;
    }
}

void LinkLog::clear()
{
    m_first = end();
    m_entries.clear();
}

QList<LinkLog::Entry> LinkLog::last(int count) const
{
    QList<Entry> entries;
    const qint64 from = qMax(m_first, end() - qMax(0, count));
    entries.reserve(int(end() - from));
    for (qint64 n = from; n < end(); ++n)
        entries.append(at(n));
    return entries;
}

bool LinkLog::save(QIODevice* device, QString* error) const
{
    QByteArray text;
    for (const Entry& entry : m_entries) {
        text += line(entry).toUtf8();
        text += '\n';
    }
    if (device->write(text) != text.size()) {
        if (error)
            *error = device->errorString();
        return false;
    }
    return true;
}

QString LinkLog::timeText(qint64 timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString LinkLog::kindText(const Entry& entry)
{
    switch (entry.kind) {
    case Kind::Sent:
        return LinkLogTexts::Sent;
    case Kind::Received:
        return LinkLogTexts::Received;
    case Kind::Event:
        break;
    }
    return Link::eventName(entry.event);
}

QString LinkLog::bytesText(const Entry& entry)
{
    return hexBytes(entry.bytes);
}

QString LinkLog::summary(const Entry& entry)
{
    switch (entry.kind) {
    case Kind::Sent:
        return frameSummary(entry.bytes, true);
    case Kind::Received:
        return frameSummary(entry.bytes, false);
    case Kind::Event:
        break;
    }
    // A frame that answers nothing sent still says what it is.
    if (entry.event == Link::Event::Unexpected && !entry.bytes.isEmpty())
        return frameSummary(entry.bytes, false);
    if (entry.event == Link::Event::BadCrc)
        return LinkLogTexts::ShortFrame.arg(entry.bytes.size());
    return entry.detail;
}

QString LinkLog::line(const Entry& entry)
{
    QStringList parts{timeText(entry.timeMs), kindText(entry)};
    const QString bytes = bytesText(entry);
    if (!bytes.isEmpty())
        parts << bytes;
    const QString text = summary(entry);
    if (!text.isEmpty())
        parts << text;
    QString joined = parts.join(QLatin1String("  "));
    joined.replace(QLatin1Char('\r'), QLatin1Char(' '));
    joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return joined;
}

QString LinkLog::frameSummary(const QByteArray& frame, bool sent)
{
    if (frame.size() < 5)
        return LinkLogTexts::ShortFrame.arg(frame.size());
    const quint8 function = byteAt(frame, 1);
    if (function & ExceptionFlag)
        return LinkLogTexts::Exception.arg(hex(function, 2), hex(byteAt(frame, 2), 2));
    if (function == ReadHolding) {
        if (sent && frame.size() >= 8)
            return LinkLogTexts::Read.arg(hex(word(frame, 2), 4)).arg(word(frame, 4));
        if (!sent)
            return LinkLogTexts::Reply.arg(byteAt(frame, 2));
    }
    if (function == WriteMultiple && frame.size() >= 8)
        return (sent ? LinkLogTexts::Write : LinkLogTexts::Echo)
            .arg(hex(word(frame, 2), 4))
            .arg(word(frame, 4));
    return LinkLogTexts::OtherFrame.arg(hex(function, 2)).arg(frame.size());
}

bool LinkLog::isError(const Entry& entry)
{
    using Link::Event;
    if (entry.kind != Kind::Event)
        return entry.kind == Kind::Received && entry.bytes.size() >= 2 &&
               (byteAt(entry.bytes, 1) & ExceptionFlag);
    switch (entry.event) {
    case Event::ConnectFailed:
    case Event::GaveUp:
    case Event::BadCrc:
    case Event::BytesSkipped:
    case Event::PartialDropped:
    case Event::Timeout:
    case Event::Retry:
    case Event::Unexpected:
        return true;
    case Event::Disconnected:
        return entry.detail != Link::ReleasedByUser;
    default:
        return false;
    }
}

bool LinkLog::matches(const Entry& entry, Filter filter)
{
    switch (filter) {
    case Filter::All:
        return true;
    case Filter::Frames:
        return entry.kind != Kind::Event;
    case Filter::Events:
        return entry.kind == Kind::Event;
    case Filter::Errors:
        return isError(entry);
    }
    return true;
}

QStringList LinkLog::counterTexts(const Counters& c)
{
    return {LinkLogTexts::FramesSent.arg(c.framesSent), LinkLogTexts::Replies.arg(c.replies),
            LinkLogTexts::CrcErrors.arg(c.crcErrors),   LinkLogTexts::Timeouts.arg(c.timeouts),
            LinkLogTexts::Retries.arg(c.retries),       LinkLogTexts::Reconnects.arg(c.reconnects)};
}
