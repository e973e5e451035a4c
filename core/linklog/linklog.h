#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>

#include "core/link/linkstates.h"

class QIODevice;

// The link's own record: every frame sent and received and every link event, the newest `capacity`
// kept (older ones drop), with counters since the user's connect. Fed from the link's frameSent,
// frameReceived and linkEvent signals; shown by the link log view, saved as text and put into the
// service report.
class LinkLog
{
public:
    static constexpr int DefaultCapacity = 20000;

    enum class Kind : quint8
    {
        Sent,
        Received,
        Event
    };
    struct Entry
    {
        qint64 timeMs = 0; // milliseconds since the epoch
        Kind kind = Kind::Event;
        Link::Event event = Link::Event::Connected; // for Kind::Event
        QByteArray bytes;                           // the frame; for an event the bytes concerned, if any
        QString detail;                             // for an event: what the link said of it
    };

    // What the view shows.
    enum class Filter
    {
        All,
        Frames,
        Events,
        Errors
    };

    struct Counters
    {
        int framesSent = 0;
        int replies = 0; // frames received
        int crcErrors = 0;
        int timeouts = 0;
        int retries = 0;
        int reconnects = 0;
    };

    explicit LinkLog(int capacity = DefaultCapacity);

    void addSent(const QByteArray& frame, qint64 timeMs);
    void addReceived(const QByteArray& frame, qint64 timeMs);
    // A user's connect (not an automatic reconnection) sets the counters back to zero.
    void addEvent(Link::Event event, const QString& detail, qint64 timeMs);
    void clear(); // the entries; the counters stay

    int capacity() const { return m_capacity; }
    int size() const { return int(m_entries.size()); }
    // Entries are numbered from the first ever added: `first()` is the oldest still kept, `end()` one
    // past the newest. A number keeps naming its entry until the entry drops.
    qint64 first() const { return m_first; }
    qint64 end() const { return m_first + qint64(m_entries.size()); }
    const Entry& at(qint64 number) const { return m_entries[size_t(number - m_first)]; }
    const Counters& counters() const { return m_counters; }

    // The last `count` entries (all when fewer), oldest first.
    QList<Entry> last(int count) const;

    // Plain text, one line per entry (UTF-8, line feeds): time, kind, bytes in hex, summary, separated
    // by two blanks. False with `error` set when the device does not take all of it.
    bool save(QIODevice* device, QString* error) const;

    // The texts of one entry, as the view's columns and the saved lines show them.
    static QString timeText(qint64 timeMs);      // hh:mm:ss.zzz, local time
    static QString kindText(const Entry& entry); // "sent", "received" or the event's name
    static QString bytesText(const Entry& entry);
    static QString summary(const Entry& entry);
    static QString line(const Entry& entry);
    // A frame's meaning: "read 0x0000 ×102", "reply 204 bytes", "write 0x0010 ×3", "echo 0x0010 ×3",
    // "exception 0x83 code 02".
    static QString frameSummary(const QByteArray& frame, bool sent);
    static bool isError(const Entry& entry);
    static bool matches(const Entry& entry, Filter filter);
    static QStringList counterTexts(const Counters& counters); // "Frames sent: 12", ...

private:
    void append(Entry entry);

    int m_capacity;
    std::deque<Entry> m_entries;
    qint64 m_first = 0;
    Counters m_counters;
    bool m_reconnecting = false;
};
